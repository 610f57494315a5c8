// The window with the web engine (offscreen): a generated movie plays, and the page stays local.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <functional>

#include "players/flash/FlashWindow.h"
#include "players/flash/Page.h"
#include "tests/players/flash/PageWait.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ScopedTempDir.h"

namespace zv::flash {
namespace {

namespace fs = std::filesystem;

// Joined directly to kMovie and kPlayerFolder, so it must end with a separator.
const std::string kProgramDir = ZV_PROGRAM_DIR;
const std::string kMovie = "GiftImage/511.swf";

using testing::Eval;
using testing::WaitFor;

// Builds a string such as "loaded+playing" or "failed: <error>" from zvFlash. It is empty while
// the page has no zvFlash, and also when Eval gets no answer, because an invalid QVariant gives an
// empty string.
QString State(TfrmMain &window) {
    return Eval(window.wbPublic->page(),
                "window.zvFlash ? zvFlash.state + (zvFlash.playing ? '+playing' : '') + (zvFlash.error ? ': "
                "' + zvFlash.error : '') : ''")
        .toString();
}

// What the player reports once it plays or gave up.
std::string WaitForPlayer(TfrmMain &window) {
    QString state;
    // Polls with the default patience and stops on success or on any "failed" state. The last
    // state is returned either way, so an assertion shows why the player gave up.
    WaitFor([&] {
        state = State(window);
        return state == "loaded+playing" || state.startsWith("failed");
    });
    return state.toStdString();
}

// Both shots are converted to ARGB32, so the comparison reads every pixel in one format that
// includes alpha.
QImage Grab(TfrmMain &window) {
    return window.wbPublic->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A size mismatch counts every pixel of a. Otherwise a pixel counts when its four channel
// differences add up to more than 48: one channel off by 49 counts, but four channels off by 12
// each (48) do not.
int DifferentPixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q)) >
                48)
                ++n;
        }
    return n;
}

class KestioPlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProgramDir + kPlayerFolder + "/ruffle.js"))
            GTEST_SKIP() << "the Flash player files are absent from " << kProgramDir << kPlayerFolder
                         << "/ (scripts/setup.sh fetches them); the movie cannot play";
        ASSERT_TRUE(fs::exists(kProgramDir + kMovie)) << "the deployment data has no " << kMovie;
    }
    // A window on the manual clock, so it stays open for as long as the test looks.
    std::unique_ptr<TfrmMain> Open(const std::string &program_dir) {
        // ASSERT_* cannot be used in a function that returns a value, so a refusal is only
        // recorded here.
        auto movie = ConfineMovie(program_dir, program_dir + kMovie);
        EXPECT_TRUE(movie);
        // The window shares timers_, which no test advances, so its close schedule never fires
        // while the test looks at it.
        auto window = std::make_unique<TfrmMain>(timers_, program_dir, *movie);
        window->Start();
        return window;
    }
    ManualTimers timers_;
};

TEST_F(KestioPlay, GeneratedMoviePlaysOverTheEmptyWindow) {
    // the empty window: the same movie in a program directory without the player
    test::ScopedTempDir bare("zv_kestio_bare");
    // The same movie in a directory with no player folder ends in "no-player", and its screenshot
    // becomes the baseline.
    fs::create_directories(bare.path() / "GiftImage");
    fs::copy_file(kProgramDir + kMovie, bare.path() / kMovie);
    auto empty = Open(bare.path().string() + "/");
    ASSERT_TRUE(WaitFor([&] { return State(*empty) == "no-player"; })) << State(*empty).toStdString();
    const QImage empty_shot = Grab(*empty);
    ASSERT_EQ(empty_shot.size(), QSize(kMovieWidth, kMovieHeight));
    // The empty window is closed before the playing one opens.
    empty.reset();

    auto playing = Open(kProgramDir);
    EXPECT_TRUE(playing->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(
        playing->windowFlags().testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool));
    ASSERT_EQ(WaitForPlayer(*playing), "loaded+playing");
    int differing = 0;
    QImage shot;
    // the first frames may still be on their way to the screen
    EXPECT_TRUE(WaitFor([&] {
        shot = Grab(*playing);
        differing = DifferentPixels(shot, empty_shot);
        return differing > 500;
    }));
    if (::testing::Test::HasFailure()) shot.save("kestio_play_failed.png");
    EXPECT_GT(differing, 500) << "the playing window looks like the empty one";
}

TEST_F(KestioPlay, PageReachesNoNetworkAndStaysPut) {
    // A local listener counts any connection the page manages to make.
    QTcpServer outside;
    ASSERT_TRUE(outside.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&outside, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = outside.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    auto window = Open(kProgramDir);
    QWebEnginePage *page = window->wbPublic->page();
    ASSERT_EQ(WaitForPlayer(*window), "loaded+playing");
    const QUrl home = page->url();
    const QString there = QString("http://127.0.0.1:%1/").arg(outside.serverPort());
    // zvProbe becomes "refused" only when the fetch is rejected. The image request has no callback
    // and shows up only in the connection count.
    Eval(page, "window.zvProbe='waiting';fetch('" + there +
                   "f').then(function(){zvProbe='reached'},function(){zvProbe='refused'});"
                   "new Image().src='" +
                   there + "i';");
    EXPECT_TRUE(WaitFor([&] { return Eval(page, "window.zvProbe").toString() == "refused"; }))
        << Eval(page, "window.zvProbe").toString().toStdString();
    // Each navigation is tried in turn: plain http, a scheme address other than the page, and
    // file:. The 300 ms wait with a never-true condition just lets events run before the address
    // is checked.
    for (const QString &away : {there + "n", QString("zvflash://app/") + kPlayerFolder + "/ruffle.js",
                                QString("file:///etc/hostname")}) {
        Eval(page, "location.href='" + away + "'");
        WaitFor([] { return false; }, 300);
        EXPECT_EQ(page->url(), home) << away.toStdString();
    }
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(State(*window), "loaded+playing") << "the page went away";
}

}  // namespace
}  // namespace zv::flash

int main(int argc, char **argv) {
    // The page scheme is registered before the tests run, so every page they load can use it.
    zv::flash::RegisterPageScheme();
    return zv::test::RunQtTests(argc, argv);
}
