/*
 * The update download dialog and the helpers that run it modally. The first show clicks "begin"
 * after a short timer; the click starts one worker thread that runs RunTransfer, which posts
 * widget updates back through OnWindowThread and reports progress through OnWork. When the worker
 * ends, WMDownloadDone either accepts or shows a message and aborts. ShowDownloadWindow turns
 * acceptance into the updater's signature, and CheckVersionWithWindow hands that to CheckVersion.
 * The request_termination, show_message and open_url hooks get defaults in the constructor and can
 * be replaced.
 */
#include "client/hall/DownloadWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/web/WebAddress.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {

TfrmDownLoadFile::TfrmDownLoadFile(TUpdateOffer offer, QWidget *parent)
    : QDialog(parent), offer_(std::move(offer)) {
    setWindowTitle(QStringLiteral("升级程序"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);

    lblList = new QLabel(QStringLiteral("升级列表："), this);
    pnlMain = new QFrame(this);
    pnlMain->setFrameShape(QFrame::StyledPanel);
    lblDesc = new QLabel(pnlMain);
    lblProgress = new QLabel(QStringLiteral("0/0"), pnlMain);
    ProgressBar1 = new QProgressBar(pnlMain);
    ProgressBar1->setTextVisible(false);
    auto *panel = new QVBoxLayout(pnlMain);
    panel->addWidget(lblDesc);
    panel->addWidget(lblProgress);
    panel->addWidget(ProgressBar1);

    // the address stays out of the rich text; the click opens it
    lblDownLoad = new QLabel(QStringLiteral("<a href=\"#\">如果升级失败，请点击下载安装！</a>"), this);
    lblDownLoad->setTextFormat(Qt::RichText);
    lblDownLoad->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The hook is checked because a caller may have cleared it.
    connect(lblDownLoad, &QLabel::linkActivated, this, [this] {
        if (open_url) open_url(offer_.DownLoadURL);
    });

    btnBeginUpdate = new QPushButton(QStringLiteral("开始升级"), this);
    btnCancel = new QPushButton(QStringLiteral("取消升级"), this);
    // Neither button reacts to Enter as the default.
    btnBeginUpdate->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    connect(btnBeginUpdate, &QPushButton::clicked, this, &TfrmDownLoadFile::btnBeginUpdateClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmDownLoadFile::btnCancelClick);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lblDownLoad);
    buttons->addStretch();
    buttons->addWidget(btnBeginUpdate);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblList);
    layout->addWidget(pnlMain);
    layout->addLayout(buttons);
    setFixedSize(440, 190);

    // Cancelling ends the application's event loop with exit code 0.
    request_termination = [] { QCoreApplication::exit(0); };
    show_message = [this](const QString &text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), text, QMessageBox::Ok, this);
        box.exec();
    };
    open_url = [](const std::string &url) { OpenInUserBrowser(url); };
}

TfrmDownLoadFile::~TfrmDownLoadFile() {
    cancelled_ = true;
    // The flag is set before joining so that the worker's transfer stops instead of running on
    // into a freed window.
    if (worker_.joinable()) worker_.join();  // the transfer sees the flag within 50 ms
}

void TfrmDownLoadFile::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Only the first show resets the labels and starts the download; later shows change nothing.
    if (shown_) return;
    shown_ = true;
    cancelled_ = false;
    lblProgress->setText(QStringLiteral("0/0"));
    lblDesc->clear();
    ProgressBar1->reset();
    // The click arrives from the event loop after the show has finished.
    QTimer::singleShot(7, this, [this] { btnBeginUpdate->click(); });
}

void TfrmDownLoadFile::btnBeginUpdateClick() {
    // worker_ stays joinable after its thread ends until the destructor joins it, so a second
    // click never starts another transfer.
    if (worker_.joinable()) return;  // one transfer per window
    btnBeginUpdate->setEnabled(false);
    worker_ = std::thread([this] {
        bool ok = true;
        try {
            RunTransfer();
        } catch (...) {
            ok = false;
        }
        OnWindowThread([this, ok] { WMDownloadDone(ok ? 1 : 0); });
    });
}

