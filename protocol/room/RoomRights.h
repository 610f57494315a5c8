// The room's rights table: what one member may do to another. Each line of the table is
// "class|class|rights|rights"; a member's class is its user type, or 3 and 4 for the room's owner and
// deputies. The room server and the room window decide by the same rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/room/RoomRecords.h"

namespace zv::room {

// What of the table's text one answer carries (the answer's room after its header).
inline constexpr size_t kMaxRightsTableBytes = kMaxBody - 6;

struct RightsTable {
    // (acting class, target class) -> masks A and B
    std::map<std::pair<unsigned, unsigned>, std::pair<uint32_t, uint32_t>> Entries;
    uint32_t A(unsigned x, unsigned y) const;
    uint32_t B(unsigned x, unsigned y) const;
};

// Every non-empty line must be four numbers; one that is not rejects the whole table.
std::optional<RightsTable> ParseRightsTable(std::string_view text);

bool MayAct(const RightsTable &table, const UserRecord &actor, const UserRecord &target, unsigned action);
// The server's form: lines that are not four numbers are skipped.
bool MayAct(std::string_view table, const UserRecord &actor, const UserRecord &target, unsigned action);

// The lines a member's own window decides by, in the table's order: those of its user type and of the
// owner's and deputies' classes, which it may come to hold while in the room. A window only ever asks
// what its own member may do, so a table too large for one answer still reaches every member whole.
std::string RightsTableFor(std::string_view table, unsigned user_type);

}  // namespace zv::room
