/*
 * Checks how shared resources are loaded from a temporary program directory: image strips cut into
 * keyed squares, a TPublicRes built from whatever files are present, and the Qt-driven message
 * pump. PublicResTest points the program directory at a fresh temporary folder before each test,
 * so every path built with P() lands inside it. The helpers write BMP files there, and the tests
 * then build the objects that read them. The pump test has a worker thread post and send window
 * messages while the main thread spins the Qt event loop, and main selects the offscreen platform
 * before QGuiApplication is created.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMovie>

#include "client/foundation/Brand.h"
#include "client/foundation/PublicRes.h"
#include "client/foundation/QtMessagePump.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <thread>

namespace zv {
namespace {

class PublicResTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Resources are looked up under the program directory, so pointing it at the temporary
        // folder means every loader sees only what the test wrote.
        SetProgramDirForTesting(dir_.string());
    }
    void SaveImage(const std::string &relative, const QImage &img) {
        // QImage::save does not create folders, so missing parents such as Images/ are made first.
        std::filesystem::create_directories((dir_ / relative).parent_path());
        // Asserting the save stops a test at the write, instead of letting it fail later as an
        // unexplained load failure.
        ASSERT_TRUE(img.save(QString::fromStdString(P(relative)), "BMP"));
    }
    // Gives an opaque RGB32 image of one colour; tests then overwrite single pixels to mark keyed
    // or kept spots.
    static QImage Solid(int w, int h, QRgb color) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(color);
        return img;
    }
};

// A strip 50 wide and 16 high holds 50 / 16 = 3 whole squares. Each square takes its own top-left
// pixel as its transparent colour, so magenta is clear in square 0 but stays opaque in square 1,
// whose corner is green.
TEST_F(PublicResTest, ImageStripsAreCutIntoSquaresWithTheCornerColourClear) {
    QImage strip = Solid(50, 16, qRgb(255, 0, 255));  // 3 whole squares and 2 columns left over
    strip.setPixel(5, 5, qRgb(1, 2, 3));
    strip.setPixel(16, 0, qRgb(0, 255, 0));  // the second square's own corner colour
    // Pixel (20,5) is local (4,5) in square 1; it is magenta, which shows that square 0's key does
    // not carry over to its neighbour.
    strip.setPixel(20, 5, qRgb(255, 0, 255));
    SaveImage("Images/imglstAVSend.bmp", strip);
    TImageList list;
    ASSERT_TRUE(LoadImageStrip(P("Images/imglstAVSend.bmp"), list));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Width(), 16);
    EXPECT_EQ(list.At(0).size(), QSize(16, 16));
    // The corner pixel itself carries the key, so it comes out fully transparent.
    EXPECT_EQ(qAlpha(list.At(0).pixel(0, 0)), 0);
    EXPECT_EQ(list.At(0).pixel(5, 5), qRgb(1, 2, 3));
    EXPECT_EQ(qAlpha(list.At(1).pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(list.At(1).pixel(4, 5)), 255);  // magenta is not this square's key

    // A failed load also empties the list that held three squares a moment before.
    EXPECT_FALSE(LoadImageStrip(P("Images/none.bmp"), list));
    EXPECT_EQ(list.Count(), 0u);
    // A file that starts like a bitmap but holds no image must be refused rather than read.
    PutRaw("Images/broken.bmp", "BM not a bitmap");
    EXPECT_FALSE(LoadImageStrip(P("Images/broken.bmp"), list));
}

TEST_F(PublicResTest, CreationLoadsEverythingPresentAndLeavesNoFaceGaps) {
    // Faces 0, 1, 2, 18 and 80 are loaded in number order with the gaps skipped, so the list has
    // five entries and index 3 is face 18.
    for (int n : {0, 1, 2, 18, 80})
        SaveImage("face/" + std::to_string(n) + "_r.bmp", Solid(20, 20, qRgb(n, 0, 0)));
    // A tiny valid GIF held as raw bytes; it contains zero bytes, so its length comes from sizeof
    // minus the terminator.
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
    // Passing the length keeps the embedded zero bytes, which would cut the text short if it were
    // read as a C string.
    PutRaw("Images/UserGroup/3.gif", std::string(kGif, sizeof kGif - 1));
    // A broken GIF leaves its slot empty, so slot 4 is tested as missing while slot 3 holds a
    // picture.
    PutRaw("Images/UserGroup/4.gif", "GIF89a broken");
    // The catalogue and settings files are written GBK-encoded, as the loaders read them.
    PutGbk("GiftImage/GiftList.xml",
           "<G><g GiftID=\"412\" GiftPrice=\"120000\" GiftName=\"烟花\" GroupID=\"5\" Notick=\"0\"/></G>");
    PutGbk("Seal/SealList.xml", "<S><s SealID=\"1\" SealPrice=\"1\" SealName=\"a\" GroupID=\"1\"/></S>");
    PutGbk("Setting/CarList.xml", "<C><c CarID=\"2\" CarName=\"b\" CarPrice=\"1\" ShowTime=\"1\"/></C>");
    PutGbk("Setting/style.ini", "[Info]\r\nCount=1\r\n[style1]\r\ngroupid=8\r\ncolor=#123456\r\n");
    PutGbk("Setting/FilterMessage.txt", "脏话\r\n");
    PutGbk("GameItem/GameList.xml", "<G><g GameID=\"5\" GameName=\"g\"/></G>");

    // Constructing the hub registers it as the instance that Instance() returns.
    TPublicRes res("Zavira");
    EXPECT_EQ(TPublicRes::Instance(), &res);
    ASSERT_EQ(res.FaceImages.Count(), 5u);
    EXPECT_EQ(qRed(res.FaceImages.At(3).pixel(0, 0)), 18);  // face 18 follows face 2
    EXPECT_EQ(qRed(res.FaceImages.At(4).pixel(0, 0)), 80);
    ASSERT_TRUE(res.UserGroupPictures[3]);
    EXPECT_FALSE(res.UserGroupPictures[4]);
    EXPECT_FALSE(res.UserGroupPictures[0]);
    // The gift with ID 412 supplies the current-room fireworks price of 120000.
    EXPECT_EQ(res.FireworksPrices.CurrentRoom, 120000);
    EXPECT_EQ(res.Gifts.Count(), 1u);
    EXPECT_EQ(res.Seals.Count(), 1u);
    EXPECT_EQ(res.Cars.Count(), 1u);
    EXPECT_EQ(res.GroupColor(8), "#123456");
    EXPECT_EQ(res.GroupColor(9), "");
    EXPECT_EQ(res.MessageFilter, (std::vector<std::string>{"脏话"}));
    EXPECT_EQ(res.Games.Count(), 0u);  // only on demand
    res.LoadGames();
    EXPECT_EQ(res.Games.Count(), 1u);
    EXPECT_EQ(res.HorsePage, P("Setting/Horse.html"));
    EXPECT_EQ(WebAddresses().HorsePage, res.HorsePage);
    // An emotion tag in brackets becomes an IMG element whose source is that file under the
    // Emotion folder.
    EXPECT_EQ(res.EmotionTextToHtml("[a.gif]"), "<IMG src=\"" + P("Emotion/a.gif") + "\">");
    EXPECT_EQ(res.AVSendImages.Count(), 0u);  // missing strips leave empty lists
}

TEST_F(PublicResTest, AnEmptyProgramDirectoryGivesAnEmptyHub) {
    TPublicRes res("Zavira");
    EXPECT_TRUE(res.Gifts.Empty());
    EXPECT_EQ(res.FaceImages.Count(), 0u);
    // With no gift list to read, the whole-server price keeps its default of 300000.
    EXPECT_EQ(res.FireworksPrices.WholeServer, 300000);
    // Asking for the gifts again with no file present still leaves the list empty.
    res.EnsureGifts();
    EXPECT_TRUE(res.Gifts.Empty());
}

TEST(QtMessagePump, TheEventLoopRunsPostedSentAndTimedWork) {
    // A worker posts message 1329 and then sends 4821. SendMessage blocks until the window
    // procedure, which runs on this thread through the Qt loop, returns 7.
    MessageQueue queue;
    TQtMessagePump pump(queue);
    std::vector<uint32_t> got;
    Window win(queue, [&](uint32_t msg, uintptr_t, intptr_t) {
        got.push_back(msg);
        return intptr_t(7);
    });
    int ticks = 0;
    // A 5 ms timer; the loop below keeps running until at least three ticks have been counted.
    queue.StartTimer(5, [&] { ++ticks; });
    intptr_t sent = 0;
    std::thread worker([&] {
        PostMessage(win.handle(), 1329, 0, 0);
        sent = SendMessage(win.handle(), 4821, 0, 0);  // waits for the loop
    });
    QElapsedTimer clock;
    clock.start();
    while ((got.size() < 2 || ticks < 3) && clock.elapsed() < 60000)  // a bound for a failing test only
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The worker is joined only after the loop has answered the sent message; if it were joined
    // earlier, the blocked SendMessage would never return.
    worker.join();
    std::sort(got.begin(), got.end());  // a sent message may overtake the posted one
    EXPECT_EQ(got, (std::vector<uint32_t>{1329, 4821}));
    EXPECT_EQ(sent, 7);
    EXPECT_GE(ticks, 3);
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // The platform must be chosen before QGuiApplication exists, because the plugin is picked when
    // the application is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
