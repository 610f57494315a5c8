/*
 * Holds the widget-free rules of the room's member list and of the chat lines about members.
 * MayShowMember decides whether a record is shown at all, MemberViews which views it joins, and
 * MemberBefore where it sorts. RowLook then turns each record into the pictures, colours and cut
 * nickname that one row draws. WelcomeLine, LeaveLine and VehicleBanner build HTML lines for
 * arrivals, the first fill and departures, all reading names, colours, the car catalogue and the
 * file test from one TMemberLineContext. The castle marquee and the member search are standalone
 * helpers that share no state with the rest.
 */
#include "client/room/MemberList.h"

#include <algorithm>
#include <charconv>

#include "client/room/ChatHtml.h"
#include "platform/Files.h"
#include "protocol/Wire.h"

namespace zv {
namespace {

// Linear search over a braced list, so type sets can be written inline at each rule.
bool OneOf(unsigned v, std::initializer_list<unsigned> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Types 0 and 6 are the basic ones. Star ranks and the animated-before-static order never apply to
// them.
bool IsBasicType(uint8_t t) { return t == 0 || t == 6; }
// A member counts as castle when either castle rights bit is set. MemberBefore uses this to lift
// king and queen above every order key.
bool IsCastle(const room::UserRecord &u) {
    return room::TestRight(u.RightsKey, kBitCastleKing) || room::TestRight(u.RightsKey, kBitCastleQueen);
}
// the types whose badge is an animated picture
bool AnimatedType(uint8_t t) { return OneOf(t, {2, 15, 17, 20, 21, 22, 26, 27, 28, 29, 30}); }

// Falls back to the id when the nickname is empty, so the link text is never blank. Example: id
// 1234 with no nickname gives "1234(1234)".
std::string NickWithId(const room::UserRecord &u) {
    return (u.NickName.empty() ? std::to_string(u.UserId) : u.NickName) + "(" + std::to_string(u.UserId) +
           ")";
}

// Strips spaces, tabs, CR and LF from both ends. Text made only of these, or empty text, gives an
// empty string.
std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

struct Names {
    std::string colour, name, picture_dir;
};

// The colour comes from the room's TypeColour callback. A missing callback or an empty answer
// falls back to "#000000", and the result is passed through CleanColourText before it reaches the
// name link.
Names Pieces(const room::UserRecord &u, const TMemberLineContext &c) {
    Names n;
    const std::string colour = c.TypeColour ? c.TypeColour(u.UserType) : std::string();
    n.colour = CleanColourText(colour.empty() ? "#000000" : colour);
    n.name = UserLinkColoured(u.UserId, NickWithId(u), n.colour, true, u.SealId, c.Dir);
    return n;
}

// the picture tag of a file of the program's Images folder, or nothing when it is missing
std::string Picture(const TMemberLineContext &c, const std::string &file) {
    // Probes the context's Exists callback when one is set and the file system otherwise. Callers
    // treat an empty result as a missing picture and skip the img tag or fall through to their
    // next rule.
    const std::string path = c.Dir + "Images/" + file;
    const bool there = c.Exists ? c.Exists(path) : FileExists(path);
    return there ? FileAddress(path) : std::string();
}

}  // namespace

// Walks the "|" separated items in order. Item i lands on type i below 23 and on type i + 3 from
// 23 on, so item 23 names type 26. Items that would map past 255 are dropped. An empty text still
// yields one empty item, stored at type 0.
TLevelNames::TLevelNames(std::string_view text) {
    size_t i = 0;
    while (true) {
        const size_t bar = text.find('|');
        const std::string_view item = text.substr(0, bar);
        const size_t type = i < 23 ? i : i + 3;
        if (type < kTypes) names_[type] = std::string(item);
        ++i;
        // Checking for the end after storing keeps the last item, which has no bar after it.
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
}

std::string StarTitle(int rank) {
    static const char *const kTitles[] = {"玫瑰天使", "红唇娇娃", "香香公主", "金钻女神",
                                          "香车美女", "晕晕酒仙", "猪头之星", "天王巨星"};
    // Ranks outside 1..8, including 0, give an empty title rather than indexing past the table.
    return rank >= 1 && rank <= 8 ? kTitles[rank - 1] : "";
}

// Counts characters by skipping UTF-8 continuation bytes, and records in cut the byte offset where
// the 18th character starts. A 20-character nickname keeps its first 17 characters. A nickname of
// 17 characters or fewer comes back whole.
std::string CutNickname(std::string_view nickname) {
    size_t chars = 0, cut = nickname.size();
    for (size_t i = 0; i < nickname.size(); ++i) {
        if ((static_cast<unsigned char>(nickname[i]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (chars == 17) cut = i;
        ++chars;
    }
    return chars > 16 ? std::string(nickname.substr(0, cut)) : std::string(nickname);
}

bool MayShowMember(const room::UserRecord &u, uint32_t viewer_id, uint8_t viewer_type) {
    // The anonymous bit hides a member from every viewer, even from the member itself.
    if (room::TestRight(u.RightsKey, kBitAnonymous)) return false;
    // Status 3, which RowLook draws as Hide.bmp and in green, stays visible only to the member
    // itself and to viewer types 1 and 29.
    if (u.State.OnlineStatus == 3 && u.UserId != viewer_id && viewer_type != 1 && viewer_type != 29)
        return false;
    return true;
}

// Every member that may be shown joins the users view. The mic-order, managers and private-mic
// views are added on top from the mic state, the room role and the caller's flag.
uint8_t MemberViews(const room::UserRecord &u, bool private_mic_viewer) {
    uint8_t views = kViewUsers;
    if (u.State.MicState != room::kMicNone) views |= kViewMicOrder;
    if (u.State.RoomRole != room::kRoleNone) views |= kViewManagers;
    if (private_mic_viewer) views |= kViewPrivateMic;
    return views;
}

// Strict weak ordering for sorting. Castle members come first, then ascending OrderKey. Ties fall
// to the icon test and finally to UserId, so two different members never compare equal.
bool MemberBefore(const room::UserRecord &a, const room::UserRecord &b) {
    const bool ca = IsCastle(a), cb = IsCastle(b);
    if (ca != cb) return ca;
    // The id check keeps a record from comparing before itself when it holds both castle bits.
    if (ca && cb && a.UserId != b.UserId) {
        // king before queen, whatever their keys
        const bool ka = room::TestRight(a.RightsKey, kBitCastleKing),
                   kb = room::TestRight(b.RightsKey, kBitCastleKing);
        if (ka != kb) return ka;
    }
    if (a.OrderKey != b.OrderKey) return a.OrderKey < b.OrderKey;
    // Only a's type is tested here. When it is not basic, a member with StaticIcon 0 sorts before
    // one with a static icon at equal keys.
    if (!IsBasicType(a.UserType)) {
        const bool sa = a.StaticIcon != 0, sb = b.StaticIcon != 0;
        if (sa != sb) return !sa;
    }
    return a.UserId < b.UserId;
}

// Fills a TRowLook field by field. Each block is independent except that badge_user feeds both the
// mic icon and the manager mark.
TRowLook RowLook(const room::UserRecord &u, int level_pictures) {
    TRowLook r;
    const uint8_t t = u.UserType;
    const bool king = room::TestRight(u.RightsKey, kBitCastleKing);
    const bool queen = room::TestRight(u.RightsKey, kBitCastleQueen);
    const uint8_t role = u.State.RoomRole;

    // Types in this list get no badge picture at all (Badge stays -1). For the rest the badge is
    // the type itself, replaced for non-basic types by a week star, else a month star, offset by
    // 30. Example: week star 2 gives badge 32.
    if (!OneOf(t, {1, 2, 15, 17, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30})) {
        r.Badge = t;
        if (!IsBasicType(t)) {
            if (u.WeekStar != 0)
                r.Badge = u.WeekStar + 30;
            else if (u.MonthStar != 0)
                r.Badge = u.MonthStar + 30;
        }
    }
    // Maps mic states 0..5 to icon indexes. Example: state 2 draws icon 5. Any state of 6 or more
    // draws icon 0.
    static const int kMic[] = {0, 1, 5, 2, 3, 4};
    r.MicIcon = u.State.MicState < 6 ? kMic[u.State.MicState] : 0;
    const bool badge_user = OneOf(t, {2, 15, 17, 20, 21, 22, 26, 27, 28, 29, 30}) || king || queen ||
                            role == room::kRoleOwner || role == room::kRoleDeputy;
    // Badge users without a mic get icon 6 in the mic slot instead of an empty one.
    if (badge_user && r.MicIcon == 0) r.MicIcon = 6;
    // The manager mark is drawn only for managers who are not already badge users.
    r.ManagerMark = role == room::kRoleManager && !badge_user;

    // Level picture priority runs king, queen, owner, deputy, animated type, and only then the
    // member's own level.
    if (king) {
        r.LevelPicture = 23;
    } else if (queen) {
        r.LevelPicture = 24;
    } else if (role == room::kRoleOwner) {
        r.LevelPicture = 3;
    } else if (role == room::kRoleDeputy) {
        r.LevelPicture = 4;
    } else if (AnimatedType(t)) {
        r.LevelPicture = t;
        r.LevelAnimated = u.StaticIcon == 0;
    } else {
        int level = u.LevelIcon;
        // Levels outside 1..level_pictures fall back to 1, so index 0 is drawn. Example: level 5
        // with 10 pictures gives index 4; level 0 or 12 gives index 0.
        if (level < 1 || level > level_pictures) level = 1;
        r.LevelPicture = level - 1;
    }

    switch (u.State.OnlineStatus) {
        case 1: r.StatusFile = "Busy.bmp"; break;
        case 2: r.StatusFile = "Leave.bmp"; break;
        case 3: r.StatusFile = "Hide.bmp"; break;
        default: break;
    }
    // The no-chat flag overrides any online-status picture.
    if (room::TestBit(u.State.Flags, room::kFlagNoChat)) r.StatusFile = "NoSpeak.bmp";

    // Status 3 wins over the red-name right and the castle bits when the text colour is chosen.
    if (u.State.OnlineStatus == 3)
        r.TextColour = TRowLook::Text::Green;
    else if (room::TestRight(u.RightsKey, kBitRedName) || king || queen)
        r.TextColour = TRowLook::Text::Red;
    r.Nick = CutNickname(u.NickName);
    r.Seal = u.SealId;
    return r;
}

// Unlike RowLook, the star check here ignores the member's type. Week beats month, then the owner
// and deputy roles, then the type. Example: month star 1 with no week star gives 31.
uint32_t LineBadge(const room::UserRecord &u) {
    if (u.WeekStar != 0) return u.WeekStar + 30u;
    if (u.MonthStar != 0) return u.MonthStar + 30u;
    if (u.State.RoomRole == room::kRoleOwner) return 3;
    if (u.State.RoomRole == room::kRoleDeputy) return 4;
    return u.UserType;
}

std::string VehicleBanner(const room::UserRecord &u, bool arrival, const TMemberLineContext &c) {
    // No banner when the member has no vehicle, the room has no catalogue callback, or the
    // catalogue does not know the car. An empty string tells WelcomeLine to carry on with its
    // other rules.
    if (u.VehicleId == 0 || !c.CarName) return {};
    const auto car = c.CarName(u.VehicleId);
    if (!car) return {};
    // Example: vehicle 7 gives CarImagesUrl + "7_s.gif".
    const std::string picture = c.CarImagesUrl + std::to_string(u.VehicleId) + "_s.gif";
    const uint32_t badge = LineBadge(u);
    // highlighted: #FFF000 and no seal
    const std::string name = "  " + EscapeHtml(c.Levels.Name(u.UserType)) + "  " +
                             UserLinkWithBadge(u.UserId, NickWithId(u), 61695, 0, badge, c.Dir);
    // On arrival the greeting is a clickable welcome link; on the first fill it is plain text.
    const std::string welcome = arrival ? WelcomeLink(u.UserId, "#fff000") : "欢迎";
    return "<div style=\"MARGIN: 1px 0px; WIDTH: 520px; FONT-FAMILY: arial; BACKGROUND: url(" +
           EscapeHtml(picture) +
           ") no-repeat left center; HEIGHT: 120px; OVERFLOW: hidden\" ass=car_in> <div style=\"FILTER: "
           "glow(Color=ff0000,Strength=3); PADDING-BOTTOM: 0px; LINE-HEIGHT: 1.3; MARGIN-TOP: 40px; "
           "PADDING-LEFT: 226px; PADDING-RIGHT: 0px; HEIGHT: 25px; COLOR: #fff000; FONT-SIZE: 14px; "
           "OVERFLOW: "
           "hidden; FONT-WEIGHT: bold; PADDING-TOP: 0px\" class=user>" +
           name +
           "</div><div style=\"FILTER: glow(Color=ff0000,Strength=3); PADDING-BOTTOM: 0px; LINE-HEIGHT: "
           "27px; "
           "MARGIN-TOP: 15px; PADDING-LEFT: 150px; PADDING-RIGHT: 0px; HEIGHT: 27px; COLOR: #fff000; "
           "FONT-SIZE: 12px; OVERFLOW: hidden; FONT-WEIGHT: bold; PADDING-TOP: 0px\" class=text>驾着<span "
           "style=\"FONT-SIZE: 14px\">" +
           EscapeHtml(*car) + "</span>华丽登场，群众夹道" + welcome + "。</div> </div>";
}

std::optional<TRoomLine> WelcomeLine(const room::UserRecord &u, bool arrival, const TMemberLineContext &c) {
    // staff arrive unannounced
    if (arrival && OneOf(u.UserType, {1, 2, 29})) return std::nullopt;
    const Names n = Pieces(u, c);
    const std::string welcome = arrival ? WelcomeLink(u.UserId, "") : std::string();
    const std::string level = EscapeHtml(c.Levels.Name(u.UserType));
    const uint8_t t = u.UserType;

    // The first non-empty rule wins: car banner, castle, star, level rule, then the plain arrival
    // line.
    if (std::string banner = VehicleBanner(u, arrival, c); !banner.empty()) return TRoomLine{banner, false};

    // King is tried before queen. A castle member whose picture file is missing falls through to
    // the next entry and then to the star and level rules.
    for (const auto &[bit, file, title] :
         {std::tuple{kBitCastleKing, "CastleKing.gif", "热烈欢迎 城主：★"},
          std::tuple{kBitCastleQueen, "CastleQueue.gif", "热烈欢迎 城后：★"}}) {
        if (!room::TestRight(u.RightsKey, bit)) continue;
        const std::string picture = Picture(c, file);
        if (picture.empty()) continue;
        std::string line = "<font color=red style=\"font-size:10pt\">【系统消息】:</Font><img src=\"" +
                           picture + "\"></tr>" + title + n.name + "★凯旋归来";
        if (arrival) line += "  " + welcome;
        return TRoomLine{line, true};
    }

    if (!IsBasicType(t)) {
        // Month star is tried before week star. Unlike the castle rule, a star line is still
        // written when its picture is missing, only without the img tag.
        for (const auto &[rank, prefix] :
             {std::pair{int(u.MonthStar), "MonthStar"}, std::pair{int(u.WeekStar), "WeekStar"}}) {
            if (rank == 0) continue;
            const std::string picture = Picture(c, prefix + std::to_string(rank) + ".gif");
            std::string line = "<font color=" + n.colour + " style=\"font-size:10pt\"><b>【系统消息】</b>:";
            if (!picture.empty()) line += "<img src=\"" + picture + "\">";
            line += "★" + n.name + " " + EscapeHtml(StarTitle(rank)) + " ★进入房间</Font>";
            if (arrival) line += "   " + welcome;
            return TRoomLine{line, true};
        }
    }

    // On arrival the level-welcome right decides; on the first fill a fixed set of types does.
    const bool level_rule =
        arrival ? room::TestRight(u.RightsKey, kBitLevelWelcome) : OneOf(t, {15, 17, 20, 21, 22, 30});
    if (level_rule) {
        // Pictures are numbered from 1, so type 15 looks for Level_16.gif.
        const std::string picture = Picture(c, "Level_" + std::to_string(t + 1) + ".gif");
        std::string line = "<font color=" + n.colour + " style=\"font-size:10pt\"><b>【系统消息】</b>: ";
        if (!picture.empty()) line += "<img src=\"" + picture + "\">";
        if (arrival) {
            // Types 7 through 13 get an extra sentence on arrival.
            const std::string extra = t >= 7 && t <= 13 ? "她会给我们带来什么节目呢?" : "";
            line += "★" + n.name + " " + level + " ★ 进入房间 " + extra + " </Font>   " + welcome;
        } else {
            line += "★" + n.name + " " + level + " ★正在房间里Happy</Font>";
        }
        return TRoomLine{line, true};
    }

    // Members who match no rule get no line on the first fill. On arrival they get a plain line,
    // returned as not emphasised.
    if (!arrival) return std::nullopt;
    return TRoomLine{"<font color=" + n.colour + " style=\"font-size:10pt\"><b>【系统消息】</b>:" + n.name +
                         " " + level + " 进入房间</Font>",
                     false};
}

bool ShowsLeaveLine(const room::UserRecord &u, bool no_user_login_lines) {
    // Anonymous members, members in status 3, and rooms with login lines turned off print no leave
    // line.
    return !room::TestRight(u.RightsKey, kBitAnonymous) && !no_user_login_lines && u.State.OnlineStatus != 3;
}

std::string LeaveLine(const room::UserRecord &u, const TMemberLineContext &c) {
    const Names n = Pieces(u, c);
    return "<font color=" + n.colour + " style=\"font-size:10pt\">【系统消息】:" + n.name + "离开房间</Font>";
}

// Checks king, queen, a week star on a non-basic type, then the level-welcome right. Month stars
// never produce text here. Returns empty when none applies.
std::string WelcomeBackText(const room::UserRecord &u, const TLevelNames &levels) {
    const std::string nick = NickWithId(u);
    if (room::TestRight(u.RightsKey, kBitCastleKing)) return "热烈欢迎 城主：★" + nick + " ★凯旋归来";
    if (room::TestRight(u.RightsKey, kBitCastleQueen)) return "热烈欢迎 城后：★" + nick + " ★凯旋归来";
    if (u.WeekStar != 0 && !IsBasicType(u.UserType))
        return "欢迎 " + StarTitle(u.WeekStar) + " ★" + nick + " ★ 进入房间";
    if (room::TestRight(u.RightsKey, kBitLevelWelcome))
        return "欢迎 " + levels.Name(u.UserType) + " ★" + nick + " ★ 进入房间";
    return {};
}

std::string CastleFragment(const TCastle &castle) {
    // An id of 0 shows the vacant-seat text. A known id with an empty name shows the id twice, as
    // in NickWithId.
    auto who = [](uint32_t id, const std::string &name) {
        if (id == 0) return std::string("虚位以待");
        return EscapeHtml(name.empty() ? std::to_string(id) : name) + "(" + std::to_string(id) + ")";
    };
    // an empty castle (or one not yet told) has no amount to show: no bare "0" in the banner
    return "城主：" + who(castle.King, castle.KingName) + "　城后：" + who(castle.Queen, castle.QueenName) +
           (castle.Amount > 0 ? "　攻城金额：" + std::to_string(castle.Amount) : std::string()) +
           (castle.Since > 0 ? "　时间：" + FormatDateTime(castle.Since) : std::string());
}

// Lines are joined with CR LF, with no separator before the first line or after the last.
std::string CastlePage(const std::vector<std::string> &template_lines, const TCastle &castle) {
    std::string page;
    for (size_t i = 0; i < template_lines.size(); ++i) {
        if (i) page += "\r\n";
        page += template_lines[i];
    }
    static const std::string kMarker = "repalce code here";
    const std::string fragment = CastleFragment(castle);
    // Each search resumes past the inserted fragment, so a fragment that itself contains the
    // marker is not replaced again and the loop ends.
    for (size_t at = page.find(kMarker); at != std::string::npos;
         at = page.find(kMarker, at + fragment.size()))
        page.replace(at, kMarker.size(), fragment);
    return page;
}

// Both modes return the index of the first matching item, so duplicates after it are never
// reached.
std::optional<size_t> FindMember(const std::vector<TFindItem> &items, TFindBy by, std::string_view text) {
    if (by == TFindBy::Number) {
        uint32_t id = 0;
        // from_chars accepts digits only. Leading spaces, a sign or an id above 32 bits fail, and
        // trailing characters fail the end check.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Id == id) return i;
        return std::nullopt;
    }
    // Both the query and each item's nickname are trimmed before the exact comparison. A query of
    // only whitespace finds nothing rather than matching empty nicknames.
    const std::string wanted = Trim(text);
    if (wanted.empty()) return std::nullopt;
    for (size_t i = 0; i < items.size(); ++i)
        if (Trim(items[i].Nick) == wanted) return i;
    return std::nullopt;
}

}  // namespace zv
