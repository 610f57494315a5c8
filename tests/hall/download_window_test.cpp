/*
 * Drives the upgrade download window against a local test update server. It covers the dialog's
 * texts, a full version check that downloads, verifies and starts the updater, the failure paths,
 * and cancelling. The fixture points the program and user folders into the temporary directory and
 * builds an offer whose addresses and key come from the server. Run swaps the window's
 * termination, message and browser hooks for recorders and runs it modally under a safety timer.
 * Afterwards the tests read those records and the cached updater at user/cache/Update.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "client/hall/DownloadWindow.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/hall/update_test_server.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::UpdateTestServer;

class DownloadWindowTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetProgramDirForTesting(dir_.string());
        // The downloaded updater is cached under this user folder, so the tests look for it at
        // user/cache/Update.
        SetUserDirsForTesting(P("user"));
        offer_.UpdateURL = server_.Url("/Update");
        offer_.DownLoadURL = server_.Url("/download/");
        // Trusting the server's own public key is what lets its good signatures verify.
        offer_.Keys = {server_.public_key()};
    }

    // Runs the window modally as the version check does; a safety timer bounds the wait of a failing
    // test, generously for a busy machine with sanitizers.
    int Run(TfrmDownLoadFile &window, std::function<void()> while_running = {}) {
        // The hooks are replaced before exec, so no real termination, message box or browser can
        // happen during the run.
        window.request_termination = [this] { ++terminations_; };
        window.show_message = [this](const QString &text) { messages_.push_back(text.toStdString()); };
        window.open_url = [this](const std::string &url) { opened_.push_back(url); };
        QTimer safety;
        safety.setSingleShot(true);
        // If the safety timer fires, it ends the dialog with -1, a result distinct from Accepted
        // and Rejected.
        QObject::connect(&safety, &QTimer::timeout, &window, [&window] { window.done(-1); });
        safety.start(120000);
        // A zero-delay single shot runs only once exec's event loop has started, so while_running
        // acts on a window that is already running.
        if (while_running) QTimer::singleShot(0, &window, while_running);
        return window.exec();
    }

    void TearDown() override {
        // The user folders are reset before the base teardown, so later tests do not inherit them.
        SetUserDirsForTesting({});
        TempDirTest::TearDown();
    }

    UpdateTestServer server_;
    TUpdateOffer offer_;
    int terminations_ = 0;
    std::vector<std::string> messages_, opened_;
};

TEST_F(DownloadWindowTest, ShowsTheTextsOfTheUpgradeDialog) {
    TfrmDownLoadFile window(offer_);
    EXPECT_EQ(window.windowTitle(), "升级程序");
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.lblList->text(), "升级列表：");
    EXPECT_EQ(window.lblProgress->text(), "0/0");
    EXPECT_TRUE(window.lblDownLoad->text().contains("如果升级失败，请点击下载安装！"));
    EXPECT_EQ(window.btnBeginUpdate->text(), "开始升级");
    EXPECT_EQ(window.btnCancel->text(), "取消升级");
    window.request_termination = [] {};
    window.open_url = [this](const std::string &url) { opened_.push_back(url); };
    // The link is followed by emitting the signal directly; the address opened comes from the
    // offer's download URL, not from the link text "#".
    emit window.lblDownLoad->linkActivated("#");
    EXPECT_EQ(opened_, std::vector<std::string>{server_.Url("/download/")});
}

TEST_F(DownloadWindowTest, OutdatedClientDownloadsVerifiesAndStartsTheUpdater) {
    // Without a deployment key in this build, the server's signatures cannot be trusted, so the
    // test cannot pass.
    if (!server_.TrustedAsBuilt()) GTEST_SKIP() << "this build has no deployment key";
    // With version 5 installed and 6 published, the client is outdated and the check offers the
    // update.
    PutRaw("Version.xml", "[Version]\r\nVersion=5\r\n");
    server_.published_version = 6;
    std::vector<std::string> started;
    TVersionCheckHooks hooks;
    hooks.start_program = [&](int, const std::string &path) {
        started.push_back(path);
        return true;
    };
    // Stands in for the real window: it runs the dialog, checks its finished state, and hands back
    // the signature only when the dialog was accepted.
    hooks.show_download_window = [&](const TUpdateOffer &offer) -> std::optional<std::string> {
        TfrmDownLoadFile window(offer);
        const int result = Run(window);
        EXPECT_EQ(window.lblDesc->text(), "正在下载：Update");
        EXPECT_EQ(window.btnBeginUpdate->text(), "完成");
        EXPECT_TRUE(window.btnBeginUpdate->isEnabled());
        EXPECT_FALSE(window.btnCancel->isEnabled());
        QCoreApplication::processEvents();  // the last progress step
        const int64_t size = int64_t(server_.updater().size());
        EXPECT_EQ(window.lblProgress->text().toStdString(), FormatDownloadProgress(size, size));
        EXPECT_EQ(window.ProgressBar1->value(), size);
        if (result != QDialog::Accepted) return std::nullopt;
        return window.UpdaterSignature();
    };
    // CheckVersion reports false here, even though the updater was downloaded and started through
    // the hook.
    EXPECT_FALSE(CheckVersion(server_.Url("/Version.xml"), hooks));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ReadWholeFile(P("user/cache/Update")), server_.updater());
    EXPECT_EQ(started, std::vector<std::string>{P("user/cache/Update")});
}

// A bad or missing signature gives the signature text, while a missing updater file or an empty
// address gives the failure text. Every case ends with kModalAbort, caches no file and never asks
// for termination.
TEST_F(DownloadWindowTest, FailuresCloseWithAbortAndTheirMessage) {
    struct Case {
        const char *what, *path;
        UpdateTestServer::Sig sig;
        const char *message;
    } const cases[] = {
        {"bad signature", "/Update", UpdateTestServer::Sig::Bad, TfrmDownLoadFile::kBadSignatureText},
        {"no signature", "/Update", UpdateTestServer::Sig::Missing, TfrmDownLoadFile::kBadSignatureText},
        {"no updater", "/nothing", UpdateTestServer::Sig::Good, TfrmDownLoadFile::kFailedText},
        {"no address", "", UpdateTestServer::Sig::Good, TfrmDownLoadFile::kFailedText},
    };
    for (const auto &c : cases) {
        messages_.clear();
        server_.sig = c.sig;
        // An empty path stands for an offer with no update address at all.
        offer_.UpdateURL = *c.path ? server_.Url(c.path) : "";
        TfrmDownLoadFile window(offer_);
        EXPECT_EQ(Run(window), TfrmDownLoadFile::kModalAbort) << c.what;
        EXPECT_EQ(messages_, std::vector<std::string>{c.message}) << c.what;
        EXPECT_FALSE(FileExists(P("user/cache/Update"))) << c.what;
    }
    EXPECT_EQ(terminations_, 0);
}

TEST_F(DownloadWindowTest, CancelEndsTheApplicationAndSavesNothing) {
    offer_.UpdateURL = server_.Url("/stall/Update");  // never completes on its own
    TfrmDownLoadFile window(offer_);
    const int result = Run(window, [&window] {
        // once the transfer shows progress, the user gives up
        auto *poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window] {
            if (window.ProgressBar1->value() > 0) window.btnCancel->click();
        });
        poll->start(10);
    });
    // Cancelling rejects the dialog and asks for termination exactly once, and the partial
    // download is not kept.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(FileExists(P("user/cache/Update")));
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
