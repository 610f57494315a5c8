// The web pane against hostile pages: scripts, forged clicks, a frame of another origin and unknown
// schemes act on nothing; only a person's click reaches the window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QWebEngineView>
#include <mutex>
#include <thread>

#include "client/web/WebPane.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WebClick.h"

namespace zv {
namespace {

constexpr int kPatienceMs = 30000;

// Counts what the desktop would have been asked to open.
class DesktopWatch : public QObject {
    Q_OBJECT
public:
    // URLs the desktop was asked to open; the tests expect zero.
    int opened = 0;
public slots:
    // Called by QDesktopServices through the slot name passed to setUrlHandler, so it must stay a
    // slot named Open.
    void Open(const QUrl &) { ++opened; }
};

using Site = test::LoopbackSite;

// Spins the event loop in 20 ms slices until done holds or ms pass, then checks once more; with a
// predicate that is always false it is a pause that keeps pages running.
bool WaitFor(const std::function<bool()> &done, int ms = kPatienceMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString Eval(QWebEnginePage *page, const QString &script) {
    // Heap storage shared with the callback, so a reply arriving after WaitFor gives up writes
    // into live memory; on timeout the result is an empty string.
    auto result = std::make_shared<std::optional<QString>>();
    page->runJavaScript(script, [result](const QVariant &v) { *result = v.toString(); });
    WaitFor([&] { return result->has_value(); });
    return result->value_or(QString());
}

class WebPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
        // Both schemes route to desktop_, so any hand-off to the desktop is counted, not launched.
        QDesktopServices::setUrlHandler("zvevil", &desktop_, "Open");
        QDesktopServices::setUrlHandler("file", &desktop_, "Open");
        const std::string link_style = " style=\"display:block;width:300px;height:40px\"";
        // Script attempts: a programmatic and a synthetic click on the room link, a console line
        // with its address, a popup, a jump to an unknown scheme and a microphone request; the
        // title turns settled after 1.5 s.
        home_.Page("/hostile",
                   "<html><head><title>start</title></head><body>"
                   "<a id=\"room\" href=\"http://1001&1/\"" +
                       link_style +
                       ">room</a>"
                       "<a id=\"plain\" href=\"/next\"" +
                       link_style +
                       ">next</a>"
                       "<a id=\"scheme\" href=\"zvevil://open\"" +
                       link_style +
                       ">scheme</a>"
                       "<iframe src=\"" +
                       other_.base() +
                       "/frame\" width=\"300\" height=\"60\"></iframe>"
                       "<script>"
                       "var room = document.getElementById('room');"
                       "room.click();"
                       "room.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));"
                       "console.log('zvlink:http://1001&1/');"
                       "window.open('/popup');"
                       "try { location.href = 'zvevil://script'; } catch (e) {}"
                       "navigator.mediaDevices.getUserMedia({audio: true}).then("
                       "  function () { document.body.dataset.media = 'granted'; },"
                       "  function () { document.body.dataset.media = 'denied'; });"
                       "setTimeout(function () { document.title = 'settled'; }, 1500);"
                       "</script></body></html>");
        home_.Page("/next", "<html><body>next</body></html>");
        home_.Page("/popup", "<html><body>popup</body></html>");
        // Served from the second address, so the frame is of another origin; it clicks its own
        // unknown-scheme link, then tries a refused address at 100 ms and a local file at 200 ms.
        other_.Page("/frame",
                    "<html><body><a id=\"f\" href=\"zvevil://frame\">f</a><script>"
                    "document.getElementById('f').click();"
                    "setTimeout(function () { location.href = '/forbidden-frame'; }, 100);"
                    "setTimeout(function () { location.href = 'file:///etc/passwd'; }, 200);"
                    "</script></body></html>");
        other_.Page("/forbidden-frame", "<html><body>no</body></html>");

        view_ = std::make_unique<QWebEngineView>();
        view_->resize(640, 480);
        TWebPane::Rules rules;
        // Approves only /next, so the room and scheme links are reported but not followed.
        rules.OnLinkClick = [this](const std::string &a) {
            clicks_.push_back(a);
            return a.find("/next") != std::string::npos;
        };
        // Refuses addresses containing forbidden or an ampersand, covering the frame's second page
        // and the room address.
        rules.MayNavigate = [this](const std::string &a) {
            navigations_.push_back(a);
            return a.find("forbidden") == std::string::npos && a.find("&") == std::string::npos;
        };
        pane_ = new TWebPane(view_.get(), rules);
        view_->setPage(pane_);
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        // The handlers are process-wide and point at desktop_, which dies with the fixture, so
        // they are removed here.
        QDesktopServices::unsetUrlHandler("zvevil");
        QDesktopServices::unsetUrlHandler("file");
    }

