// The updater download window of the version check: fetches the updater on a worker thread with a
// progress bar, and closes with OK when a verified updater was saved, with Abort when not.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "client/hall/VersionCheck.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zv {

class TfrmDownLoadFile : public QDialog {
    Q_OBJECT

public:
    static constexpr int kModalAbort = 3;               // beside QDialog::Accepted (OK) and Rejected (Cancel)
    static constexpr uint32_t kMsgDownloadDone = 1225;  // worker -> window, wParam 1 or 0
    static constexpr const char *kFailedText = "下载文件失败，请重新进行升级, 或者重新下载安装！";
    static constexpr const char *kBadSignatureText =
        "升级程序的数字签名校验失败，已停止升级，请重新下载安装！";

    explicit TfrmDownLoadFile(TUpdateOffer offer, QWidget *parent = nullptr);
    ~TfrmDownLoadFile() override;

    // Replaceable for tests.
    std::function<void()> request_termination;          // ends the application
    std::function<void(const QString &)> show_message;  // an error message box
    std::function<void(const std::string &)> open_url;  // the manual download page
    int64_t read_timeout_ms = kDownloadReadTimeoutMs;

    // The signature of the saved updater (after closing with OK).
    const std::string &UpdaterSignature() const { return signature_; }

    QLabel *lblList, *lblDesc, *lblProgress, *lblDownLoad;
    QFrame *pnlMain;
    QProgressBar *ProgressBar1;
    QPushButton *btnBeginUpdate, *btnCancel;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void btnBeginUpdateClick();
    void btnCancelClick();
    void RunTransfer();  // worker thread
    void WMDownloadDone(uintptr_t wparam);
    void OnWork(int64_t expected, int64_t done);  // worker thread
    void ShowProgress();
    template <class F>
    void OnWindowThread(F &&f) {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }

    TUpdateOffer offer_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> success_{false};
    TUpdaterOutcome outcome_ = TUpdaterOutcome::Failed;
    std::string signature_;
    std::thread worker_;
    std::atomic<int64_t> expected_{0}, done_{0};
    std::atomic<bool> progress_queued_{false};
    bool shown_ = false;
};

// The version check's download window: modal; the updater's signature when it closed with OK.
std::optional<std::string> ShowDownloadWindow(const TUpdateOffer &offer);

// The start-up's version check with this window; false when the client is outdated.
bool CheckVersionWithWindow(const std::string &url_version);

}  // namespace zv
