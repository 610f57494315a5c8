// A receive window: one publisher's picture and sound, docked in a mic slot of the room or floating,
// with its bars, switches, level meter, delay mark, cheer and snapshot; a slot window can hand its
// picture to a zoom window. TRecvCore does the receiving.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "client/media/MediaBars.h"
#include "client/media/RecvPipeline.h"
#include "platform/MessageQueue.h"
#include "platform/ZvWindow.h"

namespace zv {

class TVideoPanel;

// The zoom window of a slot window's picture.
class TfmfRecvZoom : public QWidget {
public:
    static QSize LevelSize(int level);  // 0..8
    explicit TfmfRecvZoom(MessageQueue &queue);
    void SetLevel(int level);
    int Level() const { return level_; }
    TVideoPanel *pnlCenter;
    QWidget *pnlTop, *pnlBottom;
    QPushButton *btnZoom, *btnZoomOut, *btnClose;
    std::function<void()> OnReturn;               // the picture goes back to its slot
    std::function<void(int w, int h)> OnResized;  // the picture's new size

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    int level_ = 3;
    QPoint grab_;
};

// "拍照" with the folder and file of the last snapshot.
class TfmSnapshot : public QDialog {
public:
    TfmSnapshot();
    void Show(const QString &folder, const QString &file);
    QLabel *lblText;
    QPushButton *btnFolder, *btnView, *btnCancel;

private:
    QString folder_, file_;
};

class TRecvForm : public QWidget {
public:
    static constexpr uint32_t kMsgCloseReceiver = 1624, kMsgNameMenu = 1625, kMsgNameClick = 1626,
                              kMsgCheered = 1537;
    static constexpr int kLevelMs = 400;
    // client size of a size mode (-1, 0..3)
    static QSize ModeSize(int mode);
    // the delay mark's offset from the delay picture's left for a delay, or -1 (left as it is)
    static int DelayOffset(int64_t ms);

    TRecvForm(MessageQueue &queue, QWidget *dock, int brand = 2);
    ~TRecvForm() override;

    void SetRoomWindow(ZvWindow *room) { room_ = room; }
    void SetSlotIndex(int slot) { slot_ = slot; }
    void SetBlock(const TReceiveBlock &block, uint8_t net_select);
    void SetSizeMode(int mode);
    int SizeMode() const { return mode_; }
    // A user with a name starts receiving; without one the window stops and blanks.
    void SetRecvUser(uint32_t user_id, int group, int gift_count, int count, const std::string &name);
    void SetMicMedia(bool video, bool audio);
    void SetDelay(int64_t ms);     // the room's 2045 for this window's user
    void SetGiftCount(int count);  // the room's 2035
    // the speaker's mic time as the room keeps it (0: not limited); shown as the name's hint
    void SetMicTime(int64_t ms);
    int64_t MicTimeMs() const { return mic_time_ms_; }
    uint32_t UserId() const { return user_id_; }
    bool Floating() const { return slot_ < 0; }
    TRecvCore &Core() { return core_; }
    void Snapshot();
    void ZoomIn();
    void ZoomOut();

    // Set by the room: the cheer request (user, random 1..9) giving an error text or "", a chat-line
    // writer and the popup-menu request (user, slot).
    std::function<std::string(uint32_t, int)> OnCheer;
    std::function<void(const std::string &)> OnChatLine;
    std::function<void(uint32_t, int)> OnPopupMenu;

    TVideoPanel *pnlVideo;
    QLabel *imgBack, *imgGift, *lblUserName, *imgUserGroup, *imgDelay, *imgDelayTemp, *imgHead;
    QWidget *pnlTop, *pnlBottom;
    TLevelMeter *pnlMeter;
    QToolButton *pbVideoBtn, *pbAudioBtn;
    QPushButton *btnGift, *btnPopu, *bttnClose, *bttnZoom, *btnZoomOut, *btnSnapShot;
    QTimer tmrAudio, tmrTest;
    TfmfRecvZoom *Zoom() { return zoom_.get(); }
    bool InZoom() const { return in_zoom_; }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void StartRecv();
    void StopRecv();
    void VideoSwitched(bool on);
    void AudioSwitched(bool on);
    void CloseClicked();
    void ShowBack();
    void Post(uint32_t msg, uintptr_t w = 0, intptr_t l = 0);
    void ToZoom();
    void FromZoom();

    TRecvCore core_;
    QWidget *dock_;
    ZvWindow *room_ = nullptr;
    int slot_ = -1, mode_ = -2;
    uint32_t user_id_ = 0;
    int64_t mic_time_ms_ = 0;
    std::string name_;
    int group_ = 0;
    bool user_wants_audio_ = true, in_zoom_ = false;
    std::string pic_folder_;
    std::unique_ptr<QMovie> loading_;
    std::unique_ptr<TfmfRecvZoom> zoom_;
    QPoint grab_;
};

}  // namespace zv
