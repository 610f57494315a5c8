// Hall links against the browser engine itself: every page the district rules send the pane to is
// requested from the host the rules decided on, and a hostile hall page's links never carry the
// member's credential to a foreign host (a second loopback server records every request it gets).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <mutex>
#include <thread>

#include "client/hall/HallLinks.h"
#include "client/web/WebAddress.h"
#include "client/web/WebPane.h"
#include "tests/support/AddressCases.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/WebClick.h"

namespace zv {
namespace {

// Upper bound, in milliseconds, for any wait on the engine or the loopback servers.
constexpr int kPatienceMs = 30000;
// Its id and password hash are what a link to the own host gets appended as UserID and pwd, as the
// last check of the hostile-page test expects.
const THallUser kMember{10003, "0123456789ABCDEF0123456789ABCDEF", 3, false};

// Pumps the Qt event loop in 20 ms slices so page loads, clicks and server callbacks make
// progress. It ends with one last check, so a condition met right at the deadline still counts.
bool WaitFor(const std::function<bool()> &done, int ms = kPatienceMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Records what the engine is about to request and lets nothing reach the network.
class RequestRecorder : public QWebEngineUrlRequestInterceptor {
public:
    // Each request the engine starts is logged and then blocked. The mutex pairs with Seen, which
    // reads the log from the test loop.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(info.requestUrl());
        info.block(true);
    }
    // Returns a copy taken under the lock, so callers can index it while the engine keeps adding.
    std::vector<QUrl> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<QUrl> seen_;
};

using Site = test::LoopbackSite;

class HallLinkWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests skip rather than fail when no font is installed.
        if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
        view_ = std::make_unique<QWebEngineView>();
        view_->resize(640, 480);
    }
    // The view goes first. Then the default profile's interceptor is cleared, so no later test
    // runs with a recorder installed.
    void TearDown() override {
        view_.reset();
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    }
    // The district pane's handling of a decision, as the hall window does it.
    void Act(const THallDecision &d) {
        // Every decision is recorded. Navigate and ShowGame load the URL in the pane, OpenBrowser
        // only records its text, and any other action, such as Cancel, loads nothing.
        decisions_.push_back(d);
        if (d.Action == THallAction::Navigate || d.Action == THallAction::ShowGame) pane_->Go(d.Url);
        if (d.Action == THallAction::OpenBrowser) handed_to_browser_.push_back(WebAddressText(d.Url));
    }
    void MakePane(TWebPane::Rules rules = {}) {
        // Installs the pane as the view's page before showing it. Act and the tests load pages
        // through pane_.
        pane_ = new TWebPane(view_.get(), std::move(rules));
        view_->setPage(pane_);
        view_->show();
    }

    std::unique_ptr<QWebEngineView> view_;
    TWebPane *pane_ = nullptr;
    std::vector<THallDecision> decisions_;
    std::vector<std::string> handed_to_browser_;
};

// For every address case with a host, the district rules must choose Navigate. The engine's first
// request after Go must then go to that host, the same one WebHost reads from the decided URL, and
// pwd must appear in the query exactly when the case is marked own.
TEST_F(HallLinkWebTest, TheEngineRequestsTheHostTheRulesDecidedOn) {
    RequestRecorder recorder;
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&recorder);
    MakePane();
    TWebAddresses web;
    web.SelectBrand(2);
    web.UrlPay = test::kOwnBase;
    web.BuildUrls();
    for (const auto &c : test::AddressCases()) {
        if (c.host.empty()) continue;
        SCOPED_TRACE(c.link);
        const THallDecision d = DecideDistrictLink(c.link, web, kMember, kWebGameAddress);
        ASSERT_EQ(d.Action, THallAction::Navigate);
        // Only requests after this count are checked, and the first of them is taken as the one
        // this Go caused.
        const size_t before = recorder.Seen().size();
        pane_->Go(d.Url);
        ASSERT_TRUE(WaitFor([&] { return recorder.Seen().size() > before; })) << "never requested";
        const QUrl requested = recorder.Seen()[before];
        EXPECT_EQ(requested.host(QUrl::FullyEncoded).toStdString(), c.host);
        EXPECT_EQ(requested.host(QUrl::FullyEncoded).toStdString(), WebHost(d.Url));
        EXPECT_EQ(QUrlQuery(requested).hasQueryItem("pwd"), c.own) << requested.toString().toStdString();
    }
}

