// Shared pieces of the room logic tests: member 10002 entering room 1001 on the loopback room server,
// server messages handed to the session, and what the chat panes were given.
#pragma once

#include <string>
#include <vector>

#include "client/room/HtmlQueue.h"
#include "client/room/RoomSession.h"
#include "protocol/room/RoomSession.h"

namespace zv::testing {

inline constexpr uint32_t kTestMe = 10002, kTestRoom = 1001;

inline TRoomLoginParam TestLogin(uint8_t type) {
    TRoomLoginParam p;
    p.UserId = kTestMe;
    p.RoomId = kTestRoom;
    p.UserGroup = type;
    p.ServerAddr = 0x0100007f;
    p.ServerPort = 8201;
    return p;
}

// The room server's answer admitting the member as "我".
inline room::EnterReply TestEntry(uint8_t type) {
    room::EnterReply r;
    r.UserId = kTestMe;
    r.EntryId = 7;
    r.Room.RoomId = kTestRoom;
    r.User.UserId = kTestMe;
    r.User.UserType = type;
    r.User.NickName = "我";
    return r;
}

// A message from the room server: answers (128 and up) on the answer path, notices on the other.
inline void DeliverTo(TRoomSession &session, const std::vector<uint8_t> &body) {
    session.Dispatch(body[0] >= 128 ? 3 : 4, body[0], body.data(), body.size());
}

// The lines the panes were given since the last look, "pane:html" each.
inline std::string ShownIn(THtmlQueue &out) {
    std::string all;
    for (const auto &step : out.TakePass()) all += std::to_string(step.Pane) + ":" + step.Html + "\n";
    return all;
}

}  // namespace zv::testing
