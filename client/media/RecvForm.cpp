/*
 * Builds the window that shows one remote user's video and sound in a room slot, together with its
 * enlarged copy and the snapshot dialog. TRecvForm drives a core object that renders into a native
 * panel handle. StartRecv hands the core the docked panel or the zoom panel, ToZoom and FromZoom
 * move rendering between them, and resize events pass on the new area. SetRecvUser starts
 * receiving for a named user and resets the slot for an empty name. SetSizeMode switches between
 * docked, enlarged and floating sizes, and outside actions leave through Post.
 */
#include "client/media/RecvForm.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "client/foundation/DataFiles.h"
#include "client/media/VideoPanel.h"
#include "platform/Files.h"
#include "platform/MessageQueue.h"
#include "platform/Paths.h"

namespace zv {
namespace {

constexpr int kTopHeight = 22, kBottomHeight = 24;
// where the delay mark stands before any delay is known
constexpr int kDelayIdleLeft = 25;

}  // namespace

// ---- zoom window

QSize TfmfRecvZoom::LevelSize(int level) {
    // Nine zoom sizes, all 4:3. Level 3, where the window starts, is 360 by 270.
    static const QSize kSizes[] = {{224, 168}, {300, 225}, {320, 240}, {360, 270}, {432, 324},
                                   {528, 396}, {600, 450}, {720, 540}, {840, 630}};
    // Out-of-range levels clamp, so -1 gives 224 by 168 and 12 gives 840 by 630.
    return kSizes[std::clamp(level, 0, 8)];
}

TfmfRecvZoom::TfmfRecvZoom(MessageQueue &queue)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint) {
    setObjectName("TfmfRecvZoom");
    setAccessibleName("放大视频");
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    pnlTop->setFixedHeight(kTopHeight);
    pnlTop->installEventFilter(this);
    auto *top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(2, 0, 2, 0);
    btnZoomOut = MediaButton(pnlTop, "btnZoomOut", "-", "缩小");
    btnZoom = MediaButton(pnlTop, "btnZoom", "+", "放大");
    btnClose = MediaButton(pnlTop, "btnClose", "×", "关闭");
    top->addStretch(1);
    top->addWidget(btnZoomOut);
    top->addWidget(btnZoom);
    top->addWidget(btnClose);
    pnlCenter = new TVideoPanel(queue, this);
    pnlCenter->setObjectName("pnlCenter");
    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(8);
    pnlBottom->installEventFilter(this);
    root->addWidget(pnlTop);
    root->addWidget(pnlCenter, 1);
    root->addWidget(pnlBottom);
    connect(btnZoom, &QPushButton::clicked, this, [this] { SetLevel(level_ + 1); });
    connect(btnZoomOut, &QPushButton::clicked, this, [this] { SetLevel(level_ - 1); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        if (OnReturn) OnReturn();
    });
    // Runs before any owner can assign OnResized, so this first size is not reported.
    SetLevel(3);
}

void TfmfRecvZoom::SetLevel(int level) {
    level_ = std::clamp(level, 0, 8);
    const QSize area = LevelSize(level_);
    // The window adds the 22-pixel top bar and the 8-pixel bottom strip to the picture, so level 3
    // gives a window of 360 by 300.
    setFixedSize(area.width(), area.height() + kTopHeight + 8);
    pnlCenter->setFixedSize(area);
    if (OnResized) OnResized(area.width(), area.height());
}

bool TfmfRecvZoom::eventFilter(QObject *watched, QEvent *e) {
    // Only the two bars drag the window; the centre panel does not.
    if (watched == pnlTop || watched == pnlBottom) DragByEvent(this, e, grab_);
    return QWidget::eventFilter(watched, e);
}

// ---- snapshot dialog

TfmSnapshot::TfmSnapshot() {
    setObjectName("TfmSnapshot");
    setWindowTitle("拍照");
    auto *root = new QVBoxLayout(this);
    lblText = new QLabel("拍照成功（点击浏览，浏览照片）", this);
    lblText->setObjectName("lblText");
    root->addWidget(lblText);
    auto *row = new QHBoxLayout;
    btnFolder = new QPushButton("照片目录", this);
    btnFolder->setObjectName("btnFolder");
    btnView = new QPushButton("浏览", this);
    btnView->setObjectName("btnView");
    btnCancel = new QPushButton("取消", this);
    btnCancel->setObjectName("btnCancel");
    row->addWidget(btnFolder);
    row->addWidget(btnView);
    row->addWidget(btnCancel);
    root->addLayout(row);
    // the user's own file manager and picture viewer show the folder and the picture
    connect(btnFolder, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder_));
        accept();
    });
    connect(btnView, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file_));
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmSnapshot::Show(const QString &folder, const QString &file) {
    folder_ = folder;
    file_ = file;
    exec();
}

