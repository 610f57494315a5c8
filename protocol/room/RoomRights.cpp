/*
 * Turns rights-table text into a map keyed by class pairs and decides from it whether one member
 * may act on another. Lines splits the text, and ParseLine accepts only four '|'-separated
 * unsigned numbers. A later line for the same class pair replaces an earlier one. MayAct maps room
 * roles to classes, combines the masks and tests the action's bit.
 */
#include "protocol/room/RoomRights.h"

#include <charconv>
#include <string>

namespace zv::room {
namespace {

// "x|y|A|B" with nothing else but the line's end.
std::optional<std::pair<std::pair<unsigned, unsigned>, std::pair<uint32_t, uint32_t>>> ParseLine(
    std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // from_chars skips no leading space and takes no sign, so " 1|2|3|4" and "-1|2|3|4" fail, as
    // does any number above 4294967295.
    uint32_t v[4];
    const char *p = line.data(), *end = line.data() + line.size();
    for (int i = 0; i < 4; ++i) {
        const auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
        p = r.ptr;
        if (i < 3) {
            if (p == end || *p != '|') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return std::pair{std::pair{unsigned(v[0]), unsigned(v[1])}, std::pair{v[2], v[3]}};
}

template <class OnLine>
void Lines(std::string_view text, OnLine on_line) {
    // A final '\n' adds no empty last line, while "a\n\nb" yields "a", "" and "b".
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        on_line(text.substr(start, end - start));
        start = end + 1;
    }
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \r") == std::string_view::npos; }

}  // namespace

// A class pair absent from the table gives mask 0, which grants nothing.
uint32_t RightsTable::A(unsigned x, unsigned y) const {
    const auto e = Entries.find({x, y});
    return e == Entries.end() ? 0u : e->second.first;
}

uint32_t RightsTable::B(unsigned x, unsigned y) const {
    const auto e = Entries.find({x, y});
    return e == Entries.end() ? 0u : e->second.second;
}

std::optional<RightsTable> ParseRightsTable(std::string_view text) {
    RightsTable t;
    bool ok = true;
    Lines(text, [&](std::string_view line) {
        // After the first bad line the rest are passed over; blank lines never reject the table.
        if (!ok || Blank(line)) return;
        const auto e = ParseLine(line);
        if (!e)
            ok = false;
        else
            t.Entries[e->first] = e->second;
    });
    if (!ok) return std::nullopt;
    return t;
}

bool MayAct(const RightsTable &t, const UserRecord &actor, const UserRecord &target, unsigned action) {
    // Only owner and deputy get a room class (3 and 4); managers and other roles count as 0,
    // meaning none.
    auto cls = [](uint8_t role) -> unsigned { return role == kRoleOwner ? 3 : role == kRoleDeputy ? 4 : 0; };
    const unsigned ta = actor.UserType, tt = target.UserType;
    const unsigned c = cls(actor.State.RoomRole), d = cls(target.State.RoomRole);
    uint32_t bits;
    // With both room classes the A masks decide. An owner or deputy actor gains a right from
    // either B row, and a target with a room class needs both rows to grant it. Example: owner
    // actor, plain target of type 1: bits = B(3,1) | B(ta,1).
    if (c && d)
        bits = (t.A(c, d) & t.A(c, tt)) | (t.A(ta, tt) & t.A(ta, d));
    else if (c)
        bits = t.B(c, tt) | t.B(ta, tt);
    else if (d)
        bits = t.B(ta, d) & t.B(ta, tt);
    else
        bits = t.B(ta, tt);
    // Action n is bit 0x80 >> (n % 8) of byte n / 8 of the mask; an n of 32 or more is always
    // refused.
    return TestRight(bits, action);
}

bool MayAct(std::string_view text, const UserRecord &actor, const UserRecord &target, unsigned action) {
    RightsTable t;
    Lines(text, [&](std::string_view line) {
        // Blank and malformed lines both fail ParseLine and are dropped, so this form cannot fail.
        if (const auto e = ParseLine(line)) t.Entries[e->first] = e->second;
    });
    return MayAct(t, actor, target, action);
}

std::string RightsTableFor(std::string_view text, unsigned user_type) {
    std::string out;
    Lines(text, [&](std::string_view line) {
        const auto e = ParseLine(line);
        if (!e) return;
        const unsigned x = e->first.first;
        // Kept lines are copied as received, '\r' included, and nothing caps the result at
        // kMaxRightsTableBytes.
        if (x != user_type && x != 3 && x != 4) return;
        out.append(line);
        out += '\n';
    });
    return out;
}

}  // namespace zv::room
