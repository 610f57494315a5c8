#include "protocol/room/RoomRights.h"

#include <cstdio>
#include <map>
#include <string>

namespace zv::room {

bool MayAct(std::string_view table_text, const UserRecord &actor, const UserRecord &target, unsigned action) {
    std::map<std::pair<unsigned, unsigned>, std::pair<uint32_t, uint32_t>> table;
    size_t start = 0;
    while (start < table_text.size()) {
        size_t end = table_text.find('\n', start);
        if (end == std::string_view::npos) end = table_text.size();
        const std::string line(table_text.substr(start, end - start));
        unsigned x = 0, y = 0, a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%u|%u|%u|%u", &x, &y, &a, &b) == 4) table[{x, y}] = {a, b};
        start = end + 1;
    }
    auto A = [&](unsigned x, unsigned y) {
        const auto e = table.find({x, y});
        return e == table.end() ? 0u : e->second.first;
    };
    auto B = [&](unsigned x, unsigned y) {
        const auto e = table.find({x, y});
        return e == table.end() ? 0u : e->second.second;
    };
    auto cls = [](uint8_t role) -> unsigned { return role == kRoleOwner ? 3 : role == kRoleDeputy ? 4 : 0; };
    const unsigned ta = actor.UserType, tt = target.UserType;
    const unsigned c = cls(actor.State.RoomRole), d = cls(target.State.RoomRole);
    uint32_t bits;
    if (c && d)
        bits = (A(c, d) & A(c, tt)) | (A(ta, tt) & A(ta, d));
    else if (c)
        bits = B(c, tt) | B(ta, tt);
    else if (d)
        bits = B(ta, d) & B(ta, tt);
    else
        bits = B(ta, tt);
    return TestRight(bits, action);
}

}  // namespace zv::room