// ---- receive window

QSize TRecvForm::ModeSize(int mode) {
    // Example sizes: -1 is 190 by 174, 0 and 1 are 232 by 208, 2 is 486 by 382, and 3 is 726 by
    // 562. Any mode above 3 is treated as 3, and any value below -1 falls to default and is
    // treated as 2.
    switch (mode) {
        case -1: return {190, 174};
        case 0:
        case 1: return {232, 208};
        default: {
            const int k = std::clamp(mode, 2, 3);
            return {240 * k + 6, 180 * k + 22};
        }
    }
}

int TRecvForm::DelayOffset(int64_t ms) {
    // Negative delays, and delays of 1000 ms or more, return -1, so the mark stays where it is.
    if (ms < 0 || ms >= 1000) return -1;
    // The mark moves left as the delay grows: 50 ms gives 25, 150 gives 20, 400 gives 15, and 800
    // gives 10.
    return ms < 100 ? 25 : ms < 300 ? 20 : ms < 600 ? 15 : 10;
}

TRecvForm::TRecvForm(MessageQueue &queue, QWidget *dock, int brand)
    : QWidget(dock), core_(ProgramPath("Quorra.dll")), dock_(dock) {
    setObjectName("TRecvForm");
    setAccessibleName("接收视频");
    setAutoFillBackground(true);
    const std::string dir = ProgramDir();
    // Picks the picture set: brand 0 uses set 1, brands 2, 3 and 5 use their own number, and every
    // other brand uses set 4.
    const int n = brand == 0 ? 1 : (brand == 2 || brand == 3 || brand == 5) ? brand : 4;

    imgBack = new QLabel(this);
    imgBack->setObjectName("imgBack");
    imgBack->setScaledContents(true);
    imgBack->setPixmap(
        QPixmap(QString::fromStdString(dir + "Common/AV_RecBack" + std::to_string(n) + ".bmp")));
    imgBack->installEventFilter(this);
    pnlVideo = new TVideoPanel(queue, this);
    pnlVideo->setObjectName("pnlVideo");
    pnlVideo->setAccessibleName("视频画面");
    pnlVideo->installEventFilter(this);
    imgGift = new QLabel(this);
    imgGift->setObjectName("imgGift");
    imgGift->setAlignment(Qt::AlignCenter);
    loading_ = std::make_unique<QMovie>(
        QString::fromStdString(dir + "Common/loadvideo" + std::to_string(n) + ".gif"));
    imgGift->setMovie(loading_.get());
    imgGift->hide();
    pnlMeter = new TLevelMeter(this, QImage(QString::fromStdString(dir + "Images/Audio.bmp")));

    auto *top = MediaBar(pnlTop, this, "pnlTop", true);
    btnSnapShot = MediaButton(pnlTop, "btnSnapShot", "拍照", "拍照");
    btnZoomOut = MediaButton(pnlTop, "btnZoomOut", "-", "缩小");
    bttnZoom = MediaButton(pnlTop, "bttnZoom", "+", "放大");
    top->addWidget(btnSnapShot);
    top->addStretch(1);
    top->addWidget(btnZoomOut);
    top->addWidget(bttnZoom);
    pnlTop->hide();

    auto *bottom = MediaBar(pnlBottom, this, "pnlBottom", false);
    imgHead = new QLabel(pnlBottom);
    imgHead->setObjectName("imgHead");
    imgHead->hide();
    imgUserGroup = new QLabel(pnlBottom);
    imgUserGroup->setObjectName("imgUserGroup");
    imgUserGroup->setFixedSize(16, 16);
    imgUserGroup->hide();  // shown with a member's group picture, as an emptied slot hides it again
    lblUserName = new QLabel(pnlBottom);
    lblUserName->setObjectName("lblUserName");
    lblUserName->setCursor(Qt::PointingHandCursor);
    lblUserName->installEventFilter(this);
    imgDelay = new QLabel(pnlBottom);
    imgDelay->setObjectName("imgDelay");
    imgDelay->setFixedSize(36, 12);
    imgDelay->setStyleSheet("background:#cfd8dc");
    imgDelayTemp = new QLabel(imgDelay);
    imgDelayTemp->setObjectName("imgDelayTemp");
    // A left edge of 25 plus a width of 11 puts the mark against the right end of the 36-pixel
    // track.
    imgDelayTemp->setGeometry(kDelayIdleLeft, 0, 11, 12);
    imgDelayTemp->setStyleSheet("background:#4caf50");
    pbVideoBtn = MediaSwitch(pnlBottom, "pbVideoBtn", "视频开关");
    pbAudioBtn = MediaSwitch(pnlBottom, "pbAudioBtn", "声音开关");
    const QImage strip(QString::fromStdString(dir + "Images/imglstAVRecv.bmp"));
    SetSwitchPictures(pbVideoBtn, strip, 0, 1);
    SetSwitchPictures(pbAudioBtn, strip, 2, 3);
    btnGift = MediaButton(pnlBottom, "btnGift", "0", "今日彩条数:0");
    btnPopu = MediaButton(pnlBottom, "btnPopu", "▾", "用户菜单");
    bttnClose = MediaButton(pnlBottom, "bttnClose", "×", "停止接收音视频");
    bottom->addWidget(imgHead);
    bottom->addWidget(imgUserGroup);
    bottom->addWidget(lblUserName, 1);
    bottom->addWidget(imgDelay);
    bottom->addWidget(btnGift);
    bottom->addWidget(btnPopu);
    bottom->addWidget(pbVideoBtn);
    bottom->addWidget(pbAudioBtn);
    bottom->addWidget(bttnClose);
    btnGift->setEnabled(false);
    btnPopu->setEnabled(false);

    pbVideoBtn->setChecked(true);
    {
        TClientSettings settings(UserPath(UserFolder::Config, "Setting\\ClientSetting.ini"));
        pic_folder_ = settings.Video().PicSavePat;
    }

    zoom_ = std::make_unique<TfmfRecvZoom>(queue);
    zoom_->OnReturn = [this] { FromZoom(); };
    zoom_->OnResized = [this](int w, int h) {
        // While zoomed, only the zoom window's size reaches the core; otherwise resizeEvent feeds
        // it the docked size.
        if (in_zoom_) core_.ResizeVideo(w, h);
    };

    QPointer<TRecvForm> self(this);
    // The core may call this from another thread, so the work is queued to the form's thread and
    // the QPointer is checked there. A destroyed form is therefore not touched. The work hides the
    // loading animation and raises the video above the background unless the form is zoomed.
    core_.OnFirstPicture = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self) return;
                self->imgGift->hide();
                self->loading_->stop();
                if (!self->in_zoom_) self->pnlVideo->raise();
                self->pnlMeter->raise();
                self->pnlTop->raise();
            },
            Qt::QueuedConnection);
    };

    connect(pbVideoBtn, &QToolButton::toggled, this, [this](bool on) { VideoSwitched(on); });
    connect(pbAudioBtn, &QToolButton::toggled, this, [this](bool on) { AudioSwitched(on); });
    // clicked fires only for the user's own clicks, not for setChecked, so this records what the
    // user chose. SetMicMedia turns sound back on only when this flag is true.
    connect(pbAudioBtn, &QToolButton::clicked, this, [this](bool on) { user_wants_audio_ = on; });
    connect(bttnClose, &QPushButton::clicked, this, [this] { CloseClicked(); });
    connect(bttnZoom, &QPushButton::clicked, this, [this] { ZoomIn(); });
    connect(btnZoomOut, &QPushButton::clicked, this, [this] { ZoomOut(); });
    connect(btnSnapShot, &QPushButton::clicked, this, [this] { Snapshot(); });
    connect(btnGift, &QPushButton::clicked, this, [this] {
        const std::string error =
            OnCheer ? OnCheer(user_id_, QRandomGenerator::global()->bounded(1, 10)) : "";
        Post(kMsgCheered);
        if (!error.empty() && OnChatLine) OnChatLine("发送喝彩失败，原因：" + error);
    });
    connect(btnPopu, &QPushButton::clicked, this, [this] {
        if (OnPopupMenu) OnPopupMenu(user_id_, slot_);
    });
    tmrAudio.setInterval(kLevelMs);
    connect(&tmrAudio, &QTimer::timeout, this, [this] {
        // Each tick keeps the background on top when the picture is off or zoomed away, then pulls
        // the latest ten levels into the meter.
        if (!pbVideoBtn->isChecked() || in_zoom_) ShowBack();
        pnlMeter->SetLevels(core_.TakeLevels());
    });
    tmrTest.setInterval(200);
    connect(&tmrTest, &QTimer::timeout, this, [this] {
        // Polls every 200 ms and hides the top bar once the pointer is outside the whole form,
        // then stops until the next Enter on the video.
        if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
            pnlTop->hide();
            tmrTest.stop();
        }
    });
    ShowBack();
}

