/*
 * Drives the two-step room entry. StartEntry stores the user's part of the login block, arms the
 * entry timer and asks the hall server where the room is. OnMessage, on delivery threads, fills
 * the block from the location answer and sends the room check to that room server. It then stores
 * the check's key and posts to the main window. The flags record which answers came, for the timer
 * and for callers.
 */
#include "client/hall/HallEntry.h"

#include "client/messaging/WindowMessages.h"
#include "platform/MessageQueue.h"
#include "protocol/MessageTypes.h"

namespace zv {

THallEntry::THallEntry(ITransSender &sender, TimerService &timers) : sender_(sender), timers_(timers) {}

// The pending timer is stopped, because its callback captures this.
THallEntry::~THallEntry() { StopTimer(); }

void THallEntry::StopTimer() {
    // Id 0 means no timer is running.
    if (timer_) timers_.StopTimer(timer_);
    timer_ = 0;
}

bool THallEntry::SendHall(uint8_t type, const std::vector<uint8_t> &body) {
    return SendMessageTo(sender_, HallAddr, HallPort, type, body);
}

bool THallEntry::StartEntry(uint32_t room, uint8_t line, uint32_t user_id, const std::string &password_hash) {
    {
        // The lock is needed because delivery threads write block_ in OnMessage and LoginBlock
        // reads it.
        std::lock_guard lock(mutex_);
        block_.UserId = user_id;
        block_.PasswordHash = password_hash;
        block_.LineIndex = line;
    }
    entering_room_ = room;
    // Both flags are cleared before the request goes out, so only answers to this entry can set
    // them.
    location_answered_ = false;
    room_answered_ = false;
    StopTimer();
    // The callback stops the timer itself, so it acts once. It reports a failure when either
    // answer is still missing after kEntryTimeoutMs.
    timer_ = timers_.StartTimer(kEntryTimeoutMs, [this] {
        const bool failed = !location_answered_ || !room_answered_;
        StopTimer();
        if (failed && OnEntryTimeout) OnEntryTimeout();
    });
    return SendHall(msg::kRoomLocation, hall::Encode(hall::RoomLocationRequest{room, line}));
}

bool THallEntry::Relocate(uint32_t room, uint8_t line) {
    // Set so that a location answer without a server posts nothing. Only a room-check answer
    // clears it again.
    reenter_ = true;
    return SendHall(msg::kRoomLocation, hall::Encode(hall::RoomLocationRequest{room, line}));
}

bool THallEntry::RequestOnlineCount() {
    return SendHall(msg::kOnlineCount, hall::EncodeOnlineCountRequest());
}
bool THallEntry::RequestRelayList() { return SendHall(msg::kRelayList, hall::EncodeRelayListRequest()); }

void THallEntry::OnMessage(const TTransMsg &m) {
    // Only delivery responses are handled; any other code is ignored.
    if (m.code != msg::kDeliveryResponse) return;
    switch (m.type) {
        case msg::kRoomLocationAnswer: {
            auto a = hall::DecodeRoomLocationAnswer(m.body, m.length);
            if (!a) return;
            {
                std::lock_guard lock(mutex_);
                // Every location answer resets the nickname, the room password and the key, so
                // nothing is carried over from an earlier room.
                block_.NickName.clear();
                block_.RoomPassword.clear();
                block_.ServerAddr = a->ServerAddr;
                block_.ServerPort = a->ServerPort;
                block_.RoomId = a->RoomId;
                block_.RoomKey = 0;
                block_.EntryCharge = a->EntryCharge;
                block_.PasswordFlag = a->PasswordFlag;
            }
            // A nonzero server means the room is open. The room check goes directly to that room
            // server, and its answer must come from the same address and port.
            if (a->ServerAddr != 0) {
                location_answered_ = true;
                SendMessageTo(sender_, a->ServerAddr, a->ServerPort, msg::kRoomCheck,
                              hall::EncodeRoomCheck(a->RoomId));
            } else if (!reenter_) {
                location_answered_ = true;
                room_answered_ = true;
                if (MainWindow) PostMessage(MainWindow, wm::kRoomNotOpen, a->RoomId, 0);
            }
            break;
        }
        case msg::kRoomCheckAnswer: {
            auto key = hall::DecodeRoomCheckAnswer(m.body, m.length);
            if (!key) return;
            reenter_ = false;
            uint32_t room;
            {
                std::lock_guard lock(mutex_);
                // only the room being entered
                if (m.addr != block_.ServerAddr || m.port != block_.ServerPort) return;
                block_.RoomKey = *key;
                room = block_.RoomId;
            }
            room_answered_ = true;
            // The room number goes in lParam, with wParam 0.
            if (MainWindow) PostMessage(MainWindow, wm::kRoomAnswered, 0, room);
            break;
        }
        case msg::kOnlineCountAnswer:
            if (auto count = hall::DecodeOnlineCountAnswer(m.body, m.length); count && MainWindow)
                PostMessage(MainWindow, wm::kOnlineCount, 1, *count);
            break;
        case msg::kRelayListAnswer:
            if (auto relays = hall::DecodeRelayList(m.body, m.length)) {
                if (MainWindow)
                    PostCall(MainWindow, [this, list = std::move(*relays)] {
                        if (OnRelayList) OnRelayList(list);
                    });
            }
            break;
        default: break;
    }
}

// A copy is returned under the lock, so the caller never sees a half-written block.
TRoomLoginParam THallEntry::LoginBlock() const {
    std::lock_guard lock(mutex_);
    return block_;
}

}  // namespace zv
