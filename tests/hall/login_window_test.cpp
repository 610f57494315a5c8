/*
 * Drives the login dialog against a scripted in-process server. ScriptedServer plays the
 * transport: it decodes each login the client sends and, unless told to stay silent, feeds an
 * answer straight back into the client. The fixture writes a scrambled two-line server list and
 * builds settings and a client over a temporary directory. MakeWindow opens a fresh dialog that
 * records its error texts instead of showing them. The tests cover outcome messages, the account
 * list order, password memory, the guest button, line answers, closed login, registration hand-off
 * through a local web server, and the file-version helpers.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <ctime>
#include <fstream>
#include <thread>

#include "client/hall/FileVersion.h"
#include "client/hall/LoginWindow.h"
#include "client/messaging/WindowMessages.h"
#include "client/web/WebPane.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "protocol/Scrambler.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// How long a wait for what must come may take: only a failing test waits this long, and the embedded
// browser starts slowly on a busy machine with sanitizers.
constexpr int kPatienceMs = 120000;

// Answers every login at once with the result it is told.
class ScriptedServer : public ITransSender {
public:
    // Must be set before any login is sent, because SendTo calls back into it; the fixture sets it
    // right after building the client.
    TClient *client = nullptr;
    // Set per case; when it is empty no answer ever reaches the client, which the dialog reports
    // as the timeout text in OutcomesAndTheirTexts.
    std::optional<uint8_t> result;  // none: silence
    // Every decoded login in send order, so tests can read back the account, user id and password
    // hash the dialog produced.
    std::vector<hall::LoginRequest> logins;
    bool SendTo(uint32_t, uint16_t, uint8_t type, const void *body, uint16_t length, uint16_t, uint32_t,
                uint32_t, uint32_t, uint8_t) override {
        // Only logins are recorded; every other send reports success so the client carries on as
        // if it were delivered.
        if (type != msg::kLogin) return true;
        logins.push_back(*hall::DecodeLoginRequest(static_cast<const uint8_t *>(body), length));
        if (result) {
            // The answer echoes the sent user id, falling back to 900001 when the account was no
            // number and travelled with id 0.
            auto answer = hall::Encode(hall::LoginAnswer{
                *result, logins.back().UserId ? logins.back().UserId : 900001, 7, 0, 0, 0, 0, ""});
            // Delivered synchronously inside SendTo, so the dialog has its answer before click()
            // returns; that is why tests check results right after clicking.
            client->OnMessage(TTransMsg{3, msg::kLoginAnswer, answer.data(), answer.size(), 0, 0});
        }
        return true;
    }
};

class LoginWindowTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The browser stays off so dialogs build quickly; only the registration-page test turns it
        // on, and each test's SetUp turns it off again.
        TfrmLogin::UseWebEngine = false;
        TServerList list;
        // Two lines, so the server combo has an index 1 for the tests that pick or expect the
        // second line.
        list.Lines.resize(2);
        list.Lines[0].Name = "电信";
        list.Lines[1].Name = "联通线路";
        // Written scrambled because the dialog reads this file through TServerList.
        PutRaw("Setting/Server.xml", TServerList::ToScrambledText(list));
        paths_ = TClientPaths{P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")};
        settings_ = std::make_unique<TClientSettings>(paths_.Settings, paths_.KeyDir);
        client_ = std::make_unique<TClient>(server_, timers_, paths_);
        server_.client = client_.get();
        // Every login is accepted unless a test says otherwise.
        server_.result = 0;
    }
    std::unique_ptr<TfrmLogin> MakeWindow() {
        auto w = std::make_unique<TfrmLogin>(
            *client_, *settings_,
            TLoginPaths{P("Setting/Server.xml"), P("Setting/UserList.ini"), P("setup.xml")}, queue_);
        // Errors are captured, not shown, so no modal message box blocks the test.
        w->ShowError = [this](const QString &text) { errors_.push_back(text); };
        w->show();
        return w;
    }

    TClientPaths paths_;
    ScriptedServer server_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TClientSettings> settings_;
    std::unique_ptr<TClient> client_;
    std::vector<QString> errors_;
};

TEST_F(LoginWindowTest, OutcomesAndTheirTexts) {
    struct Case {
        std::optional<uint8_t> result;
        bool guest;
        const char *text;  // empty: the window accepts
    } cases[] = {
        {0, false, ""},
        {1, false, "登陆失败，请检查号码和密码是否正确!"},
        {2, false, "该帐号被禁止登录!"},
        {2, true, "您被禁止登录!"},
        {3, false, "反复登录错误，1小时内您被禁止登录"},
        {std::nullopt, false, "登陆超时，请检查网络是否正常连接，可尝试用其他线路登录!"},
    };
    // A fresh window for each case, because an earlier case's accept or failure would leave its
    // result set.
    for (const auto &c : cases) {
        auto w = MakeWindow();
        errors_.clear();
        server_.result = c.result;
        w->cbUserID->setEditText("10001");
        w->edtPassword->setText("secret");
        if (c.guest)
            w->bttnGuest->click();
        else
            w->bttnLogin->click();
        // A non-empty text means the login must fail with exactly one message, that one.
        if (*c.text) {
            ASSERT_EQ(errors_.size(), 1u);
            EXPECT_EQ(errors_[0], QString::fromUtf8(c.text));
            // 0 is QDialog::Rejected, also what a dialog that never finished reports.
            EXPECT_EQ(w->result(), 0);
        } else {
            EXPECT_TRUE(errors_.empty());
            EXPECT_EQ(w->result(), QDialog::Accepted);
        }
    }
}

TEST_F(LoginWindowTest, LoginCarriesTheAccountAndKeepsTheListInOrder) {
    auto w = MakeWindow();
    // Logins go in the order 10002, abc, 10001, so a most-recent-first list reads 10001, abc,
    // 10002.
    for (const char *account : {"10002", "abc", "10001"}) {
        w->cbUserID->setEditText(account);
        // The padded password shows that the dialog trims it: the hash sent is MD5 of "pw".
        w->edtPassword->setText("  pw  ");
        w->bttnLogin->click();
    }
    ASSERT_EQ(server_.logins.size(), 3u);
    EXPECT_EQ(server_.logins[1].UserId, 0u);  // "abc" is no number, but travels as the account
    EXPECT_EQ(server_.logins[1].Account, "abc");
    EXPECT_EQ(server_.logins[2].PasswordHash, MD5Hex("pw"));
    // The saved list holds each account once, the most recently used first.
    EXPECT_EQ(LoadAccountList(P("Setting/UserList.ini")),
              (std::vector<std::string>{"10001", "abc", "10002"}));
    // Picking the second line before logging in makes the dialog store that line's name.
    w->ComboBoxServer->setCurrentIndex(1);
    w->bttnLogin->click();
    EXPECT_EQ(settings_->ServerName(), "联通线路");  // the chosen line is copied into the settings
}

TEST_F(LoginWindowTest, RememberingAndForgettingThePassword) {
    auto w = MakeWindow();
    w->cbUserID->setEditText("12345");
    w->edtPassword->setText("secret");
    w->cbSavePwd->setChecked(true);
    w->bttnLogin->click();
    // The hash is remembered per account, never the plain password.
    EXPECT_EQ(settings_->RememberedPasswordHash("12345"), MD5Hex("secret"));
    EXPECT_TRUE(settings_->SavePassword());

    // shown again: the password box holds a stand-in, and logging in sends the remembered hash
    w = MakeWindow();
    EXPECT_EQ(w->cbUserID->currentText(), "12345");
    EXPECT_FALSE(w->edtPassword->text().isEmpty());
    // Whatever fills the box, it is not the password itself.
    EXPECT_NE(w->edtPassword->text(), "secret");
    w->bttnLogin->click();
    EXPECT_EQ(server_.logins.back().PasswordHash, MD5Hex("secret"));

    // Unchecking and logging in again clears the remembered hash and the save flag.
    w->cbSavePwd->setChecked(false);
    w->bttnLogin->click();
    EXPECT_EQ(settings_->RememberedPasswordHash("12345"), "");
    EXPECT_FALSE(settings_->SavePassword());
    // The flag is stored scrambled; read back through the scrambler it is "0".
    EXPECT_EQ(ReadScrambled(settings_->ini(), "SavePwd", "IsSave"), "0");
    EXPECT_EQ(server_.logins.back().Account, "12345");
    EXPECT_EQ(LoadAccountList(P("Setting/UserList.ini")).front(), "12345");
}

TEST_F(LoginWindowTest, GuestButtonLineAnswerAndClosedLogin) {
    // A setup file carrying CustID hides the guest button; once the file is removed the button
    // shows.
    PutRaw("setup.xml", "[Setup]\r\nCustID=a.exe\r\n");
    auto w = MakeWindow();
    EXPECT_TRUE(w->bttnGuest->isHidden());
    std::filesystem::remove(P("setup.xml"));
    w = MakeWindow();
    EXPECT_FALSE(w->bttnGuest->isHidden());
    EXPECT_EQ(w->ComboBoxServer->count(), 2);

    // the line answer picks the second line when it names the other carrier
    for (auto [text, line] : {std::pair{"中国联通", 1}, std::pair{"电信", 0}}) {
        auto answer = hall::EncodeLineAnswer(text);
        client_->OnMessage(TTransMsg{3, msg::kLineAnswer, answer.data(), answer.size(), 0, 0});
        // The client must already hold the line answer, and know which window is the login window,
        // before the message is posted.
        client_->LoginWindow = w->Handle();
        PostMessage(w->Handle(), wm::kLineAnswer, 0, 0);
        // The queue is pumped by hand, so the posted message is handled only here.
        queue_.Pump();
        EXPECT_EQ(w->ComboBoxServer->currentIndex(), line) << text;
    }

    TServerList closed;
    closed.Lines.resize(1);
    // Login closed with a reason: the marquee shows the reason, yet the button still logs in.
    closed.LoginEnable = 0;
    closed.LoginReason = "维护中";
    PutRaw("Setting/Server.xml", TServerList::ToScrambledText(closed));
    w = MakeWindow();
    EXPECT_TRUE(w->MarqueeStatus->isVisible());
    EXPECT_EQ(w->MarqueeStatus->Text(), "维护中");
    w->cbUserID->setEditText("10001");
    w->bttnLogin->click();  // still allowed
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST_F(LoginWindowTest, RegistrationResultLogsInShortlyAfter) {
    QString account, password;
    EXPECT_TRUE(ExtractRegistration("<p><span id=\"UserID\">20001</span> <span id=\"pwd\">abc</span>",
                                    account, password));
    EXPECT_EQ(account, "20001");
    EXPECT_EQ(password, "abc");
    // Rejected inputs: empty text, no password span, an empty id, markup inside the id, an
    // eleven-digit id, and an id span that never closes.
    for (const char *bad :
         {"", "<span id=\"UserID\">1</span>", "<span id=\"UserID\"></span><span id=\"pwd\">x</span>",
          "<span id=\"UserID\">1<b>2</b></span><span id=\"pwd\">x</span>",
          "<span id=\"UserID\">12345678901</span><span id=\"pwd\">x</span>",
          "<span id=\"pwd\">x</span><span id=\"UserID\">1"})
        EXPECT_FALSE(ExtractRegistration(bad, account, password)) << bad;

    auto w = MakeWindow();
    // This checks "save password" but does not log in at once; the login follows from a timer.
    w->ApplyRegistration("20001", "abc");
    EXPECT_TRUE(w->cbSavePwd->isChecked());
    EXPECT_TRUE(server_.logins.empty());
    QElapsedTimer t;
    t.start();
    // Events are processed until the timer-driven login arrives or patience runs out.
    while (server_.logins.empty() && t.elapsed() < kPatienceMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(server_.logins.size(), 1u);
    EXPECT_EQ(server_.logins[0].UserId, 20001u);
    EXPECT_EQ(server_.logins[0].PasswordHash, MD5Hex("abc"));
}

// Only the deployment's own result page decides which account logs in: the same spans on any other
// page the registration pane reached are ignored.
TEST_F(LoginWindowTest, RegistrationResultOnlyFromTheRegistrationPage) {
    // without a font the browser shows no page
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    // The fixture's SetUp turns the browser off again for the next test.
    TfrmLogin::UseWebEngine = true;
    TUserRegForm::PageTextWaitMs = kPatienceMs;
    httplib::Server http;
    // The password is written as an HTML entity, so the expected "p&4ss" proves the dialog reads
    // decoded page text.
    const auto result = [](const std::string &id) {
        return "<html><body>ok <span id=\"UserID\">" + id +
               "</span><span id=\"pwd\">p&amp;4ss</span></body></html>";
    };
    http.Get("/Registration.aspx", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(result("30003"), "text/html");
    });
    http.Get("/elsewhere.aspx", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(result("66666"), "text/html");
    });
    // The operating system picks a free local port, which is returned here.
    const int port = http.bind_to_any_port("127.0.0.1");
    // Serves until http.stop(); it must be stopped before join, or join blocks.
    std::thread serving([&] { http.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto w = MakeWindow();
    // First a foreign page, then the registration page with a query string, which still counts
    // because only the path is compared.
    for (const std::string shown : {"/elsewhere.aspx", "/Registration.aspx?result=abc"}) {
        // Cleared so the test can see whether the registration result wrote an account.
        w->cbUserID->setEditText(QString());
        // The form's own page is the registration URL; shown pages are judged against it.
        TUserRegForm reg(*w, QString::fromStdString(base + "/Registration.aspx"));
        ASSERT_TRUE(reg.wbReg);
        bool loaded = false;
        QObject::connect(reg.wbReg, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        static_cast<TWebPane *>(reg.wbReg->page())->Go(QString::fromStdString(base + shown));
        QElapsedTimer t;
        t.start();
        // Waits for both a finished load and the expected path, since an earlier load, such as the
        // form's own start page, can finish first.
        while ((!loaded ||
                reg.wbReg->page()->url().path() != QUrl(QString::fromStdString(base + shown)).path()) &&
               t.elapsed() < kPatienceMs)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(loaded) << shown;
        // Closing with Accepted is what makes the form read the shown page.
        reg.done(QDialog::Accepted);
        if (shown == "/elsewhere.aspx") {
            EXPECT_EQ(w->cbUserID->currentText(), "") << shown;
            // No account and no armed login timer: the foreign page's spans were ignored.
            EXPECT_FALSE(w->tmrLogin.isActive());
        } else {
            EXPECT_EQ(w->cbUserID->currentText(), "30003");
            EXPECT_EQ(w->edtPassword->text(), "p&4ss");
            EXPECT_TRUE(w->tmrLogin.isActive());
        }
    }
    http.stop();
    serving.join();
}

TEST(FileVersion, NumbersDatesAndMissingFiles) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"1.2.3.4", "16909060"}, {"1, 2, 3, 4", "16909060"},
                 {"0.1.0.0", "65536"},    {"1.x.0.0", "16777216"},
                 {"2.0", "2.0"},          {"", ""}};
    for (const auto &c : cases) EXPECT_EQ(VersionNumberText(c.in), c.out) << c.in;
    EXPECT_EQ(FileVersionText("/nonexistent/file"), "");

    // any other file: the local date of its last change
    const test::ScopedTempDir dir("fileversion");
    const std::string file = dir.File("data.bin");
    std::ofstream(file) << "x";
    // Noon local time, with mktime deciding daylight saving, keeps the date from shifting to a
    // neighbouring day; tm_mon is zero-based, so 2 appears as 03.
    std::tm noon{};
    noon.tm_year = 2019 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 7;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    // Access and modification times are both set to the same moment.
    const timeval times[2] = {{std::mktime(&noon), 0}, {std::mktime(&noon), 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
    EXPECT_EQ(FileVersionText(file), "20190307");
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