TRecvForm::~TRecvForm() {
    // The callbacks are cleared first, so neither the owner nor the core can call back into the
    // form while its members are destroyed.
    OnCheer = nullptr;
    OnChatLine = nullptr;
    OnPopupMenu = nullptr;
    core_.OnFirstPicture = nullptr;
    tmrAudio.stop();
    tmrTest.stop();
}

void TRecvForm::SetBlock(const TReceiveBlock &block, uint8_t net_select) {
    core_.SetBlock(block, net_select);
    // a slot window is switched off, not closed
    bttnClose->setVisible((block.WindowKind & 0xFF) > 1);
}

void TRecvForm::SetRecvUser(uint32_t user_id, int group, int gift_count, int mic_time_ms,
                            const std::string &name) {
    // A repeated call for the same user is ignored entirely, even if the name or gift count has
    // changed.
    if (user_id == user_id_) return;
    user_id_ = user_id;
    // An empty name means an emptied slot. Its mic time is treated as 0, which clears the hint.
    SetMicTime(name.empty() ? 0 : mic_time_ms);
    name_ = name;
    group_ = group;
    if (!name.empty()) {
        core_.SetIgnoreData(false);
        const std::string picture = ProgramDir() + "Images/UserGroup/" + std::to_string(group) + ".gif";
        // The group picture changes only when a file for that group exists; otherwise the label is
        // left as it was.
        if (FileExists(picture)) {
            imgUserGroup->setPixmap(QPixmap(QString::fromStdString(picture)));
            imgUserGroup->show();
        }
        btnGift->setEnabled(true);
        btnPopu->setEnabled(true);
        StartRecv();
    } else {
        core_.SetIgnoreData(true);
        tmrTest.stop();
        tmrAudio.stop();
        if (core_.Receiving()) StopRecv();
        btnGift->setEnabled(false);
        btnPopu->setEnabled(false);
        imgHead->hide();
        imgUserGroup->hide();
        ShowBack();
        // an emptied slot looks like one never used: both switches usable, the picture on, the sound
        // off, no delay of the one who left
        {
            // Signals are blocked so the toggled handlers do not run; the core is set directly
            // below instead.
            const QSignalBlocker video(pbVideoBtn), audio(pbAudioBtn);
            pbVideoBtn->setChecked(true);
            pbAudioBtn->setChecked(false);
        }
        pbVideoBtn->setEnabled(true);
        pbAudioBtn->setEnabled(true);
        core_.SetVideoOn(true);
        core_.SetAudioOn(false);
        pnlMeter->SetLevels({});
        imgDelay->setToolTip(QString());
        imgDelayTemp->move(kDelayIdleLeft, 0);
    }
    SetGiftCount(gift_count);
    // Same rule as SetBlock: the close button shows only when the low byte of WindowKind is above
    // 1, for example 2 or 3.
    bttnClose->setVisible((core_.Block().WindowKind & 0xFF) > 1);
}

