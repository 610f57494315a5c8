// The room's rights table: what one member may do to another. Each line of the table is
// "class|class|rights|rights"; a member's class is its user type, or 3 and 4 for the room's owner and
// deputies. The room server and the room window decide by the same rule.
#pragma once

#include <string_view>

#include "protocol/room/RoomRecords.h"

namespace zv::room {

bool MayAct(std::string_view table, const UserRecord &actor, const UserRecord &target, unsigned action);

}  // namespace zv::room
