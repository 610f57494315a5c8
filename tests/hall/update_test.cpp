/*
 * Tests the hall's update path: how download progress is printed, how updater signatures and keys
 * are checked, how the HTTP client fetches, fails and resumes, and how the version check
 * downloads, verifies and starts an updater and refreshes the server and gift lists. Each fixture
 * owns a local UpdateTestServer that serves the version file, the updater, their signatures and
 * deliberately broken pages, and records each request it gets. HttpTest builds requests with
 * generous time-outs. VersionCheckTest points the program and user folders at temporary folders
 * and replaces the download window and the program start with hooks that only record what would
 * happen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>

#include "client/hall/HttpClient.h"
#include "client/hall/VersionCheck.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "protocol/UpdateSignature.h"
#include "tests/hall/update_test_server.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::UpdateTestServer;

// Each side picks its unit from its own value: up to 1048576 bytes it shows KB, so exactly 1048576
// is 1,024.00KB while 1048577 is 1.00MB. Likewise 10737418240 / 1048576 gives 10,240.00MB, and 5 /
// 1024 = 0.0049 rounds to 0.00KB.
TEST(DownloadProgress, ShowsKilobytesUpToOneMegabyteThenMegabytes) {
    struct Case {
        int64_t done, maximum;
        const char *text;
    } const cases[] = {
        {1048576, 3145728, "1,024.00KB / 3.00MB"},
        {1048577, 3145728, "1.00MB / 3.00MB"},
        {0, 1024, "0.00KB / 1.00KB"},
        {1536, 1048576, "1.50KB / 1,024.00KB"},
        {5, 1023, "0.00KB / 1.00KB"},  // rounded to two decimals
        {3670016, 10737418240, "3.50MB / 10,240.00MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatDownloadProgress(c.done, c.maximum), c.text) << c.done << " of " << c.maximum;
}

// One matching key in the trusted list is enough. Changed bytes, a key outside the list, an empty
// list, and a truncated or empty signature each fail.
TEST(UpdaterSignature, VerifiesOnlyTheSignedBytesWithATrustedKey) {
    const auto key = *TUpdaterSigningKey::Generate();
    const auto other = *TUpdaterSigningKey::Generate();
    const std::string bytes = "#!/bin/sh\necho update\n";
    const std::string sig = key.SignHex(bytes);
    // 128 hex characters, that is 64 signature bytes.
    ASSERT_EQ(sig.size(), 128u);
    const std::vector<TUpdaterPublicKey> trusted = {other.PublicKey(), key.PublicKey()};

    // Trailing line ends are tolerated, as a downloaded signature file ends with a newline.
    EXPECT_TRUE(VerifyUpdater(bytes, sig + "\r\n", trusted));
    EXPECT_FALSE(VerifyUpdater(bytes + " ", sig, trusted));
    EXPECT_FALSE(VerifyUpdater(bytes, sig, {other.PublicKey()}));
    EXPECT_FALSE(VerifyUpdater(bytes, sig, {}));
    EXPECT_FALSE(VerifyUpdater(bytes, sig.substr(0, 127), trusted));
    EXPECT_FALSE(VerifyUpdater(bytes, "", trusted));

    // a key round-trips through PEM and reads as hex or base64, in a list
    const auto again = TUpdaterSigningKey::FromPem(key.Pem());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->PublicKey(), key.PublicKey());
    // Parsing trims surrounding spaces and accepts hex or base64; a hex text one character short
    // is refused. A comma list skips entries that do not parse, so the junk entry drops and two
    // keys remain.
    const std::string hex = UpdaterKeyHex(key.PublicKey());
    EXPECT_EQ(ParseUpdaterKey(" " + hex + " "), key.PublicKey());
    EXPECT_EQ(ParseUpdaterKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
              (TUpdaterPublicKey{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
    EXPECT_FALSE(ParseUpdaterKey(hex.substr(1)));
    EXPECT_EQ(ParseUpdaterKeys("junk, " + hex + "," + UpdaterKeyHex(other.PublicKey())).size(), 2u);
}

// Runs only when the build names a deployment key file; the built-in list must then hold exactly
// that key's public half and nothing else.
TEST(UpdaterSignature, BuiltInKeyIsThePublicHalfOfTheDeploymentKey) {
    const std::string private_file = ZV_TEST_DEPLOYMENT_KEY;
    if (private_file.empty() || !FileExists(private_file)) GTEST_SKIP() << "this build has no deployment key";
    const auto key = TUpdaterSigningKey::LoadPem(private_file);
    ASSERT_TRUE(key);
    EXPECT_EQ(BuiltInUpdaterKeys(), std::vector<TUpdaterPublicKey>{key->PublicKey()});
}

class HttpTest : public ::testing::Test {
protected:
    // Read and total time-outs of 5 s and 20 s are loose enough that only the cases meant to time
    // out do so.
    THttpRequest Request(const std::string &path) {
        THttpRequest rq;
        rq.url = server_.Url(path);
        rq.read_timeout_ms = 5000;
        rq.total_timeout_ms = 20000;
        return rq;
    }
    UpdateTestServer server_;
};

// Progress is reported as (expected, done): it starts at (size, 0) and ends at (size, size). The
// first request carries Cache-Control: no-cache and no Range. A range_start of 1000 sends
// bytes=1000- and gets a 206 with the tail.
TEST_F(HttpTest, GetsWithoutCacheAndByRange) {
    std::vector<std::pair<int64_t, int64_t>> progress;
    THttpRequest rq = Request("/Update");
    rq.on_progress = [&](int64_t expected, int64_t done) { progress.emplace_back(expected, done); };
    const auto whole = HttpGet(rq);
    ASSERT_TRUE(whole.ok()) << whole.message;
    EXPECT_EQ(whole.body, server_.updater());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(int64_t(whole.body.size()), int64_t(0)));
    EXPECT_EQ(progress.back(), std::make_pair(int64_t(whole.body.size()), int64_t(whole.body.size())));

    rq = Request("/Update");
    rq.range_start = 1000;
    const auto tail = HttpGet(rq);
    ASSERT_TRUE(tail.ok()) << tail.message;
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, server_.updater().substr(1000));

    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cache_control, "no-cache");
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=1000-");
}

// Each case tightens one limit so that only one error can end it: the endless page passes 1 MiB,
// the drip outlasts 300 ms in total, the stalled updater falls silent for 300 ms, the missing page
// is a 404, and the pre-set cancel flag stops the drip.
TEST_F(HttpTest, EndsEveryRequestThatCannotFinishWithItsError) {
    // Already true, so the request sees itself cancelled from its first check.
    std::atomic<bool> cancelled{true};
    struct Case {
        const char *what, *path;
        int64_t read_timeout_ms, total_timeout_ms;
        size_t max_bytes;
        const std::atomic<bool> *cancel;
        HttpError error;
    } const cases[] = {
        {"a page that never ends", "/endless", 5000, 20000, 1u << 20, nullptr, HttpError::TooLarge},
        {"a page that never stops dripping", "/drip", 5000, 300, 1u << 20, nullptr, HttpError::TotalTimeout},
        {"a transfer that stalls", "/stall/Update", 300, 20000, 1u << 20, nullptr, HttpError::ReadTimeout},
        {"a missing page", "/nothing", 5000, 20000, 1u << 20, nullptr, HttpError::Status},
        {"a cancelled request", "/drip", 5000, 20000, 1u << 20, &cancelled, HttpError::Cancelled},
    };
    for (const auto &c : cases) {
        THttpRequest rq = Request(c.path);
        rq.read_timeout_ms = c.read_timeout_ms;
        rq.total_timeout_ms = c.total_timeout_ms;
        rq.max_bytes = c.max_bytes;
        rq.cancel = c.cancel;
        const auto r = HttpGet(rq);
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.message;
        // Even a failed request never returns more than max_bytes of body.
        EXPECT_LE(r.body.size(), c.max_bytes) << c.what;
    }
    // Port 1 refuses the connection, and a file URL counts as a network error rather than being
    // read.
    THttpRequest refused;
    refused.url = "http://127.0.0.1:1/";
    EXPECT_EQ(HttpGet(refused).error, HttpError::Network);
    refused.url = "file:///etc/passwd";
    EXPECT_EQ(HttpGet(refused).error, HttpError::Network);
}

// The server's first answer stalls halfway, so a second request must resume. The next request
// starts one receive buffer before what was received: with 153661 bytes received and a buffer of
// 65536, it would ask for bytes=88125-.
TEST_F(HttpTest, ResumesAStalledTransferFromTheLastCompleteReceiveBuffer) {
    TResumableFetch options;
    options.read_timeout_ms = 1000;
    int64_t last_expected = 0, last_done = 0;
    // The server stalls halfway, but a pause of a busy machine may end the first attempt sooner:
    // what it received shows where the count first goes back for the next attempt.
    int64_t first_attempt = -1;
    options.on_progress = [&](int64_t expected, int64_t done) {
        // The first time done drops below the previous value, the next attempt has begun;
        // last_done is then what the first attempt received.
        if (first_attempt < 0 && done < last_done) first_attempt = last_done;
        last_expected = expected;
        last_done = done;
    };
    const auto r = FetchWithResumption(server_.Url("/stall/Update"), options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, server_.updater());
    // The expected size covers the whole file, not just the resumed part.
    EXPECT_EQ(last_expected, int64_t(server_.updater().size()));  // counted over the whole file
    EXPECT_EQ(last_done, last_expected);

    const auto seen = server_.seen();
    ASSERT_GE(seen.size(), 2u);
    // If no drop was seen, first_attempt stays -1 and counts as nothing received.
    const size_t received = size_t(std::max<int64_t>(first_attempt, 0));
    EXPECT_LE(received, server_.updater().size() / 2);
    const size_t kept = received - std::min(received, options.receive_buffer_size);
    // Keeping nothing means the retry is a plain request without a Range header.
    EXPECT_EQ(seen[1].range, kept > 0 ? "bytes=" + std::to_string(kept) + "-" : "");
}

// This route clears the asked range and sends the whole file again. The client must notice and
// start over rather than append, so the body matches the file byte for byte.
TEST_F(HttpTest, AServerThatIgnoresTheRangeStartsTheFileOver) {
    TResumableFetch options;
    options.read_timeout_ms = 1000;
    const auto r = FetchWithResumption(server_.Url("/norange/Update"), options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body.size(), server_.updater().size());
    EXPECT_TRUE(r.body == server_.updater()) << "status " << r.status;
    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].range.empty());  // asked for the rest, got the whole file
}

// The silent route sends headers and then no body. Each attempt times out after 200 ms with
// nothing new kept, and after three such attempts the fetch gives up with ReadTimeout and an empty
// body.
TEST_F(HttpTest, ResumingGivesUpAfterTimeOutsThatKeepNothing) {
    TResumableFetch options;
    options.read_timeout_ms = 200;
    options.max_fruitless_attempts = 3;
    const auto r = FetchWithResumption(server_.Url("/silent/Update"), options);
    EXPECT_EQ(r.error, HttpError::ReadTimeout);
    EXPECT_TRUE(r.body.empty());
    // a request the client gave up on may reach the server's handler only afterwards
    EXPECT_EQ(server_.seen_at_least(3).size(), 3u);
}

// The program directory and the user's folders are temporary folders; the version file and lists come
// from the test server, signed with the deployment's key.
class VersionCheckTest : public test::TempDirTest {
protected:
    // Skips unless the server signs with a key the client trusts as built. The installed version 5
    // equals the server's default published version.
    void SetUp() override {
        TempDirTest::SetUp();
        if (!server_.TrustedAsBuilt()) GTEST_SKIP() << "this build has no deployment key";
        SetProgramDirForTesting(P("program"));
        SetUserDirsForTesting(P("user"));
        PutRaw("program/Version.xml", "[Version]\r\nVersion=5\r\n");
    }
    // Clears the user folder override before the temporary folder is removed.
    void TearDown() override {
        SetUserDirsForTesting({});
        TempDirTest::TearDown();
    }
    std::string Cache(const std::string &name) const { return P("user/cache/" + name); }
    std::string Data(const std::string &name) const { return P("user/data/" + name); }

    // The window's part without the window: fetch, verify, save.
    std::optional<std::string> Download(const TUpdateOffer &offer) {
        // Counts the windows shown and keeps the offer and outcome for the assertions. A signature
        // is returned only when the updater was saved; nullopt stands for a window that saved
        // nothing.
        ++windows_;
        offer_ = offer;
        outcome_ = DownloadUpdater(offer, TResumableFetch{});
        if (outcome_.outcome != TUpdaterOutcome::Saved) return std::nullopt;
        return outcome_.signature;
    }

    TVersionCheckHooks Hooks() {
        TVersionCheckHooks hooks;
        hooks.show_download_window = [this](const TUpdateOffer &offer) { return Download(offer); };
        // Reads up to 16 bytes more than the updater from offset 0 of the descriptor, so a longer
        // file would show. A failed or empty read leaves no bytes. It always reports the start as
        // successful.
        hooks.start_program = [this](int fd, const std::string &path) {
            // what would run is read from the descriptor the check verified
            std::string bytes(server_.updater().size() + 16, '\0');
            const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
            bytes.resize(n > 0 ? size_t(n) : 0);
            started_.push_back(path);
            started_bytes_.push_back(bytes);
            return true;
        };
        return hooks;
    }
    bool Check() { return CheckVersion(server_.Url("/Version.xml"), Hooks()); }

    UpdateTestServer server_;
    int windows_ = 0;
    TUpdateOffer offer_;
    TUpdaterResult outcome_;
    std::vector<std::string> started_, started_bytes_;
};

// Equal versions let start-up go on: Check returns true, no window opens, and the fetched version
// file is cached in the user's folder.
TEST_F(VersionCheckTest, EqualVersionGoesOnWithoutWindow) {
    EXPECT_TRUE(Check());
    EXPECT_EQ(windows_, 0);
    EXPECT_TRUE(started_.empty());
    EXPECT_NE(FromGbk(ReadWholeFile(Cache("newVersion.xml")).value_or("")).find("Version=5"),
              std::string::npos);
}

// Published 6 over installed 5 stops start-up. The offer carries the version file's URLs, and the
// updater is saved to the user cache with mode 0700. It is started once from that path with
// exactly the served bytes.
TEST_F(VersionCheckTest, NewerVersionDownloadsVerifiesAndStartsTheUpdaterFromTheUsersCache) {
    server_.published_version = 6;
    EXPECT_FALSE(Check());
    EXPECT_EQ(windows_, 1);
    EXPECT_EQ(offer_.FileName, "Update.exe");
    EXPECT_EQ(offer_.UpdateURL, server_.Url("/Update"));
    EXPECT_EQ(offer_.DownLoadURL, server_.Url("/download/"));
    EXPECT_EQ(ReadWholeFile(Cache("Update")), server_.updater());
    struct stat st {};
    ASSERT_EQ(::stat(Cache("Update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // nobody else may read, change or run it
    EXPECT_EQ(started_, std::vector<std::string>{Cache("Update")});
    EXPECT_EQ(started_bytes_, std::vector<std::string>{server_.updater()});
    EXPECT_FALSE(FileExists(P("program/Update")));  // the program directory is only read
}

// Both a corrupted and an absent updater signature end as BadSignature, with no file left behind
// and nothing started.
TEST_F(VersionCheckTest, UnverifiedUpdaterIsNeitherSavedNorStarted) {
    server_.published_version = 6;
    for (auto sig : {UpdateTestServer::Sig::Bad, UpdateTestServer::Sig::Missing}) {
        server_.sig = sig;
        EXPECT_FALSE(Check());
        EXPECT_EQ(outcome_.outcome, TUpdaterOutcome::BadSignature);
        EXPECT_FALSE(FileExists(Cache("Update")));
        EXPECT_TRUE(started_.empty());
    }
}

// The hook overwrites the cached updater after it was verified and saved; the check must not start
// it.
TEST_F(VersionCheckTest, UpdaterReplacedAfterVerificationIsNotStarted) {
    server_.published_version = 6;
    TVersionCheckHooks hooks = Hooks();
    hooks.show_download_window = [this](const TUpdateOffer &offer) {
        auto sig = Download(offer);
        EXPECT_TRUE(WriteFileAtomic(Cache("Update"), "#!/bin/sh\nrm -rf ~\n"));
        return sig;
    };
    EXPECT_FALSE(CheckVersion(server_.Url("/Version.xml"), hooks));
    EXPECT_TRUE(started_.empty());
}

// The count runs as follows: the unsigned and forged files give no window, installed 7 against 9
// gives the one window, installed 9 gives none, and a later published 6 is refused once 9 was seen
// signed, even with 5 installed.
TEST_F(VersionCheckTest, OnlySignedVersionFilesCountAndNeverAnOlderOne) {
    // unsigned or forged: the client goes on as it is, and keeps what it had
    server_.published_version = 9;
    for (auto sig : {UpdateTestServer::Sig::Bad, UpdateTestServer::Sig::Missing}) {
        server_.list_sig = sig;
        EXPECT_TRUE(Check());
        EXPECT_EQ(windows_, 0);
        EXPECT_FALSE(FileExists(Cache("newVersion.xml")));
    }
    server_.list_sig = UpdateTestServer::Sig::Good;
    PutRaw("program/Version.xml", "[Version]\r\nVersion=7\r\n");
    EXPECT_FALSE(Check());  // signed: 7 installed, 9 published, outdated
    PutRaw("program/Version.xml", "[Version]\r\nVersion=9\r\n");
    EXPECT_TRUE(Check());
    // a replayed older file (and with it an older updater) is refused, whatever is installed
    PutRaw("program/Version.xml", "[Version]\r\nVersion=5\r\n");
    server_.published_version = 6;
    EXPECT_TRUE(Check());
    EXPECT_EQ(windows_, 1);  // only the first check of version 9 offered a download
}

// This server signs with a fresh key that the build does not trust. Its version file is ignored
// until the local file endorses that key.
TEST_F(VersionCheckTest, KeysInTheLocalFileCountOnlyWithTheDeploymentsEndorsement) {
    const auto other = *TUpdaterSigningKey::Generate();
    UpdateTestServer foreign(other);
    foreign.published_version = 6;
    const auto check = [&] {
        // Resets the window count so each check is judged on its own.
        windows_ = 0;
        return CheckVersion(foreign.Url("/Version.xml"), Hooks());
    };
    // named without an endorsement: not trusted
    PutRaw("program/Version.xml",
           "[Update]\r\nUpdaterKey=" + UpdaterKeyHex(other.PublicKey()) + "\r\n[Version]\r\nVersion=5\r\n");
    EXPECT_TRUE(check());
    EXPECT_EQ(windows_, 0);
    // endorsed by the deployment's key: trusted beside the built-in one
    const std::string endorsement =
        UpdaterKeyHex(other.PublicKey()) + ":" +
        UpdateTestServer::DeploymentKey()->SignHex(EndorsementText(other.PublicKey()));
    PutRaw("program/Version.xml",
           "[Update]\r\nUpdaterKey=junk, " + endorsement + "\r\n[Version]\r\nVersion=5\r\n");
    // The junk entry is dropped and the endorsed key joins the built-in ones.
    EXPECT_EQ(TrustedUpdaterKeys(P("program/Version.xml")).size(), BuiltInUpdaterKeys().size() + 1);
    EXPECT_FALSE(check());
    EXPECT_EQ(windows_, 1);
    EXPECT_EQ(outcome_.outcome, TUpdaterOutcome::Saved);
    // an endorsement of another key does not carry over
    const auto third = *TUpdaterSigningKey::Generate();
    // Joins the third key with the endorsement's signature part, from the colon on, so the
    // signature no longer matches its key.
    PutRaw("program/Version.xml", "[Update]\r\nUpdaterKey=" + UpdaterKeyHex(third.PublicKey()) +
                                      endorsement.substr(endorsement.find(':')) +
                                      "\r\n[Version]\r\nVersion=5\r\n");
    EXPECT_EQ(TrustedUpdaterKeys(P("program/Version.xml")), BuiltInUpdaterKeys());
}

// A VersionUrl in the local file replaces the unreachable address passed in. The server then sees
// two requests, the version file and its signature.
TEST_F(VersionCheckTest, VersionUrlOfTheLocalFileAndUnreachableServers) {
    server_.published_version = 6;
    // the local file's address wins over the brand's
    PutRaw("program/Version.xml",
           "[Update]\r\nVersionUrl=" + server_.Url("/Version.xml") + "\r\n[Version]\r\nVersion=6\r\n");
    TVersionCheckHooks hooks = Hooks();
    EXPECT_TRUE(CheckVersion("http://127.0.0.1:1/Version.xml", hooks));
    EXPECT_EQ(server_.seen().size(), 2u);  // the file and its signature
    // nothing to compare with: start-up goes on
    PutRaw("program/Version.xml", "[Version]\r\nVersion=1\r\n");
    EXPECT_TRUE(CheckVersion("http://127.0.0.1:1/Version.xml", hooks));
    EXPECT_TRUE(CheckVersion(server_.Url("/missing.xml"), hooks));
    EXPECT_EQ(windows_, 0);
}

// Before any refresh, the installed list is used. A fetched list is stored only with a good
// signature and more than 120 characters. After a store, the user's copy is used; a failed refresh
// keeps the last good list.
TEST_F(VersionCheckTest, ServerListIsStoredOnlySignedAndLongEnough) {
    PutRaw("program/Setting/Server.xml", "installed list");
    EXPECT_EQ(ServerListPath(), P("program/Setting/Server.xml"));
    struct Case {
        size_t length;
        UpdateTestServer::Sig sig;
        bool stored;
    } const cases[] = {{120, UpdateTestServer::Sig::Good, false},
                       {121, UpdateTestServer::Sig::Good, true},
                       {200, UpdateTestServer::Sig::Bad, false},
                       {200, UpdateTestServer::Sig::Missing, false}};
    std::string last_good = "installed list";
    for (const auto &c : cases) {
        // The fill character follows the length, so each stored list is told apart: 120 gives 'q'
        // (120 % 26 = 16) and 121 gives 'r'.
        server_.server_list = std::string(c.length, char('a' + c.length % 26));
        server_.list_sig = c.sig;
        EXPECT_EQ(RefreshServerList(server_.Url("/Server.xml")), c.stored) << c.length;
        if (c.stored) last_good = server_.server_list;
        EXPECT_EQ(ReadWholeFile(ServerListPath()), last_good) << c.length;
    }
    EXPECT_EQ(ServerListPath(), Data("Setting/Server.xml"));
    EXPECT_FALSE(RefreshServerList(server_.Url("/nothing")));
    EXPECT_EQ(ReadWholeFile(ServerListPath()), last_good);
    // a stored list changed afterwards no longer counts: the installed one is used
    ASSERT_TRUE(WriteFileAtomic(Data("Setting/Server.xml"), std::string(200, 'x')));
    EXPECT_EQ(ServerListPath(), P("program/Setting/Server.xml"));
}

// Empty text, an empty GiftList element, a list cut in half, an HTML error page and a 404 are each
// refused, and the stored good list stays.
TEST_F(VersionCheckTest, GiftListIsStoredOnlyWhenItReadsAsAGiftList) {
    const std::string good =
        "<GiftList><Gift GiftID=\"1\" GiftName=\"x\"/>" + std::string(120, ' ') + "</GiftList>";
    server_.gift_list = good;
    EXPECT_TRUE(RefreshGiftList(server_.Url("/xml/GiftList.xml")));
    EXPECT_EQ(ReadWholeFile(Data("GiftImage/GiftList.xml")), good);
    for (const std::string bad : {std::string(), std::string("<GiftList/>"), good.substr(0, good.size() / 2),
                                  std::string("<html>error</html>")}) {
        server_.gift_list = bad;
        EXPECT_FALSE(RefreshGiftList(server_.Url("/xml/GiftList.xml"))) << bad;
        EXPECT_EQ(ReadWholeFile(Data("GiftImage/GiftList.xml")), good) << bad;
    }
    EXPECT_FALSE(RefreshGiftList(server_.Url("/nothing")));
    EXPECT_EQ(ReadWholeFile(Data("GiftImage/GiftList.xml")), good);
}

}  // namespace
}  // namespace zv
