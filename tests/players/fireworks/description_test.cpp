/*
 * Tests the fireworks description XML and loading of its frames. ParseDescription collects
 * ExtendAnimationResource and FireworksAnimationResources entries keyed by their HK text, however
 * deeply nested. LoadResources reads the file named in PlayerArgs, takes the entry for each key,
 * and loads frames beside the description or from whole paths. It returns both resources or
 * neither.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Gbk.h"
#include "players/fireworks/Description.h"

namespace zv::fireworks {
namespace {

// A folder with a description file in its Fireworks/ subfolder and single-colour frames beside it.
class BraxelLoad : public ::testing::Test {
protected:
    // Frame saves into Fireworks/, so the folder must exist first.
    void SetUp() override { ASSERT_TRUE(QDir(dir_.path()).mkpath("Fireworks")); }

    void Frame(const char *name, Qt::GlobalColor colour) {
        // Each frame is a 4×4 PNG of one colour, so a single pixel identifies it.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(dir_.filePath(QString("Fireworks/") + name), "PNG"));
    }
    // The client's Windows-style path, made absolute for the test.
    PlayerArgs Args(const std::string &xml) {
        // The QFile closes when it leaves scope, so the XML is on disk before LoadResources reads
        // it. The default keys /qr and /qq match kExt and Fireworks("/qq").
        QFile f(dir_.filePath("Fireworks/Fireworks.xml"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.data(), static_cast<qint64>(xml.size()));
        PlayerArgs args;
        // The backslash separators are left for the loader to convert.
        args.description_path = dir_.path().toStdString() + "\\Fireworks\\Fireworks.xml";
        return args;
    }

    QTemporaryDir dir_;
};

// An extended entry under the default key /qr, placed at 10,20 with one frame, e.png.
const std::string kExt =
    "<ExtendAnimationResource><HK>/qr</HK><x>10</x><y>20</y><ImageCount>1</ImageCount>"
    "<index1>e.png</index1></ExtendAnimationResource>";

std::string Fireworks(const char *key, const char *count, const char *frames) {
    return std::string("<FireworksAnimationResources><HK>") + key + "</HK><ImageCount>" + count +
           "</ImageCount>" + frames + "</FireworksAnimationResources>";
}

TEST_F(BraxelLoad, BothResourcesWithTheirFramesAndPlace) {
    Frame("r.png", Qt::red);
    Frame("b.png", Qt::blue);
    Frame("e.png", Qt::green);
    const Chosen c = LoadResources(
        Args("<F>" + kExt + Fireworks("/qq", "2", "<index1>r.png</index1><index2>b.png</index2>") + "</F>"));
    // Frames arrive in index order, and frame_count equals ImageCount.
    ASSERT_TRUE(c.fireworks && c.extended);
    ASSERT_EQ(c.fireworks->frame_count, 2);
    ASSERT_EQ(c.fireworks->frames.size(), 2u);
    EXPECT_EQ(c.fireworks->frames[0].pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(c.fireworks->frames[1].pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(c.extended->frame_count, 1);
    EXPECT_EQ(c.extended->frames[0].pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(c.extended->x, 10);
    EXPECT_EQ(c.extended->y, 20);
}

TEST_F(BraxelLoad, AWholeFramePathStandsAsItIs) {
    Frame("r.png", Qt::red);
    Frame("e.png", Qt::green);
    // the client's own copy of the file lives elsewhere and names the program's frames in full
    const std::string red = dir_.filePath("Fireworks/r.png").toStdString();
    const std::string ext = "<ExtendAnimationResource><HK>/qr</HK><ImageCount>1</ImageCount><index1>" +
                            dir_.filePath("Fireworks/e.png").toStdString() +
                            "</index1></ExtendAnimationResource>";
    PlayerArgs args =
        Args("<F>" + ext + Fireworks("/qq", "1", ("<index1>" + red + "</index1>").c_str()) + "</F>");
    // The copy sits where relative names would not resolve, so loading still working shows the
    // whole paths are used as written.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::copy(dir_.filePath("Fireworks/Fireworks.xml"), elsewhere.filePath("copy.xml")));
    args.description_path = elsewhere.filePath("copy.xml").toStdString();
    const Chosen c = LoadResources(args);
    ASSERT_TRUE(c.fireworks && c.extended);
    EXPECT_EQ(c.fireworks->frames[0].pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(c.extended->frames[0].pixelColor(0, 0), QColor(Qt::green));
}

TEST_F(BraxelLoad, NothingChosenWithoutTheFileOrEitherKey) {
    Frame("r.png", Qt::red);
    Frame("e.png", Qt::green);
    const std::string both = "<F>" + kExt + Fireworks("/qq", "1", "<index1>r.png</index1>") + "</F>";
    PlayerArgs missing_file = Args(both);
    missing_file.description_path += ".gone";
    PlayerArgs no_ext = Args(both);
    // The four cases are a missing file, a key differing only in case, an absent fireworks key,
    // and truncated XML. Each must yield neither resource, even where one alone could be found.
    no_ext.extend_key = "/QR";  // keys compare bytes
    PlayerArgs no_fireworks = Args(both);
    no_fireworks.fireworks_key = "/zz";
    PlayerArgs broken = Args("<F>" + kExt);
    for (const PlayerArgs &args : {missing_file, no_ext, no_fireworks, broken}) {
        const Chosen c = LoadResources(args);
        EXPECT_FALSE(c.fireworks || c.extended) << args.description_path << " " << args.extend_key;
    }
}

TEST_F(BraxelLoad, GbkFileNamesMeanTheirCharacters) {
    const char *name = "红色.png";
    Frame(name, Qt::red);
    Frame("e.png", Qt::green);
    // The file is GBK-encoded with a GB2312 declaration. The non-ASCII frame name must be decoded
    // before it matches the file Frame saved.
    const Chosen c = LoadResources(Args(ToGbk("<?xml version=\"1.0\" encoding=\"GB2312\"?><F>" + kExt +
                                              Fireworks("/qq", "1", "<index1>红色.png</index1>") + "</F>")));
    ASSERT_TRUE(c.fireworks);
    EXPECT_EQ(c.fireworks->frames.at(0).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(BraxelLoad, FirstElementOfAKeyWins) {
    Frame("r.png", Qt::red);
    Frame("b.png", Qt::blue);
    Frame("e.png", Qt::green);
    const std::string later_ext =
        "<ExtendAnimationResource><HK>/qr</HK><x>99</x><ImageCount>0</ImageCount></ExtendAnimationResource>";
    // Each key appears twice. The first element in document order wins, giving the red frame and x
    // 10 rather than 99.
    const Chosen c =
        LoadResources(Args("<F>" + kExt + later_ext + Fireworks("/qq", "1", "<index1>r.png</index1>") +
                           Fireworks("/qq", "1", "<index1>b.png</index1>") + "</F>"));
    ASSERT_TRUE(c.fireworks && c.extended);
    EXPECT_EQ(c.fireworks->frames.at(0).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(c.extended->x, 10);
}

TEST_F(BraxelLoad, FrameThatFailsToLoadKeepsItsPlace) {
    Frame("b.png", Qt::blue);
    Frame("e.png", Qt::green);
    // A missing first frame leaves a null image at index 0, so b.png keeps index 1 and the load
    // still succeeds.
    const Chosen c = LoadResources(Args(
        "<F>" + kExt + Fireworks("/qq", "2", "<index1>gone.png</index1><index2>b.png</index2>") + "</F>"));
    ASSERT_TRUE(c.fireworks);
    EXPECT_EQ(c.fireworks->frame_count, 2);
    ASSERT_EQ(c.fireworks->frames.size(), 2u);
    EXPECT_TRUE(c.fireworks->frames[0].isNull());
    EXPECT_EQ(c.fireworks->frames[1].pixelColor(0, 0), QColor(Qt::blue));
}

TEST(BraxelDescription, ReadsEveryFieldWhereverTheElementsSit) {
    // The HK text is trimmed, CDATA is read, and negative numbers are accepted. A non-numeric
    // ImageCount gives 0 and gathers no frame names even though index1 exists.
    const auto d = ParseDescription(
        "<A><B><ExtendAnimationResource><HK> /qr\n</HK><Snapshot>s</Snapshot><index>3</index><x>-4</x>"
        "<y>5</y><nFrame>6</nFrame><ImageCount>2</ImageCount><index1>a.png</index1><index2><![CDATA[b.png]]>"
        "</index2></ExtendAnimationResource></B>"
        "<FireworksAnimationResources><HK>/qq</HK><ImageCount>two</ImageCount><index1>x.png</index1>"
        "</FireworksAnimationResources></A>");
    ASSERT_TRUE(d);
    const ResourceEntry &e = d->extended.at("/qr");
    EXPECT_EQ(e.snapshot, "s");
    EXPECT_EQ(std::tie(e.index, e.x, e.y, e.n_frame, e.image_count), std::make_tuple(3, -4, 5, 6, 2));
    EXPECT_EQ(e.frame_files, (std::vector<std::string>{"a.png", "b.png"}));
    const ResourceEntry &f = d->fireworks.at("/qq");
    EXPECT_EQ(f.image_count, 0);  // not a number
    EXPECT_TRUE(f.frame_files.empty());
    // Mismatched tags make parsing fail.
    EXPECT_FALSE(ParseDescription("<A><B></A>"));
}

TEST(BraxelDescription, HugeImageCountIsBounded) {
    // ImageCount at the int maximum is clamped, so only kMaxImageCount frame names are produced.
    const auto d = ParseDescription(
        "<F><FireworksAnimationResources><HK>k</HK><ImageCount>2147483647</ImageCount>"
        "</FireworksAnimationResources></F>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fireworks.at("k").frame_files.size(), static_cast<size_t>(kMaxImageCount));
}

}  // namespace
}  // namespace zv::fireworks
