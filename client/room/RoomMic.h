// The user's own mic, without widgets: asking for a mic state with the room's rules and refusals,
// leaving the mic first when moving to another one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/room/RoomSession.h"

namespace zv {

class TRoomMic {
public:
    explicit TRoomMic(TRoomSession &session) : session_(session) {}

    // wanted: 0 off the mic, 1 public mic, 2 live broadcast, 4 and 5 private mics. Returns the
    // refusal text; empty when the request went out.
    std::string SetMicState(uint8_t wanted, int64_t now_ms);
    // A manager's mic action on a member; the refusal text, empty when done or not applicable.
    enum class TAction : uint8_t { Invite, Cancel, AddTime, InvitePrivate, CancelPrivate, DropViewer };
    std::string Act(TAction action, uint32_t target);
    // Leaving the mic stops publishing at once, before the room confirms (the window's thread).
    std::function<void()> OnStopPublishing;

private:
    TRoomSession &session_;
    int64_t last_public_ms_ = 0;
    bool asked_public_ = false;
};

}  // namespace zv
