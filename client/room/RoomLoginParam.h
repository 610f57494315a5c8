// What the hall hands a room window, and what the enter reply adds to it; kept by the room session for
// its whole life.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/room/RoomRecords.h"

namespace zv {

// What a room window needs to enter its room.
struct TRoomLoginParam {
    uint32_t UserId = 0;
    uint8_t UserGroup = 0;
    std::string PasswordHash;
    std::string NickName;
    uint32_t RoomKey = 0;
    uint8_t LineIndex = 0;
    uint32_t RoomId = 0;
    std::string RoomPassword;
    uint32_t ServerAddr = 0;  // network order
    uint16_t ServerPort = 0;
    uint32_t ClientVersion = 0;
    int32_t EntryCharge = 0;
    uint8_t PasswordFlag = 0;
    // filled by the enter reply
    uint32_t EntryId = 0;
    uint32_t Extra = 0;
    room::StateBlock State;
    uint32_t RightsKey = 0;
    uint8_t UserByte = 0;  // byte 31 of the member's own record
};

}  // namespace zv
