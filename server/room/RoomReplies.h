// What the room server's parts send, and the member types they treat alike.
#pragma once

#include <cstdint>
#include <utility>

#include "server/ServerCore.h"

namespace zv::server::roomparts {

inline Outgoing AnswerTo(Endpoint to, hall::Body body) { return Outgoing{to, std::move(body), true}; }
inline Outgoing NoticeTo(Endpoint to, hall::Body body) { return Outgoing{to, std::move(body), false}; }

inline bool IsStaff(uint8_t type) { return type == 1 || type == 2 || type == 29; }
inline bool IsBasic(uint8_t type) { return type == 0 || type == 6; }

}  // namespace zv::server::roomparts