void TRecvForm::StartRecv() {
    // The render target follows in_zoom_, so a user who arrives while the form is zoomed renders
    // straight into the zoom window.
    core_.SetVideoWindow(in_zoom_ ? zoom_->pnlCenter->Handle() : pnlVideo->Handle(),
                         in_zoom_ ? zoom_->pnlCenter->width() : pnlVideo->width(),
                         in_zoom_ ? zoom_->pnlCenter->height() : pnlVideo->height());
    core_.StartRecv();
    lblUserName->setText(QString::fromStdString(name_));
    {
        // The box is checked without signals and the core is switched on explicitly, so
        // VideoSwitched does not also raise panels here.
        const QSignalBlocker block(pbVideoBtn);
        pbVideoBtn->setChecked(true);
    }
    core_.SetVideoOn(true);
    if (!name_.empty()) {
        imgGift->show();
        imgGift->raise();
        loading_->start();
    }
    zoom_->setWindowTitle(QString::fromStdString(name_) + "(" + QString::number(user_id_) + ")");
    // The tip differs by layout: a floating window closes, while a docked one stops receiving.
    bttnClose->setToolTip(Floating() ? "关闭接收窗口" : "停止接收音视频");
}

void TRecvForm::StopRecv() {
    tmrAudio.stop();
    core_.StopRecv();
    imgGift->hide();
    loading_->stop();
    lblUserName->clear();
    pnlVideo->ClearPicture();
    ShowBack();
}