void TfrmDownLoadFile::btnCancelClick() {
    // Set first so that a running transfer sees it before the application is asked to quit.
    cancelled_ = true;
    if (request_termination) request_termination();
    reject();
}

// Runs on the worker thread; every widget change is posted through OnWindowThread.
void TfrmDownLoadFile::RunTransfer() {
    success_ = false;
    if (cancelled_) {
        OnWindowThread([this] { reject(); });
        return;
    }
    const QString name = QString::fromStdString(PlatformFileName(offer_.FileName));
    OnWindowThread([this, name] {
        lblProgress->setText(QStringLiteral("0/0"));
        lblDesc->setText(name);
        ProgressBar1->reset();
    });
    // With no update address, success_ stays false and the window reports failure.
    if (!offer_.UpdateURL.empty()) {
        OnWindowThread([this, name] { lblDesc->setText(QStringLiteral("正在下载：") + name); });
        TResumableFetch options;
        options.read_timeout_ms = read_timeout_ms;
        options.cancel = &cancelled_;
        options.on_progress = [this](int64_t expected, int64_t done) { OnWork(expected, done); };
        TUpdaterResult result = DownloadUpdater(offer_, options);
        outcome_ = result.outcome;
        // Only a saved updater keeps its signature; other outcomes still store outcome_ for the
        // message.
        if (result.outcome == TUpdaterOutcome::Saved) {
            signature_ = std::move(result.signature);
            success_ = true;
        }
    }
    // After a cancel the buttons are left alone.
    if (!cancelled_)
        OnWindowThread([this] {
            btnBeginUpdate->setEnabled(true);
            btnBeginUpdate->setText(QStringLiteral("完成"));
            btnCancel->setEnabled(false);
        });
}

// Called from the transfer for each step; the counts are overwritten and only read later on the
// window thread.
void TfrmDownLoadFile::OnWork(int64_t expected, int64_t done) {
    expected_ = expected;
    done_ = done;
    // one queued update at a time: the window shows the latest counts, not every step
    if (!progress_queued_.exchange(true)) OnWindowThread([this] { ShowProgress(); });
}

void TfrmDownLoadFile::ShowProgress() {
    // Cleared first, so a step arriving during this update queues the next one.
    progress_queued_ = false;
    if (cancelled_) {
        reject();
        return;
    }
    const int64_t expected = expected_, done = done_;
    // The bar works in int, so large sizes are clamped: an expected 5,000,000,000 gives a maximum
    // of 2,147,483,647.
    if (expected > 0 && ProgressBar1->maximum() != int(std::min<int64_t>(expected, INT32_MAX)))
        ProgressBar1->setMaximum(int(std::min<int64_t>(expected, INT32_MAX)));
    // An unknown size (zero or negative) leaves both label and bar as they were.
    if (ProgressBar1->maximum() <= 0 || expected <= 0) return;
    lblProgress->setText(QString::fromStdString(FormatDownloadProgress(done, expected)));
    ProgressBar1->setValue(int(std::min<int64_t>(done, INT32_MAX)));
}

void TfrmDownLoadFile::WMDownloadDone(uintptr_t wparam) {
    // A window closed by cancelling ignores the late result.
    if (!isVisible()) return;  // cancelled and closed meanwhile
    // The worker must have finished without throwing and the transfer must have saved the file.
    if (wparam == 1 && success_) {
        accept();
        return;
    }
    if (show_message)
        show_message(
            QString::fromUtf8(outcome_ == TUpdaterOutcome::BadSignature ? kBadSignatureText : kFailedText));
    // Ends exec with neither Accepted nor Rejected, so ShowDownloadWindow returns nullopt.
    done(kModalAbort);
}

std::optional<std::string> ShowDownloadWindow(const TUpdateOffer &offer) {
    // Lives on the stack; leaving this function joins the worker.
    TfrmDownLoadFile window(offer);
    if (window.exec() != QDialog::Accepted) return std::nullopt;
    return window.UpdaterSignature();
}

bool CheckVersionWithWindow(const std::string &url_version) {
    TVersionCheckHooks hooks;
    // Only the window part is supplied here; the other hooks keep their defaults.
    hooks.show_download_window = ShowDownloadWindow;
    return CheckVersion(url_version, hooks);
}

}  // namespace zv
