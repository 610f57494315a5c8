// The rules of the room's member list, without widgets: who is shown to whom, in which views and in
// which order, how a row looks, the lines that greet arrivals and see members off, the level names,
// the castle marquee page and the member search.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/room/RoomRecords.h"

namespace zv {

// Rights-key bits the list reads.
inline constexpr unsigned kBitAnonymous = 2, kBitRedName = 8, kBitLevelWelcome = 19, kBitCastleKing = 25,
                          kBitCastleQueen = 26;

// The display names of the user types, from the room's "|" separated list: item i names type i below
// 23 and type i + 3 from 23 on (types 23..25 have no name).
class TLevelNames {
public:
    static constexpr size_t kTypes = 256;
    TLevelNames() = default;
    explicit TLevelNames(std::string_view text);
    const std::string &Name(uint8_t user_type) const { return names_[user_type]; }

private:
    std::array<std::string, kTypes> names_;
};

// "玫瑰天使" .. "天王巨星" for ranks 1..8; empty otherwise.
std::string StarTitle(int rank);

// A nickname of more than 16 characters cut to its first 17.
std::string CutNickname(std::string_view nickname);

// A member hidden from the viewer, or anonymous, is shown in no view.
bool MayShowMember(const room::UserRecord &u, uint32_t viewer_id, uint8_t viewer_type);

// The views a member belongs in (when it may be shown at all).
enum TViewBit : uint8_t { kViewUsers = 1, kViewMicOrder = 2, kViewManagers = 4, kViewPrivateMic = 8 };
uint8_t MemberViews(const room::UserRecord &u, bool private_mic_viewer);

// The order of every view: castle king and queen first, then the order key; equal keys by id for
// guests and basic members, else members with animated icons before the static ones, then by id.
bool MemberBefore(const room::UserRecord &a, const room::UserRecord &b);

// What one row of a view draws, from the left edge.
struct TRowLook {
    static constexpr int kRowHeight = 20;
    static constexpr int kBadgeX = 2, kMicX = 20, kManagerX = 38, kLevelX = 40, kStatusX = 53, kNickX = 66,
                         kSealX = 122, kIdX = 170;
    static constexpr int kSealWidth = 45, kSealHeight = 22, kStatusSize = 9;
    enum class Text : uint8_t { Normal, Red, Green };
    int Badge = -1;   // user-group picture, -1: none
    int MicIcon = 0;  // index in the mic icon list
    bool ManagerMark = false;
    int LevelPicture = 0;  // user-group picture at the level position
    bool LevelAnimated = false;
    std::string StatusFile;  // under Images/, empty: none
    Text TextColour = Text::Normal;
    std::string Nick;
    uint32_t Seal = 0;
};
// level_pictures: how many pictures the level list holds (the level number is clamped to it).
TRowLook RowLook(const room::UserRecord &u, int level_pictures);

// The group picture beside a member's name in chat lines: a star rank first, then the owner's or
// deputy's, else the member's group.
uint32_t LineBadge(const room::UserRecord &u);

// What greeting and leave lines need from the room.
struct TMemberLineContext {
    std::string Dir;  // program directory with a trailing slash
    TLevelNames Levels;
    std::function<std::string(uint8_t user_type)> TypeColour;  // empty: "#000000"
    std::function<std::optional<std::string>(uint32_t car_id)> CarName;
    std::string CarImagesUrl;  // ends with "/"
    uint32_t LinkColour = 15181903;
    std::function<bool(const std::string &path)> Exists;  // default: the file system
};

struct TRoomLine {
    std::string Html;
    bool Emphasised = false;  // a red line rather than a tip line
};

// The greeting of a member: arrival for an entry notice, otherwise the first fill of the list.
// Nothing for members who get no line (staff arriving among them).
std::optional<TRoomLine> WelcomeLine(const room::UserRecord &u, bool arrival, const TMemberLineContext &c);
// The arrival banner of a member with a car of the catalogue (empty without one).
std::string VehicleBanner(const room::UserRecord &u, bool arrival, const TMemberLineContext &c);
std::string LeaveLine(const room::UserRecord &u, const TMemberLineContext &c);
// Whether a leave line is printed at all.
bool ShowsLeaveLine(const room::UserRecord &u, bool no_user_login_lines);

// The text the "欢迎" link of an entry line sends as a bulletin; empty when none applies.
std::string WelcomeBackText(const room::UserRecord &u, const TLevelNames &levels);

// The castle marquee page: the template's lines joined by CR LF, every marker replaced.
struct TCastle {
    uint32_t King = 0, Queen = 0;
    std::string KingName, QueenName;
    uint32_t Amount = 0;
    double Since = 0;  // TDateTime
};
std::string CastleFragment(const TCastle &castle);
std::string CastlePage(const std::vector<std::string> &template_lines, const TCastle &castle);

// The search of the member panel: by number (the whole text a number equal to the id) or by
// nickname (equal after trimming). Returns the index of the first match.
enum class TFindBy : uint8_t { Number, Nickname };
struct TFindItem {
    uint32_t Id;
    std::string Nick;
};
std::optional<size_t> FindMember(const std::vector<TFindItem> &items, TFindBy by, std::string_view text);

}  // namespace zv
