/*
 * Starts a real WebServer on a free loopback port over a temporary data folder, and drives it as
 * the client and a browser would. It covers the plain pages and their links, the signed updater
 * and server list, registration, room and announcement pictures, and the member pages.
 * WebServerTest seeds the store with the test accounts and writes a 100 KB updater. It also shares
 * one ManualTimers as both clocks, so a test can age stored results with Advance. RoomPictureTest
 * and MemberPagesTest build on that fixture, adding room staff, or a form poster and an
 * administration runner. RawConnection sends hand-made bytes that an ordinary HTTP client would
 * never send.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <filesystem>

#include "ServerTestSupport.h"
#include "client/foundation/Catalogues.h"
#include "client/foundation/DataFiles.h"
#include "client/hall/HttpClient.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "protocol/HallProtocol.h"
#include "protocol/UpdateSignature.h"
#include "server/Cli.h"
#include "server/ServerCore.h"
#include "server/WebPages.h"
#include "server/WebServer.h"
#include "server/room/RoomSettings.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv::server {
namespace {

using namespace testing;

// A web server on a free port over a data folder with a test updater and the test accounts.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seeds the database file the server will open, so the test accounts exist before Start.
        MakeStore(dir_.File("zvserver.db"));
        // The updater the server publishes is read from the data folder under the name Update.
        ASSERT_TRUE(WriteFileAtomic(dir_.File("Update"), updater_));
        TServerLine line;
        line.ChatServer = "127.0.0.1";
        line.ChatServerPort = "18190";
        line.HallServerIP = "127.0.0.2";
        line.HallServerPort = "13000";
        config_.lines = {line};
        Room hall, vip;
        hall.id = 1001, hall.name = "欢乐大厅", hall.district = 1;
        vip.id = 1003, vip.name = "VIP包厢", vip.district = 2;
        // Room 1003 is the only room with an entry charge, and it sits alone in district 2.
        vip.entry_charge = -6000;
        config_.rooms = {hall, vip};
        // Port 0 lets Start pick a free port, which web_.port() then reports.
        config_.port = 0;
        config_.data_dir = dir_.File("");
        config_.database = dir_.File("zvserver.db");
        config_.hash_iterations = kTestIterations;
        config_.published_version = 7;
        // One manual clock serves as both clocks, so clock_.Advance ages registration results with
        // no real waiting.
        config_.clock = &clock_;
        config_.wall_clock = &clock_;
        std::string error;
        ASSERT_TRUE(web_.Start(config_, error)) << error;
        ASSERT_NE(web_.port(), 0);
    }

    THttpResponse Get(const std::string &path_or_url) {
        THttpRequest rq;
        // A full URL, such as a redirect Location, is used as given; anything else is a path on
        // this server.
        rq.url = path_or_url.rfind("http", 0) == 0 ? path_or_url : web_.base_url() + path_or_url;
        rq.read_timeout_ms = 5000;
        rq.total_timeout_ms = 20000;
        return HttpGet(rq);
    }

    // Posts a registration form through httplib, which does not follow redirects here, so the 303
    // and its Location stay visible.
    httplib::Result Post(const httplib::Params &form) {
        httplib::Client client("127.0.0.1", web_.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        return client.Post("/Registration.aspx", form);
    }

    // Returns the text between the first open and the next close after it, or an empty string if
    // either is missing. For example, Between("<b>7</b>", "<b>", "</b>") gives "7".
    static std::string Between(const std::string &text, const std::string &open, const std::string &close) {
        const size_t a = text.find(open);
        if (a == std::string::npos) return {};
        const size_t b = text.find(close, a + open.size());
        return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
    }

    TempDir dir_;
    // The updater is about 100 KB, so a range starting at 4000 leaves a large tail to compare.
    const std::string updater_ = "#!/bin/sh\necho updated\n" + std::string(100000, 'u');
    ManualTimers clock_{kStartMs};
    WebConfig config_;
    WebServer web_;
};

TEST_F(WebServerTest, ServesEveryPlainPageAsUtf8Html) {
    for (const char *path : {"/",
                             "/ad/test.html",
                             "/forgetkey.aspx",
                             "/userhelp.aspx",
                             "/top10.aspx",
                             "/recharge.aspx",
                             "/login.aspx",
                             "/area.aspx",
                             "/rooms.aspx?areaid=1&userid=10001&level=0",
                             "/",
                             "/exchange.aspx",
                             "/message.aspx",
                             "/UserGroup.aspx",
                             "/ImgExplain.aspx",
                             "/UserCar.aspx",
                             "/CarList.aspx",
                             "/RoomAnnouncement.aspx?roomid=1001",
                             "/uploadroompic.aspx",
                             "/CarCilent/index.html",
                             "/download/",
                             "/Registration.aspx"}) {
        // Every page must load and declare UTF-8, since the pages carry Chinese text.
        const auto r = Get(path);
        EXPECT_TRUE(r.ok()) << path << ": " << r.message;
        EXPECT_NE(r.body.find("<meta charset=\"utf-8\">"), std::string::npos) << path;
    }
    const auto missing = Get("/forgetkeyXaspx");  // paths are literal
    // An unknown path gets a 404 that is also a UTF-8 page.
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST_F(WebServerTest, HallPagesFollowTheLinkConventions) {
    const std::string area = Get("/area.aspx").body;
    for (const char *link :
         {"/rooms.aspx?areaid=1\"", "/rooms.aspx?areaid=2\"", "popup", "isgame", "isvip", "getpara"})
        EXPECT_NE(area.find(link), std::string::npos) << link;
    // District 2 lists only room 1003, with both its normal entry and its hidden one.
    const std::string district = Get("/rooms.aspx?areaid=2&userid=10001&level=0").body;
    EXPECT_NE(district.find("href=\"http://1003&0/\""), std::string::npos);
    EXPECT_NE(district.find("href=\"http://1003&1/\""), std::string::npos);  // hidden entry
    EXPECT_EQ(district.find("1001&"), std::string::npos);
    const std::string home = Get("/?UserName=10001&PWD=X").body;
    EXPECT_NE(home.find("http://1001&0/"), std::string::npos);
    EXPECT_NE(home.find("www."), std::string::npos);
    // A district that is not a number is refused with 400.
    EXPECT_EQ(Get("/rooms.aspx?areaid=x").status, 400);
}

TEST_F(WebServerTest, HallPagesShowOnlyPicturesTheServerHas) {
    // the pictures come from the program directory's "web" folder the build made
    const std::regex picture("src=\"" + web_.base_url() + "(/[^\"]+)\"");
    size_t seen = 0;
    for (const char *page : {"/", "/area.aspx", "/rooms.aspx?areaid=2", "/ad/test.html", "/CarList.aspx"}) {
        const std::string body = Get(page).body;
        for (std::sregex_iterator it(body.begin(), body.end(), picture), end; it != end; ++it, ++seen) {
            const auto r = Get((*it)[1].str());
            EXPECT_EQ(r.status, 200) << page << " shows " << (*it)[1];
            // Each picture must start with the PNG or GIF signature, so a page cannot point at an
            // HTML error page.
            EXPECT_TRUE(r.body.rfind("\x89PNG", 0) == 0 || r.body.rfind("GIF89a", 0) == 0) << (*it)[1];
        }
    }
    // At least six pictures across the five pages, so an empty match does not pass.
    EXPECT_GE(seen, 6u);
    for (int32_t car : {1, 6}) EXPECT_EQ(Get("/" + assets::CarPicture(car)).status, 200);
}

TEST_F(WebServerTest, PublishesASignedUpdaterThatResumes) {
    const auto version = Get("/Version.xml");
    ASSERT_TRUE(version.ok()) << version.message;
    // Version.xml is read as an INI text, the way the client reads it.
    const IniText ini(version.body);
    EXPECT_EQ(ini.ReadInteger("Version", "Version", -1), 7);
    EXPECT_EQ(ini.ReadString("Version", "DownLoadURL"), web_.base_url() + "/download/");
    const std::string update_url = ini.ReadString("Version", "UpdateURL");
    EXPECT_EQ(update_url, web_.base_url() + "/download/Update");

    const auto file = Get(update_url);
    const auto sig = Get(update_url + kSignatureSuffix);
    ASSERT_TRUE(file.ok() && sig.ok());
    EXPECT_EQ(file.body, updater_);
    // the public half is printed and kept beside the private one, which only its owner may read
    const auto published_key = ParseUpdaterKey(ReadWholeFile(dir_.File("updater-signing.pub")).value_or(""));
    ASSERT_TRUE(published_key);
    EXPECT_EQ(*published_key, web_.updater_public_key());
    EXPECT_TRUE(VerifyUpdater(file.body, sig.body, {*published_key}));
    struct stat st {};
    ASSERT_EQ(::stat(web_.updater_key_file().c_str(), &st), 0);
    // The private key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    THttpRequest tail;
    tail.url = update_url;
    // A range request from byte 4000 must come back as 206 with the rest of the file.
    tail.range_start = 4000;
    const auto part = HttpGet(tail);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, updater_.substr(4000));

    // a restart keeps its key
    const auto key = web_.updater_public_key();
    // Stopping and starting over the same data folder reloads the saved key instead of making a
    // new one.
    web_.Stop();
    std::string error;
    ASSERT_TRUE(web_.Start(config_, error)) << error;
    EXPECT_EQ(web_.updater_public_key(), key);
}

TEST_F(WebServerTest, NewDataFolderTakesTheDeploymentKey) {
    // A key generated outside the server, saved as PEM to act as the deployment key.
    const auto deployment = *TUpdaterSigningKey::Generate();
    ASSERT_TRUE(deployment.SavePem(dir_.File("deployment.pem")));
    TempDir other;
    WebConfig config = config_;
    // A fresh data folder with no key of its own takes the one in deployment_key_file.
    config.data_dir = other.File("");
    config.deployment_key_file = dir_.File("deployment.pem");
    WebServer second;
    std::string error;
    ASSERT_TRUE(second.Start(config, error)) << error;
    EXPECT_EQ(second.updater_public_key(), deployment.PublicKey());
    EXPECT_NE(web_.updater_public_key(), deployment.PublicKey());  // the first folder made its own
}

TEST_F(WebServerTest, ServerListNamesTheServersAndPointsBackHere) {
    const auto r = Get("/Server.xml");
    ASSERT_TRUE(r.ok()) << r.message;
    // The scrambled list must be at least 121 bytes long.
    EXPECT_GE(r.body.size(), 121u);
    // The list is decoded by the client's own parser, so the server's scrambling must match it.
    const auto list = TServerList::FromScrambledText(r.body);
    ASSERT_EQ(list.Lines.size(), 1u);
    EXPECT_EQ(list.Lines[0].Name, "主服务器");
    EXPECT_EQ(list.Lines[0].ChatServer, "127.0.0.1");
    EXPECT_EQ(list.Lines[0].ChatServerPort, "18190");
    EXPECT_EQ(list.Lines[0].HallServerIP, "127.0.0.2");
    EXPECT_EQ(list.Lines[0].HallServerPort, "13000");
    // Every URL the client uses points back at this web server.
    for (const std::string *base :
         {&list.Urls.Room_URL, &list.Urls.WWW_URL, &list.Urls.Login_URL, &list.Urls.Update_URL,
          &list.Urls.Sale_URL, &list.Urls.Pay_URL, &list.Urls.Car_URL})
        EXPECT_EQ(*base, web_.base_url());
    EXPECT_EQ(list.LoginEnable, 1);
}

TEST_F(WebServerTest, ServerListAndVersionFileCarryTheDeploymentsSignature) {
    for (const char *path : {"/Server.xml", "/Version.xml"}) {
        const auto file = Get(path);
        const auto sig = Get(std::string(path) + kSignatureSuffix);
        ASSERT_TRUE(file.ok() && sig.ok()) << path;
        EXPECT_TRUE(VerifyUpdater(file.body, sig.body, {web_.updater_public_key()})) << path;
        // Adding one space to the file must break the signature.
        EXPECT_FALSE(VerifyUpdater(file.body + " ", sig.body, {web_.updater_public_key()})) << path;
    }
}

TEST_F(WebServerTest, GiftListLoadsWithTheFireworks) {
    const auto r = Get("/xml/GiftList.xml");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_GT(r.body.size(), 120u);
    // The list is saved and loaded by the client's loader, which reads from a file.
    ASSERT_TRUE(WriteFileAtomic(dir_.File("GiftList.xml"), r.body));
    THashList<TGift> gifts;
    TFireworksPrices prices;
    // Both prices are zeroed first, so the checked values can only come from the loaded list.
    prices.CurrentRoom = prices.WholeServer = 0;
    // The loader must find every gift in the asset catalogue.
    EXPECT_EQ(LoadGiftList(dir_.File("GiftList.xml"), gifts, prices), assets::Gifts().size());
    EXPECT_TRUE(gifts.Find(412) && gifts.Find(413));
    EXPECT_EQ(prices.CurrentRoom, 100000);
    EXPECT_EQ(prices.WholeServer, 300000);
}

TEST_F(WebServerTest, RegistrationCreatesAnAccountThatLogsIn) {
    const auto form = Get("/Registration.aspx");
    ASSERT_TRUE(form.ok());
    for (const char *field : {"name=\"nick\"", "name=\"pwd\"", "name=\"pwd2\"", "method=\"post\""})
        EXPECT_NE(form.body.find(field), std::string::npos) << field;

    const auto posted = Post({{"nick", "新人"}, {"pwd", "s3cret!pw"}, {"pwd2", "s3cret!pw"}});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 303);
    const std::string location = posted->get_header_value("Location");
    // The redirect target must not carry the password.
    EXPECT_EQ(location.find("s3cret"), std::string::npos);

    // the client fetches the page again by its address after the browser showed it
    const auto shown = Get(location);
    const auto fetched = Get(location);
    ASSERT_TRUE(shown.ok() && fetched.ok()) << fetched.message;
    const std::string id_text = Between(fetched.body, "<span id=\"UserID\">", "</span>");
    EXPECT_EQ(id_text, "20004");  // after the highest number
    // The result page shows the chosen password once, for the member to note.
    EXPECT_EQ(Between(fetched.body, "<span id=\"pwd\">", "</span>"), "s3cret!pw");

    // A fresh Store over the same file sees the account the web server created.
    auto store = Store::Open(dir_.File("zvserver.db"), StoreOptions{kTestIterations});
    const auto account = store->FindAccount(20004);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->nickname, "新人");
    CountingRandom random;
    // A ServerCore over that store checks the new login the way the chat service does, with
    // logging silenced.
    ServerCore core(*store, clock_, random, CoreOptions{.log = [](const std::string &) {}});
    hall::LoginRequest q;
    q.UserId = 20004;
    q.Account = id_text;
    q.PasswordHash = Md5("s3cret!pw");
    const auto body = hall::Encode(q);
    const auto out =
        core.Handle(Listener{kChatService, {}}, body[0], body.data(), body.size(), {0x0100007f, 40000});
    ASSERT_EQ(out.size(), 1u);
    const auto answer = hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size());
    ASSERT_TRUE(answer);
    // Result 0 means the login the core answered succeeded, so the stored hash matches Md5 of the
    // new password.
    EXPECT_EQ(answer->Result, 0);

    // the next one gets the next number; results expire
    const auto second = Post({{"nick", "another"}, {"pwd", "abcdef"}, {"pwd2", "abcdef"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(Between(Get(second->get_header_value("Location")).body, "<span id=\"UserID\">", "</span>"),
              "20005");
    // Advancing the shared clock by result_lifetime_ms makes the first result page expire, and the
    // page then answers 400.
    clock_.Advance(config_.result_lifetime_ms);
    EXPECT_EQ(Get(location).status, 400);
}

TEST_F(WebServerTest, BadRegistrationsAreRefusedWithTheFormAgain) {
    struct Case {
        const char *what, *nick, *pwd, *pwd2;
    } const cases[] = {
        {"passwords differ", "nick", "abcdef", "abcdeg"},
        {"password too short", "nick", "abc", "abc"},
        {"password with markup", "nick", "abc<def", "abc<def"},
        {"password with a blank", "nick", "abc def", "abc def"},
        {"password not ASCII", "nick", "密码密码密码", "密码密码密码"},
        {"no nickname", "  ", "abcdef", "abcdef"},
        {"nickname too long", "一二三四五六七八九十一二三四五六七", "abcdef", "abcdef"},
        {"nickname with a control character", "a\x01b", "abcdef", "abcdef"},
        {"nickname outside GBK", "😀", "abcdef", "abcdef"},
        {"nickname with markup", "<b>x</b>", "abc", "abc"},
    };
    // Each refused form comes back as 400 with the form again. Markup sent in a field is never
    // echoed unescaped.
    for (const auto &c : cases) {
        const auto r = Post({{"nick", c.nick}, {"pwd", c.pwd}, {"pwd2", c.pwd2}});
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 400) << c.what;
        EXPECT_NE(r->body.find("name=\"pwd2\""), std::string::npos) << c.what;
        EXPECT_EQ(r->body.find("<b>x</b>"), std::string::npos) << c.what;
    }
    // None of the refused forms created an account.
    EXPECT_EQ(Store::Open(dir_.File("zvserver.db"))->Accounts().size(), std::size(kAccounts));

    // A result identifier that was never issued is refused.
    EXPECT_EQ(Get("/Registration.aspx?result=0123").status, 400);
    // A 20,000-character nickname is refused, at whatever stage the server stops it.
    const auto huge = Post({{"nick", std::string(20000, 'n')}, {"pwd", "abcdef"}, {"pwd2", "abcdef"}});
    ASSERT_TRUE(huge);
    EXPECT_GE(huge->status, 400);
    // The five HTML-special characters map to their entities, with the apostrophe as &#39;.
    EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// A raw connection to the web server, for clients that do not behave.
class RawConnection {
public:
    // Connects to the loopback port directly. A 30-second receive timeout bounds ReadAll if the
    // server never closes.
    explicit RawConnection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        timeval patience{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool Send(std::string_view bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE. True only if every byte went out in one call.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything until the server closes (or the patience runs out).
    std::string ReadAll() {
        std::string all;
        char buf[65536];
        // Reads until the peer closes, an error occurs, or the receive timeout expires.
        for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) all.append(buf, size_t(n));
        return all;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Idle and trickling clients hold no worker: a normal page is answered meanwhile, and a trickler is cut
// at its deadline however steadily it sends.
TEST_F(WebServerTest, IdleAndTricklingClientsStarveNobody) {
    // The server is restarted with a 1.5-second request deadline so the trickle test ends quickly.
    web_.Stop();
    config_.request_deadline_ms = 1500;
    std::string error;
    ASSERT_TRUE(web_.Start(config_, error)) << error;
    std::vector<std::unique_ptr<RawConnection>> idle, tricklers;
    for (int i = 0; i < 80; ++i)
        idle.push_back(std::make_unique<RawConnection>(web_.port()));  // below the per-address cap
    for (int i = 0; i < 10; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(web_.port()));
        // Each trickler sends only a request line and never finishes its headers.
        tricklers.back()->Send("GET / HTTP/1.1\r\n");
    }
    // The 80 idle and 10 trickling connections are still open while this ordinary request is
    // answered.
    const auto page = Get("/Version.xml");
    ASSERT_TRUE(page.ok()) << page.message;
    EXPECT_NE(page.body.find("Version=7"), std::string::npos);

    // a byte every 100 ms never completes a request; the server cuts the connection at the deadline
    bool cut = false;
    const auto start = std::chrono::steady_clock::now();
    while (!cut && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        // A byte every 100 ms keeps the trickler busy; the loop ends when a send fails after the
        // server closes the connection, or after 60 seconds.
        cut = !tricklers[0]->Send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(cut) << "the trickle kept its connection";
}

// Header lines without end and a thousand byte ranges: neither grows the server nor its answer.
TEST_F(WebServerTest, OversizedHeadersAndManyRangesAreBounded) {
    RawConnection flood(web_.port());
    ASSERT_TRUE(flood.connected());
    std::string request = "GET /Version.xml HTTP/1.1\r\nHost: x\r\n";
    // Each filler header is about 55 bytes, so 4000 of them make roughly 220 KB of header.
    for (int i = 0; i < 4000; ++i)
        request += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    flood.Send(request + "\r\n");
    const std::string refused = flood.ReadAll();
    EXPECT_EQ(refused.find("Version=7"), std::string::npos) << "more header than the server keeps was served";
    // The refused connection leaves the server answering others.
    EXPECT_TRUE(Get("/Version.xml").ok()) << "and the server goes on";

    RawConnection ranges(web_.port());
    std::string many = "GET /download/Update HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=0-0";
    // Requests 1000 single-byte ranges, 0-0 through 999-999.
    for (int i = 1; i < 1000; ++i) many += "," + std::to_string(i) + "-" + std::to_string(i);
    ranges.Send(many + "\r\n\r\n");
    const std::string answer = ranges.ReadAll();
    // The answer may not exceed the file plus 1 KB, so the server must not build a part for each
    // range.
    EXPECT_LE(answer.size(), updater_.size() + 1024) << "an answer larger than the file";
    // With that many ranges the whole file comes back as 200 OK.
    EXPECT_NE(answer.find("200 OK"), std::string::npos);

    // one range is served as asked
    RawConnection one(web_.port());
    one.Send("GET /download/Update HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=10-19\r\n\r\n");
    const std::string part = one.ReadAll();
    EXPECT_NE(part.find("206"), std::string::npos);
    // The Content-Range header gives the byte span and the file's full size.
    EXPECT_NE(part.find("Content-Range: bytes 10-19/" + std::to_string(updater_.size())), std::string::npos);
    // The last ten bytes of the response are bytes 10 to 19 of the updater.
    EXPECT_EQ(part.substr(part.size() - 10), updater_.substr(10, 10));
}

// Each registration costs a slow hash: one address gets a few, then waits.
TEST_F(WebServerTest, RegistrationsFromOneAddressAreRationed) {
    int created = 0, refused = 0;
    // Eight registrations from one address, each with a distinct nickname.
    for (int i = 0; i < 8; ++i) {
        const auto r = Post({{"nick", "新人" + std::to_string(i)}, {"pwd", "secret1"}, {"pwd2", "secret1"}});
        ASSERT_TRUE(r);
        if (r->status == 303) ++created;
        if (r->status == 429) ++refused;
    }
    // Exactly registration_burst succeed; the rest are answered 429.
    EXPECT_EQ(created, int(config_.registration_burst));
    EXPECT_EQ(refused, 8 - created);
}

// Room 1001 is owned by 20001, with a manager, a deputy owner and a member of the community's staff.
class RoomPictureTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        // A second Store over the server's database adds the extra members and rooms while the
        // server runs.
        auto store = Store::Open(config_.database, StoreOptions{kTestIterations});
        // 20004 and 20006 get group 6, and 20005 gets group 29. 20005 is on no staff list, so its
        // right to upload comes from its group alone.
        for (const auto &[id, group] : {std::pair{20004u, 6}, {20005u, 29}, {20006u, 6}}) {
            AccountFields f;
            f.nickname = "nick" + std::to_string(id);
            f.password_md5 = Md5("pw-" + std::to_string(id));
            f.group = group;
            store->AddAccount(id, f);
        }
        // The configured rooms are also written into the store, so staff and pictures can refer to
        // them.
        for (const auto &room : config_.rooms) {
            RoomFields f;
            f.name = room.name;
            f.district = room.district;
            store->AddRoom(room.id, f);
        }
        // Loading, changing and saving the whole settings record makes 20001 the owner of room
        // 1001.
        RoomSettings settings = LoadRoomSettings(*store, 1001);
        settings.record.OwnerId = 20001;
        SaveRoomSettings(*store, 1001, settings);
        store->SetRoomStaff(1001, 20004, kManagerList, true);
        store->SetRoomStaff(1001, 20006, kOwnerList, true);
    }

    httplib::Result Upload(const std::string &path, const std::string &id, const std::string &password,
                           const std::string &room, const std::string &bytes,
                           const std::string &filename = "room.png") {
        httplib::Client client("127.0.0.1", web_.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        httplib::MultipartFormDataItems form = {
            {"id", id, "", ""}, {"pwd", password, "", ""}, {"roomid", room, "", ""}};
        // An empty bytes argument sends the form without a file part, to test a missing picture.
        if (!bytes.empty()) form.push_back({"pic", bytes, filename, "application/octet-stream"});
        return client.Post(path.c_str(), form);
    }
    // a picture with its type
    std::pair<std::string, std::string> Picture(const std::string &path) {
        httplib::Client client("127.0.0.1", web_.port());
        const auto r = client.Get(path.c_str());
        // An empty pair stands for a failed or non-200 fetch, so a missing picture compares
        // unequal to any real one.
        if (!r || r->status != 200) return {};
        return {r->get_header_value("Content-Type"), r->body};
    }
    // Uploads to room 1001 through the room picture form.
    httplib::Result Upload(const std::string &id, const std::string &password, const std::string &bytes) {
        return Upload("/uploadroompic.aspx", id, password, "1001", bytes);
    }

    static std::string Png(size_t size = 64) {
        // The eight-byte PNG signature, followed by filler bytes up to size.
        std::string bytes = "\x89PNG\r\n\x1A\n";
        for (size_t i = bytes.size(); i < size; ++i) bytes.push_back(char(i * 7));
        return bytes;
    }
    static std::string Bmp() {
        // "BM", twelve zero bytes, a four-byte field and 40 filler bytes: 58 bytes in all. A text
        // that merely starts with "BM" is refused below, so the server checks more than the first
        // two bytes.
        std::string bytes =
            "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(40, 'b');
        return bytes;
    }
    static constexpr const char *kRefused = "您没有修改此房间的权限";
    static constexpr const char *kWrong = "号码或密码错误";
};

TEST_F(RoomPictureTest, FormsAskForNumberPasswordRoomAndPicture) {
    const auto form = Get("/uploadroompic.aspx?id=20001&roomid=1001");
    EXPECT_EQ(form.status, 200);
    for (const char *part : {"name=\"id\" maxlength=\"10\" value=\"20001\"", "name=\"pwd\" type=\"password\"",
                             "name=\"roomid\" maxlength=\"10\" value=\"1001\"", "type=\"file\"",
                             "enctype=\"multipart/form-data\"",
                             "method=\"post\" action=\"/uploadroompic.aspx\"", "value=\"上传\""})
        EXPECT_NE(form.body.find(part), std::string::npos) << part;
    EXPECT_NE(
        Get("/uploadroompic.aspx?id=<b>&roomid=1001").body.find("name=\"id\" maxlength=\"10\" value=\"\""),
        std::string::npos);
    // A room that is not a number is refused with 400.
    EXPECT_EQ(Get("/uploadroompic.aspx?id=20001&roomid=1001x").status, 400);

    const auto notice = Get("/RoomAnnouncement.aspx?roomid=1001");
    EXPECT_EQ(notice.status, 200);
    for (const char *part : {"暂无公告。", "action=\"/RoomAnnouncement.aspx?roomid=1001\"",
                             "type=\"hidden\" name=\"roomid\" value=\"1001\"", "type=\"file\""})
        EXPECT_NE(notice.body.find(part), std::string::npos) << part;
    // A missing, path-like or negative room is refused with 400.
    for (const char *bad : {"/RoomAnnouncement.aspx", "/RoomAnnouncement.aspx?roomid=..%2F1001",
                            "/RoomAnnouncement.aspx?roomid=-1"})
        EXPECT_EQ(Get(bad).status, 400) << bad;
}

TEST_F(RoomPictureTest, OwnersPictureIsServedBackByteForByte) {
    const auto done = Upload("20001", "pw-one", Png());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_NE(done->body.find("上传成功"), std::string::npos);
    EXPECT_NE(done->body.find("src=\"" + web_.base_url() + "/roompic/1001\""), std::string::npos);
    // The picture comes back with the type found from its bytes, identical to what was sent.
    EXPECT_EQ(Picture("/roompic/1001"), std::pair(std::string("image/png"), Png()));
    // the district's room list shows it; the other room keeps its usual picture
    EXPECT_NE(Get("/rooms.aspx?areaid=1").body.find(web_.base_url() + "/roompic/1001\""), std::string::npos);
    // The room in district 2 has no uploaded picture, so its list links to none.
    EXPECT_EQ(Get("/rooms.aspx?areaid=2").body.find("/roompic/"), std::string::npos);

    // a picture of another type replaces it
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, 'j');
    // The file is named x.png but holds JPEG bytes, so the type follows the content.
    ASSERT_EQ(Upload("/uploadroompic.aspx", "20001", "pw-one", "1001", jpeg, "x.png")->status, 200);
    EXPECT_EQ(Picture("/roompic/1001"), std::pair(std::string("image/jpeg"), jpeg));
    // The new picture replaces the old one, so the PNG file is removed and a .jpg is kept in its
    // place.
    EXPECT_FALSE(FileExists(dir_.File("roompics/1001.png")));
    EXPECT_TRUE(FileExists(dir_.File("roompics/1001.jpg")));
}

TEST_F(RoomPictureTest, OnlyTheRoomsStaffAndTheCommunitysStaffMayUpload) {
    struct Case {
        const char *who, *id, *password;
        int status;
        const char *says;
    } const cases[] = {
        {"owner, blanks typed around the password", "20001", "  pw-one ", 200, "上传成功"},
        {"manager", "20004", "pw-20004", 200, "上传成功"},
        {"deputy owner", "20006", "pw-20006", 200, "上传成功"},
        {"community staff", "20005", "pw-20005", 200, "上传成功"},
        {"member without rights", "20002", "pw-two", 403, kRefused},
        {"owner, wrong password", "20001", "pw-two", 403, kWrong},
        {"password hash instead of the password", "20001", Md5("pw-one").c_str(), 403, kWrong},
        {"unknown number", "29999", "pw-one", 403, kWrong},
        {"not a number", "20001x", "pw-one", 403, kWrong},
        {"banned", "20003", "pw-three", 403, "此号码已被封禁"},
    };
    // The password is never echoed, whatever the outcome. The owner's password with blanks around
    // it still works, and the MD5 of the password is not accepted in its place.
    for (const auto &c : cases) {
        const auto r = Upload(c.id, c.password, Png());
        ASSERT_TRUE(r) << c.who;
        EXPECT_EQ(r->status, c.status) << c.who;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << c.who;
        EXPECT_EQ(r->body.find("pw-"), std::string::npos) << c.who << ": the password came back";
    }
}

TEST_F(RoomPictureTest, OnlyPicturesWithinTheLimitAreTaken) {
    const std::string kType = "只能上传JPG、PNG、GIF或BMP图片", kSize = "图片不能大于512KB";
    struct Case {
        const char *what;
        std::string room, bytes, filename;
        int status;
        std::string says;
    } const cases[] = {
        {"text named .jpg", "1001", "just some text\n", "x.jpg", 415, kType},
        {"text starting BM", "1001", "BM is not a bitmap, whatever the name says", "x.bmp", 415, kType},
        {"a PNG over 512 KB", "1001", Png(512 * 1024 + 1), "x.png", 413, kSize},
        {"no file", "1001", "", "", 400, "请选择要上传的图片"},
        {"room not a number", "1001x", Png(), "x.png", 400, "房间号码不对"},
        {"room as a path", "../1001", Png(), "x.png", 400, "房间号码不对"},
        {"unknown room", "4242", Png(), "x.png", 404, "房间不存在"},
    };
    // Each refused upload gets its own status and message.
    for (const auto &c : cases) {
        const auto r = Upload("/uploadroompic.aspx", "20001", "pw-one", c.room, c.bytes, c.filename);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << c.what;
    }
    // No refused upload left a picture behind.
    EXPECT_EQ(Get("/roompic/1001").status, 404);
    // Only the bare room number or its -notice form is a picture path; extensions, escaped paths
    // and other suffixes are 404.
    for (const char *path :
         {"/roompic/1001.png", "/roompic/..%2Fzvserver.db", "/roompic/", "/roompic/1001-x"})
        EXPECT_EQ(Get(path).status, 404) << path;

    struct Kind {
        std::string bytes;
        const char *content_type;
    } const kinds[] = {{Png(512 * 1024), "image/png"},
                       {"GIF89a" + std::string(20, 'g'), "image/gif"},
                       {"GIF87a" + std::string(20, 'g'), "image/gif"},
                       {Bmp(), "image/bmp"}};
    // Exactly 512 KB is accepted, and the declared filename plays no part in the type.
    for (const auto &k : kinds) {
        ASSERT_EQ(Upload("/uploadroompic.aspx", "20001", "pw-one", "1001", k.bytes, "pic.txt")->status, 200)
            << k.content_type;
        EXPECT_EQ(Picture("/roompic/1001"), std::pair(std::string(k.content_type), k.bytes));
    }
}

TEST_F(RoomPictureTest, AnnouncementPictureIsKeptApartFromTheRoomPicture) {
    const std::string gif = "GIF89a" + std::string(30, 'n');
    // The room picture is uploaded first, so the announcement picture can be shown not to touch
    // it.
    ASSERT_EQ(Upload("20001", "pw-one", Png())->status, 200);
    const auto refused =
        Upload("/RoomAnnouncement.aspx?roomid=1001", "20002", "pw-two", "1001", gif, "notice.gif");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find(kRefused), std::string::npos);
    EXPECT_EQ(Get("/roompic/1001-notice").status, 404);

    // A manager of room 1001 may set its announcement picture.
    const auto done = Upload("/RoomAnnouncement.aspx?roomid=1001", "20004", "pw-20004", "1001", gif, "n.gif");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(Get("/roompic/1001-notice").body, gif);
    EXPECT_EQ(Get("/roompic/1001").body, Png());
    const std::string page = Get("/RoomAnnouncement.aspx?roomid=1001").body;
    EXPECT_NE(page.find("src=\"" + web_.base_url() + "/roompic/1001-notice\""), std::string::npos);
    EXPECT_EQ(page.find("暂无公告"), std::string::npos);
    // Room 1003 has no announcement picture and keeps the placeholder text.
    EXPECT_NE(Get("/RoomAnnouncement.aspx?roomid=1003").body.find("暂无公告"), std::string::npos);
}

// Wrong passwords typed into the form count as failed logins: the account locks for that address.
TEST_F(RoomPictureTest, WrongPasswordsLockTheAccountLikeLogins) {
    // Each wrong password counts as a failed login from the loopback address.
    for (int i = 0; i < kMaxFailedLogins; ++i) ASSERT_EQ(Upload("20001", "wrong", Png())->status, 403);
    // After kMaxFailedLogins failures even the right password is refused, with the
    // too-many-failures message.
    const auto r = Upload("20001", "pw-one", Png());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("密码错误次数太多"), std::string::npos);
    // The lock is stored for the loopback address, so it also blocks a normal login from there.
    EXPECT_EQ(Store::Open(config_.database)
                  ->CheckLogin(20001, "", Md5("pw-one"), kStartMs, htonl(INADDR_LOOPBACK))
                  .result,
              LoginResult::Locked);
}

// A body announced larger than any upload is refused from its headers, before it is sent.
TEST_F(RoomPictureTest, HugeUploadIsRefusedBeforeItsBody) {
    RawConnection raw(web_.port());
    ASSERT_TRUE(raw.connected());
    raw.Send(
        "POST /uploadroompic.aspx HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 1000000000\r\n\r\n");
    // The server answers 413 from the Content-Length header alone, since no body bytes were ever
    // sent.
    const std::string answer = raw.ReadAll();
    EXPECT_NE(answer.find(" 413 "), std::string::npos) << answer.substr(0, 200);
    EXPECT_TRUE(Get("/Version.xml").ok()) << "and the server goes on";
}

// The member pages over the test accounts: 20001 has 5000 gold, 700 points and a safe box of 100/10.
class MemberPagesTest : public WebServerTest {
protected:
    httplib::Result Form(const std::string &path, const httplib::Params &form) {
        httplib::Client client("127.0.0.1", web_.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        return client.Post(path.c_str(), form);
    }
    // Each call opens a fresh Store on the server's database, so the reads see what the server has
    // committed.
    std::unique_ptr<Store> Data() { return Store::Open(config_.database, StoreOptions{kTestIterations}); }
    std::pair<int, std::string> Admin(std::vector<std::string> args) {
        // Points the administration command at the fixture's data folder, and returns its exit
        // status with stdout and stderr joined.
        args.insert(args.end(), {"--data", config_.data_dir});
        std::ostringstream out, err;
        const int status = RunAdminCommand(std::get<Command>(ParseCommand(args)), out, err);
        return {status, out.str() + err.str()};
    }
};

TEST_F(MemberPagesTest, EveryPageWorksWithoutAPlaceholder) {
    const struct {
        const char *path, *marker;
    } pages[] = {
        {"/login.aspx", "name=\"pwd\""},
        {"/recharge.aspx?roomid=1001&userId=20001", "name=\"yuan\""},
        {"/exchange.aspx", "name=\"points\""},
        {"/CarCilent/index.html", "<canvas"},
        {"/game.aspx?isgame=1", "/CarCilent/index.html"},
        {"/mall.aspx?getpara=1", "玫瑰</td><td>100 金币/朵"},
    };
    for (const auto &p : pages) {
        const auto r = Get(p.path);
        EXPECT_EQ(r.status, 200) << p.path;
        EXPECT_NE(r.body.find(p.marker), std::string::npos) << p.path;
        // No page may show either placeholder text.
        for (const char *placeholder : {"暂未开放", "即将开放"})
            EXPECT_EQ(r.body.find(placeholder), std::string::npos) << p.path;
    }
    EXPECT_NE(Get("/recharge.aspx?roomid=1001&userId=20001")
                  .body.find("name=\"id\" maxlength=\"10\" value=\"20001\""),
              std::string::npos);
    // the game asks nothing of any other address
    const std::string game = Get("/CarCilent/index.html").body;
    // The game page must not load anything from another address or open a connection of its own.
    for (const char *outside : {"http", "src=", "url(", "fetch(", "XMLHttpRequest", "WebSocket"})
        EXPECT_EQ(game.find(outside), std::string::npos) << outside;
    EXPECT_NE(game.find("id=\"restart\""), std::string::npos);
}

TEST_F(MemberPagesTest, LoginShowsTheAccountOnlyForTheRightPassword) {
    const auto right = Form("/login.aspx", {{"id", "20001"}, {"pwd", "pw-one"}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    for (const char *shown : {"nick20001", "<td>5000</td>", "<td>700</td>", "<td>100</td>", "<td>10</td>",
                              "<td>3</td>", "/recharge.aspx\"", "/exchange.aspx\"", "/top10.aspx\""})
        EXPECT_NE(right->body.find(shown), std::string::npos) << shown;
    // A wrong password, an unknown number and a banned account all get 403 with no account table.
    for (const auto &[id, pwd] : {std::pair{"20001", "pw-two"}, {"29999", "pw-one"}, {"20003", "pw-three"}}) {
        const auto wrong = Form("/login.aspx", {{"id", id}, {"pwd", pwd}});
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 403) << id;
        EXPECT_EQ(wrong->body.find("<td>"), std::string::npos) << id;
    }
}

// Wrong passwords typed into any member page count as failed logins, together.
TEST_F(MemberPagesTest, WrongPasswordsOnAnyPageLockTheAccountLikeLogins) {
    const httplib::Params forms[] = {
        {{"id", "20001"}, {"pwd", "bad"}},
        {{"id", "20001"}, {"pwd", "bad"}, {"yuan", "10"}},
        {{"id", "20001"}, {"pwd", "bad"}, {"points", "1000"}},
    };
    const char *paths[] = {"/login.aspx", "/recharge.aspx", "/exchange.aspx"};
    // The failures rotate through the three pages and add up to one count for the account.
    for (int i = 0; i < kMaxFailedLogins; ++i) ASSERT_EQ(Form(paths[i % 3], forms[i % 3])->status, 403);
    const auto r = Form("/login.aspx", {{"id", "20001"}, {"pwd", "pw-one"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("密码错误次数太多"), std::string::npos);
    EXPECT_EQ(Data()->CheckLogin(20001, "", Md5("pw-one"), kStartMs, htonl(INADDR_LOOPBACK)).result,
              LoginResult::Locked);
    // The refused recharge forms recorded no order.
    EXPECT_TRUE(Data()->RechargeOrders().empty());
}

TEST_F(MemberPagesTest, RechargeOrderIsCreditedOnceWhenTheAdministratorConfirmsIt) {
    // The three cases are 7 yuan, an empty amount and a wrong password, and none gives 200.
    for (const auto &[yuan, pwd] : {std::pair{"7", "pw-one"}, {"", "pw-one"}, {"50", "wrong"}})
        EXPECT_NE(Form("/recharge.aspx", {{"id", "20001"}, {"pwd", pwd}, {"yuan", yuan}})->status, 200)
            << yuan;
    const auto ordered = Form("/recharge.aspx", {{"id", "20001"}, {"pwd", "pw-one"}, {"yuan", "50"}});
    ASSERT_TRUE(ordered);
    ASSERT_EQ(ordered->status, 200);
    const auto orders = Data()->RechargeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_NE(ordered->body.find("<td>" + std::to_string(orders[0].id) + "</td>"), std::string::npos);
    EXPECT_NE(ordered->body.find("管理员确认"), std::string::npos);
    // The list below shows 50 yuan as 5000 gold.
    EXPECT_EQ(orders[0].gold, 50 * kGoldPerYuan);
    EXPECT_EQ(Data()->GetBalances(20001)->gold, 5000) << "nothing is paid before the confirmation";

    const std::string order = std::to_string(orders[0].id);
    EXPECT_NE(Admin({"recharge", "list"}).second.find("order " + order + "  user 20001  50 yuan  5000 gold"),
              std::string::npos);
    // Confirming credits the order: 5000 + 5000 = 10000 gold.
    EXPECT_EQ(Admin({"recharge", "confirm", "--order", order}).first, 0);
    EXPECT_EQ(Data()->GetBalances(20001)->gold, 10000);
    // A second confirmation exits with status 2 and pays nothing more.
    const auto again = Admin({"recharge", "confirm", "--order", order});
    EXPECT_EQ(again.first, 2);
    EXPECT_NE(again.second.find("confirmed already"), std::string::npos);
    EXPECT_NE(Admin({"recharge", "confirm", "--order", "99"}).second.find("no recharge order 99"),
              std::string::npos);
    EXPECT_EQ(Data()->GetBalances(20001)->gold, 10000);
    const auto ledger = Data()->Ledger();
    // The single confirmed order is the only ledger line, paid from kHouse to 20001.
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, kLedgerRecharge);
    EXPECT_EQ(ledger[0].from_user, kHouse);
    EXPECT_EQ(ledger[0].to_user, 20001u);
    EXPECT_EQ(ledger[0].gold, 5000);
    EXPECT_NE(Admin({"recharge", "list"}).second.find("done"), std::string::npos);
}

TEST_F(MemberPagesTest, ExchangeAppliesTheDefaultRateOrChangesNothing) {
    AccountFields f;
    f.points = 3000;
    // Giving 20001 3000 points makes the limits below concrete.
    Data()->UpdateAccount(20001, f);
    const struct {
        const char *points, *pwd;
        int status;
        const char *why;
    } refusals[] = {
        {"999", "pw-one", 400, "至少兑换1000积分"}, {"", "pw-one", 400, "请输入"},
        {"1e4", "pw-one", 400, "请输入"},           {"3001", "pw-one", 403, "积分不足"},
        {"2000", "wrong", 403, "号码或密码错误"},
    };
    // The refusals are 999 (below the 1000 minimum), an empty amount, "1e4" (not plain digits),
    // 3001 (more than held) and a wrong password. None of them moves gold or points.
    for (const auto &c : refusals) {
        const auto r = Form("/exchange.aspx", {{"id", "20001"}, {"pwd", c.pwd}, {"points", c.points}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.points;
        EXPECT_NE(r->body.find(c.why), std::string::npos) << c.points;
        const auto b = Data()->GetBalances(20001);
        EXPECT_EQ(b->gold, 5000) << c.points;
        EXPECT_EQ(b->points, 3000) << c.points;
    }
    EXPECT_TRUE(Data()->Ledger().empty());
    const auto done = Form("/exchange.aspx", {{"id", "20001"}, {"pwd", "pw-one"}, {"points", "2500"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    const auto b = Data()->GetBalances(20001);
    // 2500 points become 2500 × kDefaultExchangePercent / 100 gold, and 3000 - 2500 = 500 points
    // remain.
    EXPECT_EQ(b->gold, 5000 + 2500 * int64_t{kDefaultExchangePercent} / 100);
    EXPECT_EQ(b->points, 500);
    EXPECT_NE(done->body.find("<td>" + std::to_string(b->gold) + "</td>"), std::string::npos);
    EXPECT_NE(done->body.find("<td>500</td>"), std::string::npos);
    const auto ledger = Data()->Ledger();
    // One exchange writes two ledger lines, and both are of the exchange kind.
    ASSERT_EQ(ledger.size(), 2u);
    for (const auto &line : ledger) EXPECT_EQ(line.kind, kLedgerPointsExchange);
}

}  // namespace
}  // namespace zv::server
