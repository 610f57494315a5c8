// One row per message number: how big its body is, how it is sent, what answers it, who serves it and
// which part of the client receives it. The client's senders, the servers' length and service checks
// and the fuzzers all read it.
#pragma once

#include <cstdint>

namespace zv::msg {

// The server roles a socket can hold (bits, a socket may hold several).
enum Service : unsigned { kNoService = 0, kChatService = 1, kHallService = 2, kRoomService = 4 };

// The part of the client that receives a message (the transport center's routing).
enum class Receiver : uint8_t { None, MainForm, Client, Room };

struct MessageInfo {
    uint8_t type = 0;
    const char *name = nullptr;  // null: no such message
    uint16_t size = 0;           // body size as sent, its fixed part for bodies that grow
    uint16_t min_size = 0;       // shortest body a receiver accepts
    bool request = false;        // false: an answer or a notice
    bool reliable = false;
    uint16_t retransmits = 0;
    uint8_t answer = 0;            // the answer's type; 0 when none comes back
    Service service = kNoService;  // who serves a request
    Receiver receiver = Receiver::None;
};

// The row of a type; a row without a name for unknown types.
const MessageInfo &Info(uint8_t type);

}  // namespace zv::msg
