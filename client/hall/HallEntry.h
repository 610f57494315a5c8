// Entering a room through the hall server and the room server: request 89, answer 217, request 92,
// answer 220, then message 1327 to the main window; a 5-second timer reports a silent server. Also the
// online count and the relay list. Answers arrive on the transport's delivery threads; only values
// are stored and messages posted from there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/messaging/TransCenter.h"
#include "client/room/RoomLoginParam.h"
#include "platform/Timers.h"
#include "platform/ZvWindow.h"
#include "protocol/HallProtocol.h"

namespace zv {

class THallEntry {
public:
    static constexpr int64_t kEntryTimeoutMs = 5000;

    THallEntry(ITransSender &sender, TimerService &timers);
    ~THallEntry();

    ZvWindow *MainWindow = nullptr;
    // the hall server (resolved once)
    uint32_t HallAddr = 0;
    uint16_t HallPort = 0;

    // Sends 89 for the room and starts the entry timer; the user's number and hash go into the block.
    bool StartEntry(uint32_t room, uint8_t line, uint32_t user_id, const std::string &password_hash);
    // Message 2051: locate the room again; a room without a server then shows nothing.
    bool Relocate(uint32_t room, uint8_t line);
    bool RequestOnlineCount();
    bool RequestRelayList();

    // Answers routed here by the transport center (217..220).
    void OnMessage(const TTransMsg &m);

    // The entry timer: true when the entry failed (the window says "登录失败，请重新登录").
    std::function<void()> OnEntryTimeout;
    // the relay list of an answer, on the main window's thread (a call dropped with the window)
    std::function<void(const std::vector<hall::RelayEntry> &)> OnRelayList;

    TRoomLoginParam LoginBlock() const;
    bool LocationAnswered() const { return location_answered_; }
    bool RoomAnswered() const { return room_answered_; }

    // the 5-second entry timer (tmrCheckKey)
    void StopTimer();
    // the room of the last StartEntry
    uint32_t EnteringRoom() const { return entering_room_; }

private:
    bool SendHall(uint8_t type, const std::vector<uint8_t> &body);

    ITransSender &sender_;
    TimerService &timers_;
    mutable std::mutex mutex_;
    TRoomLoginParam block_;
    std::atomic<bool> location_answered_{false}, room_answered_{false}, reenter_{false};
    std::atomic<uint32_t> entering_room_{0};
    TimerId timer_ = 0;
};

}  // namespace zv