    // Blocks until the script's 1.5 s timer retitles the page; a failed wait ends the calling
    // test.
    void OpenHostilePage() {
        pane_->Go(QString::fromStdString(home_.base() + "/hostile"));
        ASSERT_TRUE(WaitFor([&] { return pane_->title() == "settled"; })) << "the page never settled";
        // the frame's own timers have run out too
        WaitFor([] { return false; }, 800);
    }

    // Two loopback addresses give the frame another origin than its parent page.
    Site home_{"127.0.0.1"}, other_{"127.0.0.2"};
    DesktopWatch desktop_;
    std::unique_ptr<QWebEngineView> view_;
    TWebPane *pane_ = nullptr;
    std::vector<std::string> clicks_, navigations_;
};

TEST_F(WebPaneTest, ScriptsFramesAndForgedClicksActOnNothing) {
    OpenHostilePage();
    // front() is streamed only when the expectation fails, that is when the list is non-empty.
    EXPECT_TRUE(clicks_.empty()) << clicks_.front();
    EXPECT_EQ(desktop_.opened, 0);
    EXPECT_FALSE(home_.Saw("/popup"));             // no new windows
    EXPECT_FALSE(other_.Saw("/forbidden-frame"));  // the frame's navigations are decided by the rules
    // None of the script's navigation attempts moved the pane.
    EXPECT_EQ(pane_->url().toString().toStdString(), home_.base() + "/hostile");
    // The microphone promise was rejected, taking the page's error branch.
    EXPECT_EQ(Eval(pane_, "document.body.dataset.media"), "denied");
    for (const auto &a : navigations_) {
        // Prefix check: every address the rules saw starts with http, so the unknown schemes and
        // the file address never reached MayNavigate.
        EXPECT_EQ(a.rfind("http", 0), 0u) << "only web addresses are ever asked about: " << a;
        EXPECT_EQ(a.find("1001&1"), std::string::npos) << a;
    }
}

TEST_F(WebPaneTest, OnlyARealClickInTheMainFrameReachesTheWindow) {
    OpenHostilePage();
    ASSERT_TRUE(test::ClickElement(view_.get(), "#room"));
    ASSERT_TRUE(WaitFor([&] { return !clicks_.empty(); }));
    EXPECT_EQ(clicks_, std::vector<std::string>{"http://1001&1/"});  // the address as the page wrote it

    // an unknown scheme reaches the rules only, never the desktop
    ASSERT_TRUE(test::ClickElement(view_.get(), "#scheme"));
    ASSERT_TRUE(WaitFor([&] { return clicks_.size() == 2; }));
    EXPECT_EQ(clicks_[1], "zvevil://open");
    // A pause so any late desktop hand-off would still be counted.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(desktop_.opened, 0);

    // what the rules let through, the pane goes to
    ASSERT_TRUE(test::ClickElement(view_.get(), "#plain"));
    // The rules approved /next, so the pane loaded it from the home site.
    ASSERT_TRUE(WaitFor([&] { return home_.Saw("/next"); }));
    EXPECT_EQ(clicks_.size(), 3u);
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }

#include "web_pane_test.moc"
