// The checks a chat request passes before it leaves the client. The room server checks the same
// again; these only spare a round trip and give the member the reason at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/room/RoomRecords.h"

namespace zv {

struct TChatAttempt {
    bool LoggedIn = false;
    uint8_t Kind = 0;  // room::ChatKind
    bool Public = true;
    size_t TextBytes = 0;  // the typed text as it travels (GBK)
    uint8_t UserType = 0;
    uint32_t RightsKey = 0;
    int64_t NowMs = 0;
    std::optional<int64_t> LastChatMs;  // the last chat request of this room window
};

// Empty when the request may be sent, else the reason shown to the member.
std::string ChatRefusal(const TChatAttempt &a, const room::RoomRecord &room, const std::string &upgrade_url);

}  // namespace zv
