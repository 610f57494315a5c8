// A room's lasting settings: the room record (kept whole, as the room servers send it), the welcome
// texts and the rights table, with the defaults a new room starts with. The room server and the
// administration commands share them.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/room/RoomRecords.h"
#include "server/Store.h"

namespace zv::server {

struct RoomSettings {
    room::RoomRecord record;
    std::string welcome;
    std::string rights;
};

// The stored settings, or the defaults; the rooms table's name and password always win.
RoomSettings LoadRoomSettings(Store &store, uint32_t room_id);
void SaveRoomSettings(Store &store, uint32_t room_id, const RoomSettings &settings);

std::string DefaultLevelNames();
// Lines "x|y|A|B": what class x may do to class y (classes: 3 room owner, 4 deputy owner, otherwise
// the user type), masks of the numbered actions 1..13 as bits of a rights key.
std::string DefaultRightsTable();

}  // namespace zv::server
