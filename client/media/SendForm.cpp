/*
 * Builds the publishing window around a TSendCore: a background picture, the video panel the core
 * previews into, a level meter on top, a zoom bar that appears while the pointer is over the
 * picture, and a bottom bar with the name, gift count, video and audio switches and close button.
 * The switches and timers forward to the core and post room messages through Post, which does
 * nothing until SetRoomWindow. Capture events arrive on the core's thread and are re-posted to the
 * panel's thread before they touch widgets. Zoom levels 2..8 lift the window out of the dock into
 * the dock's top-level window, and level 1 puts it back at the docked position.
 */
#include "client/media/SendForm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QWindow>

#include "client/features/MessageDialogs.h"
#include "client/foundation/DataFiles.h"
#include "client/media/VideoPanel.h"
#include "platform/Files.h"
#include "platform/MessageQueue.h"
#include "platform/Paths.h"

namespace zv {
namespace {

constexpr int kBarHeight = 24;

// Brand indexes 0 and 2..5 have a picture under the program directory; 1 and any other value give
// an empty path, and the constructor then sets no pixmap.
QString BackPicture(int brand) {
    switch (brand) {
        case 0: return "Common/AV_RecBack1.bmp";
        case 2: return "Common/AV_RecBack2.bmp";
        case 3: return "Common/AV_RecBack3.bmp";
        case 4: return "Common/AV_RecBack4.bmp";
        case 5: return "Common/AV_RecBack5.bmp";
        default: return {};
    }
}

}  // namespace

// Out-of-range levels are clamped, so 12 gives 840x630 and -1 gives 230x180.
QSize TSendForm::ZoomSize(int level) {
    static const QSize kSizes[] = {{230, 180}, {300, 225}, {320, 240}, {360, 270}, {432, 324},
                                   {528, 396}, {600, 450}, {720, 540}, {840, 630}};
    return kSizes[std::clamp(level, 0, 8)];
}

TSendForm::TSendForm(MessageQueue &queue, QWidget *dock, int brand)
    : QWidget(dock), core_(ProgramPath("Quorra.dll")), dock_(dock) {
    setObjectName("TSendForm");
    setWindowTitle("发送单元");
    setAccessibleName("发送单元");
    setAutoFillBackground(true);

    imgBack = new QLabel(this);
    imgBack->setObjectName("imgBack");
    imgBack->setScaledContents(true);
    const QString back = BackPicture(brand);
    if (!back.isEmpty()) imgBack->setPixmap(QPixmap(QString::fromStdString(ProgramDir()) + back));
    pnlVedio = new TVideoPanel(queue, this);
    pnlVedio->setObjectName("pnlVedio");
    pnlVedio->setAccessibleName("视频画面");
    // The video panel's enter and leave events show and hide the zoom bar; the panel, the
    // background and the name label all feed window dragging while enlarged.
    pnlVedio->installEventFilter(this);
    imgBack->installEventFilter(this);

    QImage bar(QString::fromStdString(ProgramDir() + "Images/Audio.bmp"));
    pnlMeter = new TLevelMeter(this, bar);

    auto *top = MediaBar(pnlTop, this, "pnlTop", true);
    bttnZoom = MediaButton(pnlTop, "bttnZoom", "+", "放大");
    bttnZoomOut = MediaButton(pnlTop, "bttnZoomOut", "-", "缩小");
    top->addStretch(1);
    top->addWidget(bttnZoomOut);
    top->addWidget(bttnZoom);
    // Hidden until the pointer enters the video panel (see eventFilter).
    pnlTop->hide();

    auto *bottom = MediaBar(pnlBottom, this, "pnlBottom", false);
    imgUserGroup = new QLabel(pnlBottom);
    imgUserGroup->setObjectName("imgUserGroup");
    imgUserGroup->setFixedSize(16, 16);
    lblUserName = new QLabel(pnlBottom);
    lblUserName->setObjectName("lblUserName");
    lblUserName->installEventFilter(this);
    pbVideo = MediaSwitch(pnlBottom, "pbVideo", "视频开关");
    pbAudio = MediaSwitch(pnlBottom, "pbAudio", "声音开关");
    const QImage strip(QString::fromStdString(ProgramDir() + "Images/imglstAVSend.bmp"));
    SetSwitchPictures(pbVideo, strip, 0, 1);
    SetSwitchPictures(pbAudio, strip, 2, 3);
    btnGift = MediaButton(pnlBottom, "btnGift", "0", "今日彩条数:0");
    bttnClose = MediaButton(pnlBottom, "bttnClose", "×", "下麦");
    bottom->addWidget(imgUserGroup);
    bottom->addWidget(lblUserName, 1);
    bottom->addWidget(btnGift);
    bottom->addWidget(pbVideo);
    bottom->addWidget(pbAudio);
    bottom->addWidget(bttnClose);

    // These run before the toggled handlers are connected, so they set the buttons without calling
    // the core or OnToggle.
    pbVideo->setChecked(true);
    pbAudio->setChecked(false);

    // Called by the core at every video start, so each start sees the current settings file.
    core_.ReadSettings = [] {
        TClientSettings settings(UserPath(UserFolder::Config, "Setting\\ClientSetting.ini"));
        const TVideoSetting v = settings.Video();
        settings.SetVideo(v);  // the rate and frame values are written back
        return TSendCore::TVideoSettings{v.VideoDevIndex, v.VideoFrameNS};
    };
    core_.OnDialog = [this](const std::string &text) {
        ShowInfoBox(this, "系统提示", QString::fromStdString(text), QString::fromStdString(ProgramDir()),
                    "确定", ikInfo);
    };
    // a camera lost while on the mic is told, not left sending nothing; the panel lives as long as the
    // window, so the call is dropped once the window is gone
    core_.OnCaptureEvent = [this](int32_t code) {
        // The background is raised only on loss, and the panel comes back only if the video switch
        // is still on.
        PostCall(pnlVedio->Handle(), [this, code] {
            if (code == kCaptureVideoLost) imgBack->raise();
            if (code == kCaptureVideoBack && pbVideo->isChecked()) pnlVedio->raise();
            core_.HandleCaptureEvent(code);
        });
    };

    // The meter is raised last so it stays above whichever of panel or background is now on top.
    connect(pbVideo, &QToolButton::toggled, this, [this](bool on) {
        core_.SetVideoOn(on);
        if (!on) {
            pnlVedio->ClearPicture();
            imgBack->raise();
        } else {
            pnlVedio->raise();
        }
        pnlMeter->raise();
        if (OnToggle) OnToggle(user_id_, on, pbAudio->isChecked());
    });
    // The meter is polled every kLevelMs (100 ms) only while sound is on; turning it off clears
    // the bars.
    connect(pbAudio, &QToolButton::toggled, this, [this](bool on) {
        core_.SetAudioOn(on);
        if (on) {
            tmrAudio.start();
        } else {
            tmrAudio.stop();
            pnlMeter->SetLevels({});
        }
        if (OnToggle) OnToggle(user_id_, pbVideo->isChecked(), on);
    });
    connect(bttnClose, &QPushButton::clicked, this, [this] { Post(kMsgClose); });
    connect(bttnZoom, &QPushButton::clicked, this, [this] { ZoomIn(); });
    connect(bttnZoomOut, &QPushButton::clicked, this, [this] { ZoomOut(); });
    tmrAudio.setInterval(kLevelMs);
    connect(&tmrAudio, &QTimer::timeout, this, [this] { pnlMeter->SetLevels(core_.Levels()); });
    tmrSendDelay.setInterval(kReportMs);
    // While sending, the room gets a link report every kReportMs (5000 ms).
    connect(&tmrSendDelay, &QTimer::timeout, this, [this] { Post(kMsgLinkReport); });
    // zoom_ starts at 0, which is sized like level 1: 230x180 video, so a 232x204 window.
    ApplyZoom();
    hide();
}

// The timers are stopped first so that no timeout reads the core after it stops.
TSendForm::~TSendForm() {
    tmrAudio.stop();
    tmrSendDelay.stop();
    core_.StopSend();
}

void TSendForm::SetUser(uint32_t user_id, int group) {
    user_id_ = user_id;
    const std::string picture = ProgramDir() + "Images/UserGroup/" + std::to_string(group) + ".gif";
    // A missing group picture leaves whatever pixmap the label already had.
    if (FileExists(picture)) imgUserGroup->setPixmap(QPixmap(QString::fromStdString(picture)));
}

// Zoom is reset and the window shown before its size is read, so the core previews into the docked
// size.
void TSendForm::StartSend(uint8_t net_select) {
    zoom_ = 1;
    ApplyZoom();
    show();
    const QSize area = pnlVedio->size();
    core_.SetPreviewWindow(pnlVedio->Handle(), area.width(), area.height());
    // If the audio switch was on, unchecking it runs its handler, which stops the meter timer and
    // clears the bars.
    pbAudio->setChecked(false);
    core_.StartSend(SendParam(), net_select);
    lblUserName->setText(QString::fromStdString(SendParam().LabelText));
    pnlVedio->raise();
    pnlMeter->raise();
    tmrSendDelay.start();
}

void TSendForm::RenewKey(uint32_t key) {
    // Written into the shared record, so later starts and reconnections use the new key too.
    SendParam().PublishKey = key;
    core_.RenewKey(SendParam());
}

void TSendForm::StopSend() {
    tmrAudio.stop();
    core_.StopSend();
    pnlMeter->SetLevels({});
    pnlVedio->ClearPicture();
    imgBack->raise();
    pnlMeter->raise();
    tmrSendDelay.stop();
    // Only a zoomed window is resized back, which also returns it to the dock.
    if (zoom_ != 1) {
        zoom_ = 1;
        ApplyZoom();
    }
}

void TSendForm::SetMicTime(int64_t ms) {
    // Negative times are stored as 0.
    mic_time_ms_ = std::max<int64_t>(0, ms);
    lblUserName->setToolTip(MicTimeHint(mic_time_ms_));
}

void TSendForm::SetGiftCount(int count) {
    btnGift->setText(QString::number(count));
    btnGift->setToolTip("今日彩条数:" + btnGift->text());
    btnGift->setAccessibleName(btnGift->toolTip());  // a screen reader reads the count too
}

void TSendForm::ZoomIn() {
    if (zoom_ >= 8) return;
    ++zoom_;
    ApplyZoom();
}

void TSendForm::ZoomOut() {
    if (zoom_ <= 1) return;
    zoom_ = zoom_ == 2 ? 1 : zoom_ - 1;
    ApplyZoom();
}

void TSendForm::ApplyZoom() {
    // level 1 shows the docked size; from 2 up the window leaves its slot
    const QSize area = ZoomSize(zoom_ <= 1 ? 0 : zoom_);
    // Reparenting happens once, when the window still sits in the dock; its docked position is
    // mapped into top-level coordinates so the enlarged window opens where the docked one was.
    if (zoom_ >= 2 && parentWidget() == dock_ && dock_ && dock_->window()) {
        setParent(dock_->window());
        move(dock_->mapTo(dock_->window(), docked_at_));
        show();
        raise();
    } else if (zoom_ <= 1 && dock_ && parentWidget() != dock_) {
        setParent(dock_);
        move(docked_at_);
        show();
    }
    // Two pixels for the 1-pixel side borders and kBarHeight for the bottom bar: level 3 (360x270)
    // gives a 362x294 window.
    resize(area.width() + 2, area.height() + kBarHeight);
}

void TSendForm::resizeEvent(QResizeEvent *) {
    // The background, panel and meter share one rectangle, 1 pixel in from each side and ending
    // above the bottom bar; the 22-pixel zoom bar overlays the top of it.
    const QRect video(1, 0, width() - 2, height() - kBarHeight);
    imgBack->setGeometry(video);
    pnlVedio->setGeometry(video);
    pnlMeter->setGeometry(video);
    pnlTop->setGeometry(video.x(), 0, video.width(), 22);
    pnlBottom->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    core_.ResizePreview(video.width(), video.height());
}

bool TSendForm::eventFilter(QObject *watched, QEvent *e) {
    if (watched == pnlVedio && e->type() == QEvent::Enter) {
        pnlTop->show();
        pnlTop->raise();
    } else if (watched == pnlVedio && e->type() == QEvent::Leave && !pnlTop->underMouse()) {
        pnlTop->hide();
    }
    // enlarged, the picture and the bars move the window as a caption would
    if (zoom_ >= 2) DragByEvent(this, e, grab_);
    // The base result is returned, so these events still reach their widgets.
    return QWidget::eventFilter(watched, e);
}

void TSendForm::Post(uint32_t msg, uintptr_t w, intptr_t l) {
    if (room_) PostMessage(room_, msg, w, l);
}

}  // namespace zv
