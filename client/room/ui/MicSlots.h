// The room's media windows: a receive window on each public mic slot of the left panel, given its
// member by the mic order, and the publishing window that the user's mic grant starts, docked on its
// slot or floating over the chat. Runs on the window's thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"
#include "platform/MessageQueue.h"

namespace zv {

class TMicSlots {
public:
    static constexpr uint8_t kNoSlot = 0xFF;  // a grant's slot byte for "none" (-1)

    // dock: the left panel the slot windows live in; centre: the chat, which floating windows cover.
    TMicSlots(MessageQueue &queue, TRoomSession &session, TRoomChat &chat, QWidget *dock, QWidget *centre,
              ZvWindow *room);
    ~TMicSlots();

    // A window for each public slot of the room (on every entry).
    void Build();
    // Who sits where, after the mic order changed.
    void ApplyMicOrder();
    // The channels' values changed (a new channel table).
    void ApplyChannels();
    // The user's grant changed: s 0 stops publishing, other states start it; the picture and, on the
    // public mic, the sound start as the mic menu's "带视频上麦" and "带音频上麦" say. The same state
    // again hands the running sender the grant's fresh key.
    void Publish(uint8_t state, bool take_video = true, bool take_audio = false);
    void RenewKey();
    void StopPublishing();
    uint8_t Publishing() const { return publishing_; }
    // A member's audio and video flags reach the window showing it.
    void ShowMedia(uint32_t user_id);
    // Counters and delays for the window showing a user (0: the publishing window).
    void SetGifts(uint32_t user_id, int count);
    void SetDelay(uint32_t user_id, int64_t ms);
    // A manager added mic time to a member (the publishing window when it is the user).
    void AddMicTime(uint32_t user_id, int64_t ms);

    // Private mics. Watching one: the request, with its refusal as the text returned.
    std::string AskPrivateMic(uint32_t owner);
    // The owner's answer arrived: a floating window shows the owner when it accepted.
    void PrivateMicAnswered(uint32_t owner);
    // A floating window closes (its own button or the owner cut the user off).
    void CloseFloating(uint32_t user_id);
    // The owner's decision on a viewer (only while the user's private mic needs consent).
    void Decide(uint32_t viewer, bool accept);
    const std::vector<TRecvForm *> &Floating() const { return floating_; }
    int FloatingCount() const { return floating_count_; }
    // the floating window placement for the n-th open window (1-based), from the first one's place
    static QPoint FloatingPlace(int n, const QPoint &first, const QSize &size);

    const std::vector<TRecvForm *> &Slots() const { return slots_; }
    TSendForm *SendForm() { return send_.get(); }
    // the member menu of a slot window's name button (the room shows it)
    std::function<void(uint32_t user_id, int slot)> OnPopupMenu;
    // a member seen on a mic becomes a possible gift receiver (added when missing, not selected)
    std::function<void(uint32_t user_id, const std::string &nickname)> OnGiftTarget;
    // watching a VIP private mic without the right to: the room shows its dialog
    std::function<void()> OnNoVipRight;

private:
    TReceiveBlock BlockOf(const TChannel &channel, int slot);
    // The relay's round trip in ms as the relay component measures it (0 when it cannot).
    int32_t RelayRtt(uint32_t addr, uint16_t port);
    TRecvForm *Showing(uint32_t user_id) const;
    uint32_t ShownUser(TRecvForm *window) const;

    MessageQueue &queue_;
    TRoomSession &session_;
    TRoomChat &chat_;
    QWidget *dock_, *centre_;
    ZvWindow *room_;
    std::vector<TRecvForm *> slots_;  // children of the dock
    std::unique_ptr<TSendForm> send_;
    std::vector<TRecvForm *> floating_;  // top-level windows, owned here
    int floating_count_ = 0;
    uint8_t publishing_ = 0;
    TMDTClient relay_;  // measures the relays' round trips
};

}  // namespace zv