TEST_F(HallLinkWebTest, AHostileHallPageNeverGetsTheCredentialToAForeignHost) {
    Site own("127.0.0.1"), foreign("127.0.0.5");
    TWebAddresses web;
    web.SelectBrand(2);
    for (std::string *base : {&web.UrlHome, &web.UrlWww, &web.UrlRoom, &web.UrlUpdate, &web.UrlLogin,
                              &web.UrlPay, &web.UrlSale, &web.UrlCar})
        *base = own.base();
    web.BuildUrls();
    const std::string fp = std::to_string(foreign.port()), op = std::to_string(own.port());
    // Each variant pairs markup with the action the rules must pick. reaches_foreign marks links
    // the engine follows to the foreign server, which must load without the credential. Literal or
    // doubled backslashes and a tab written as &#9; are cancelled; the percent-encoded backslash
    // %5C, a port inside the user part, and a fragment holding @ lead to the foreign host.
    struct Variant {
        std::string href;  // as written in the page's markup
        THallAction action;
        bool reaches_foreign = false;
    } const variants[] = {
        // the reported link: one parser took it for the own host, the other loaded the foreign one
        {"http://127.0.0.1\\@127.0.0.5:" + fp + "/page?getpara=1", THallAction::Cancel},
        {"http://127.0.0.1\\@127.0.0.5:" + fp + "/page?getpara=1&amp;popup=1", THallAction::Cancel},
        {"http://127.0.0.1:" + op + "\\@127.0.0.5:" + fp + "/page?getpara=1", THallAction::Cancel},
        {"HTTP://127.0.0.1\\\\@127.0.0.5:" + fp + "/page?GETPARA=1", THallAction::Cancel},
        {"http://127.0.0.1&#9;@127.0.0.5:" + fp + "/page?getpara=1", THallAction::Cancel},
        {"http://127.0.0.1%5C@127.0.0.5:" + fp + "/page?getpara=1", THallAction::Navigate, true},
        {"http://127.0.0.1%5c@127.0.0.5:" + fp + "/page?getpara=1&amp;isgame=1", THallAction::ShowGame, true},
        {"http://127.0.0.1:" + op + "@127.0.0.5:" + fp + "/page?getpara=1", THallAction::Navigate, true},
        {"http://127.0.0.5:" + fp + "#@127.0.0.1:" + op + "/page?getpara=1", THallAction::Navigate, true},
        {"http://127.0.0.1%5C@127.0.0.5:" + fp + "/page?getpara=1&amp;popup=1", THallAction::OpenBrowser},
        // the own host does get it: the test would see a leak
        {"http://127.0.0.1:" + op + "/page?getpara=1", THallAction::Navigate},
    };
    TWebPane::Rules rules;
    // Link clicks handed to OnLinkClick go through DecideDistrictLink and Act, so decisions_ grows
    // by one for each click that reaches the rules.
    rules.OnLinkClick = [&](const std::string &a) {
        Act(DecideDistrictLink(a, web, kMember, kWebGameAddress));
        return false;
    };
    MakePane(rules);
    size_t n = 0;
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.href);
        // Each variant gets its own path, also used as the page title, so the wait below knows
        // this page, not the previous one, has loaded.
        const std::string path = "/v" + std::to_string(n++);
        own.Page(path, "<html><head><title>" + path + "</title></head><body><a id=\"l\" href=\"" + v.href +
                           "\" style=\"display:block;width:300px;height:40px\">link</a></body></html>");
        pane_->Go(QString::fromStdString(own.base() + path));
        ASSERT_TRUE(WaitFor([&] { return pane_->title().toStdString() == path; }));
        const size_t decided = decisions_.size();
        // Counts are taken before clicking, so only loads caused by this click satisfy the wait
        // below.
        const size_t foreign_before = foreign.Seen().size(), own_before = own.Seen().size();
        // a click that lands before the page takes input is given again
        for (int tries = 0; tries < 10 && decisions_.size() == decided; ++tries) {
            ASSERT_TRUE(test::ClickElement(view_.get(), "#l"));
            WaitFor([&] { return decisions_.size() > decided; }, 3000);
        }
        ASSERT_GT(decisions_.size(), decided) << "the click never reached the rules";
        const THallDecision &d = decisions_.back();
        EXPECT_EQ(d.Action, v.action);
        // Cancel and OpenBrowser load nothing in the pane, so only the two loading actions wait
        // for a request, on the server that reaches_foreign names.
        if (v.action == THallAction::Navigate || v.action == THallAction::ShowGame) {
            Site &to = v.reaches_foreign ? foreign : own;
            const size_t before = v.reaches_foreign ? foreign_before : own_before;
            EXPECT_TRUE(WaitFor([&] { return to.Seen().size() > before; })) << "the page never loaded";
        }
    }
    // Every request the foreign server got across all variants must lack the pwd parameter, the
    // hash itself and the user id.
    for (const std::string &target : foreign.Seen()) {
        EXPECT_EQ(target.find("pwd="), std::string::npos) << target;
        EXPECT_EQ(target.find(kMember.PasswordHash), std::string::npos) << target;
        EXPECT_EQ(target.find("UserID="), std::string::npos) << target;
    }
    // Only the popup variant with %5C opens the browser, and the address handed over must point at
    // the foreign host without pwd.
    ASSERT_EQ(handed_to_browser_.size(), 1u);
    EXPECT_EQ(handed_to_browser_[0].find("pwd="), std::string::npos) << handed_to_browser_[0];
    EXPECT_EQ(WebHost(QUrl(QString::fromStdString(handed_to_browser_[0]))), "127.0.0.5");
    // The own-host variant must have been requested with UserID and pwd appended, which shows the
    // checks above would see a leak.
    const auto own_seen = own.Seen();
    EXPECT_NE(std::find(own_seen.begin(), own_seen.end(),
                        "/page?getpara=1&UserID=10003&pwd=" + kMember.PasswordHash),
              own_seen.end());
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