// Stacks the background, animation, meter and top bar above the video panel, which hides the
// picture without stopping it.
void TRecvForm::ShowBack() {
    imgBack->raise();
    imgGift->raise();
    pnlMeter->raise();
    pnlTop->raise();
}

void TRecvForm::VideoSwitched(bool on) {
    core_.SetVideoOn(on);
    if (on) {
        if (!in_zoom_) pnlVideo->raise();
    } else {
        pnlVideo->ClearPicture();
        ShowBack();
    }
    pnlMeter->raise();
}

void TRecvForm::AudioSwitched(bool on) {
    core_.SetAudioOn(on);
    if (on)
        tmrAudio.start();
    else
        tmrAudio.stop();
    // Cleared when sound goes off, so the meter does not freeze on its last levels.
    if (!on) pnlMeter->SetLevels({});
}

void TRecvForm::SetMicMedia(bool video, bool audio) {
    if (video) {
        if (!pbVideoBtn->isChecked()) pbVideoBtn->setChecked(true);
    } else {
        // When the switch was on, unchecking fires toggled, so the core stops video and the panel
        // clears. The switch is then disabled.
        pbVideoBtn->setChecked(false);
    }
    pbVideoBtn->setEnabled(video);
    if (audio) {
        // Sound comes back only if the user's last own click switched it on.
        if (!pbAudioBtn->isChecked() && user_wants_audio_) pbAudioBtn->setChecked(true);
    } else {
        pbAudioBtn->setChecked(false);
    }
    pbAudioBtn->setEnabled(audio);
}

void TRecvForm::SetDelay(int64_t ms) {
    imgDelay->setToolTip("网络延迟:" + QString::number(ms) + "ms");
    if (const int offset = DelayOffset(ms); offset >= 0) imgDelayTemp->move(offset, 0);
}

void TRecvForm::SetMicTime(int64_t ms) {
    mic_time_ms_ = std::max<int64_t>(0, ms);
    lblUserName->setToolTip(MicTimeHint(mic_time_ms_));
}

void TRecvForm::SetGiftCount(int count) {
    btnGift->setText(QString::number(count));
    btnGift->setToolTip("今日彩条数:" + btnGift->text());
    btnGift->setAccessibleName(btnGift->toolTip());  // a screen reader reads the count too
}

void TRecvForm::CloseClicked() {
    // Floating: kind 2 only hides the window, and other kinds ask the room to close this receiver.
    // Docked but enlarged: the form returns to slot size. Docked at slot size: both switches go
    // off, which stops video and sound through toggled.
    if (Floating()) {
        if ((core_.Block().WindowKind & 0xFF) == 2)
            hide();
        else
            Post(kMsgCloseReceiver, user_id_);
        return;
    }
    if (mode_ > 0) {
        SetSizeMode(0);
        return;
    }
    pbVideoBtn->setChecked(false);
    pbAudioBtn->setChecked(false);
}

void TRecvForm::SetSizeMode(int mode) {
    // A floating window has no slot size, so mode 0 becomes 1.
    if (Floating() && mode == 0) mode = 1;
    mode_ = mode;
    const QSize size = ModeSize(mode);
    if (mode == 0) {
        if (dock_ && parentWidget() != dock_) setParent(dock_);
        // Slots stack down the dock at their mode-0 height plus 2, so slot 2 sits at y 2 × 210 + 1
        // = 421.
        move(2, std::max(slot_, 0) * (size.height() + 2) + 1);
        show();
    } else if (!Floating()) {
        if (dock_ && dock_->window() && parentWidget() != dock_->window()) {
            setParent(dock_->window());
            show();
        }
        // Enlarged docked windows move onto the dock's top-level window at x 226. Slot 3 in mode 2
        // sits at y 585, mode -1 adds 50 instead of 45, and slot 0 keeps its y.
        move(226, slot_ > 0 ? slot_ * 180 + (mode == -1 ? 50 : 45) : y());
        raise();
    } else if (parentWidget()) {
        setParent(nullptr, Qt::Window);
        setWindowTitle(QString::fromStdString(name_));
        show();
    }
    resize(size);
}

