// The publishing window ("发送单元"): the preview of the user's camera with its bars, switches and level
// meter, docked in the room's mic slot or floating enlarged. TSendCore does the publishing.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "client/media/MediaBars.h"
#include "client/media/SendPipeline.h"
#include "platform/MessageQueue.h"
#include "platform/ZvWindow.h"

namespace zv {

class TVideoPanel;

class TSendForm : public QWidget {
public:
    static constexpr uint32_t kMsgClose = 1525, kMsgLinkReport = 1537, kMsgGiftCount = 2044;
    static constexpr int kLevelMs = 100, kReportMs = 5000;
    // the video area of a zoom level (0..8)
    static QSize ZoomSize(int level);

    // brand: the brand index (its background picture); dock: the room's panel for docked windows.
    TSendForm(MessageQueue &queue, QWidget *dock, int brand = 2);
    ~TSendForm() override;

    void SetRoomWindow(ZvWindow *room) { room_ = room; }
    void SetUser(uint32_t user_id, int group);
    void StartSend(uint8_t net_select = 0);  // from SendParam()
    void StopSend();
    // A fresh publish key for the running start, handed to the sender.
    void RenewKey(uint32_t key);
    void SetMicMuted(bool muted) { core_.SetMicMuted(muted); }
    // The picture the room asks of its mics (its record's size index and frame rate), before a start.
    void SetRoomVideo(uint8_t size_index, uint8_t frame_rate) { core_.SetRoomVideo(size_index, frame_rate); }
    void SetGiftCount(int count);  // the room's 2044
    // the user's mic time as the room keeps it (0: not limited); shown as the name's hint
    void SetMicTime(int64_t ms);
    int64_t MicTimeMs() const { return mic_time_ms_; }
    // (user id, video on, audio on) whenever the user switches either
    std::function<void(uint32_t, bool, bool)> OnToggle;
    TSendCore &Core() { return core_; }
    int ZoomLevel() const { return zoom_; }
    void ZoomIn();
    void ZoomOut();
    // where a docked window sits in the dock panel
    void SetDockedPosition(const QPoint &at) { docked_at_ = at; }

    TVideoPanel *pnlVedio;
    QLabel *imgBack, *lblUserName, *imgUserGroup;
    QWidget *pnlTop, *pnlBottom;
    TLevelMeter *pnlMeter;
    QToolButton *pbVideo, *pbAudio;
    QPushButton *btnGift, *bttnClose, *bttnZoom, *bttnZoomOut;
    QTimer tmrAudio, tmrSendDelay;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void ApplyZoom();
    void Post(uint32_t msg, uintptr_t w = 0, intptr_t l = 0);

    TSendCore core_;
    QWidget *dock_;
    ZvWindow *room_ = nullptr;
    uint32_t user_id_ = 0;
    int64_t mic_time_ms_ = 0;
    int zoom_ = 0;
    QPoint docked_at_, grab_;
};

}  // namespace zv