void TRecvForm::ZoomIn() {
    if (Floating()) {
        // Enlarging a floating window needs the low byte of WindowKind above 1 and stops at mode
        // 3: -1 and 0 go to 1, 1 goes to 2, and 2 goes to 3.
        if ((core_.Block().WindowKind & 0xFF) > 1 && mode_ < 3) SetSizeMode(std::max(mode_, 0) + 1);
        return;
    }
    // Docked forms never grow in place; instead they open the separate zoom window.
    if (!in_zoom_) ToZoom();
}

void TRecvForm::ZoomOut() {
    if (!Floating() || mode_ <= -1) return;
    // Shrinking a floating window skips 0: 3 goes to 2, 2 to 1, 1 to -1, and -1 stays.
    SetSizeMode(mode_ == 1 ? -1 : mode_ - 1);
}

void TRecvForm::ToZoom() {
    zoom_->show();
    // Rendering moves to the zoom panel at its current size, and the docked form then shows its
    // background.
    const QSize area = zoom_->pnlCenter->size();
    core_.MoveVideo(zoom_->pnlCenter->Handle(), area.width(), area.height());
    in_zoom_ = true;
    ShowBack();
}

void TRecvForm::FromZoom() {
    // Cleared first, so zoom resize notifications no longer reach the core.
    in_zoom_ = false;
    core_.MoveVideo(pnlVideo->Handle(), pnlVideo->width(), pnlVideo->height());
    zoom_->pnlCenter->ClearPicture();
    zoom_->hide();
    if (pbVideoBtn->isChecked() && core_.Receiving()) pnlVideo->raise();
    pnlMeter->raise();
}

void TRecvForm::Snapshot() {
    // An empty setting falls back to a snapshot folder under the user's data folder. A trailing
    // slash is added when missing.
    std::string folder = pic_folder_.empty() ? UserDir(UserFolder::Data) + "snapshot/" : pic_folder_;
    if (folder.back() != '/') folder += '/';
    MakeFolders(folder);
    const std::string file =
        folder + QDateTime::currentDateTime().toString("yyyyMMddhhmmss").toStdString() + ".bmp";
    core_.Snapshot(file);
    // Created on first use and kept for the process; every snapshot reuses it as a modal dialog.
    static TfmSnapshot *dialog = new TfmSnapshot;  // one for the process
    dialog->Show(QString::fromStdString(folder), QString::fromStdString(file));
}

void TRecvForm::resizeEvent(QResizeEvent *) {
    // Example: a 232 by 208 form gives a 232 by 184 video area, shared by the background, video,
    // animation and meter.
    const QRect video(0, 0, width(), height() - kBottomHeight);
    imgBack->setGeometry(video);
    pnlVideo->setGeometry(video);
    imgGift->setGeometry(video);
    pnlMeter->setGeometry(video);
    pnlTop->setGeometry(0, 0, width(), kTopHeight);
    pnlBottom->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
    // While zoomed, the core renders into the zoom window, so the docked size is not passed on.
    if (!in_zoom_) core_.ResizeVideo(video.width(), video.height());
}

bool TRecvForm::eventFilter(QObject *watched, QEvent *e) {
    if (watched == lblUserName && e->type() == QEvent::MouseButtonPress) {
        const auto *m = static_cast<QMouseEvent *>(e);
        // The right button posts the name-menu message and any other button posts the click
        // message, each with the user and this form. Returning true keeps the label from handling
        // the press.
        Post(m->button() == Qt::RightButton ? kMsgNameMenu : kMsgNameClick, user_id_,
             reinterpret_cast<intptr_t>(this));
        return true;
    }
    // Entering the video shows the top bar only while receiving, and starts the poll that later
    // hides it.
    if (watched == pnlVideo && e->type() == QEvent::Enter && core_.Receiving()) {
        pnlTop->show();
        pnlTop->raise();
        tmrTest.start();
    }
    // Only modes 1 to 3 can be dragged; slot size and mode -1 stay where SetSizeMode put them.
    if (mode_ > 0 && (watched == pnlVideo || watched == imgBack || watched == pnlBottom || watched == pnlTop))
        DragByEvent(this, e, grab_);
    return QWidget::eventFilter(watched, e);
}

void TRecvForm::Post(uint32_t msg, uintptr_t w, intptr_t l) {
    // Without a room window the message is dropped.
    if (room_) PostMessage(room_, msg, w, l);
}

}  // namespace zv
