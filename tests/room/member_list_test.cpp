// The member list's rules without widgets: who is shown where and in which order, how rows look,
// the greeting and leave lines, level names, the castle page and the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client/room/MemberList.h"

namespace zv {
namespace {

// Defaults to order key 5 and nickname 阿强, which the expected lines below spell out as 阿强(7).
room::UserRecord User(uint32_t id, uint8_t type, uint8_t order = 5, const char *nick = "阿强") {
    room::UserRecord u;
    u.UserId = id;
    u.UserType = type;
    u.OrderKey = order;
    u.NickName = nick;
    return u;
}

// Returns a copy with one rights bit added through room::WithRight.
room::UserRecord WithRight(room::UserRecord u, unsigned bit) {
    u.RightsKey = room::WithRight(u.RightsKey, bit);
    return u;
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(MemberListRules, WhoIsShownAndInWhichViews) {
    const auto anonymous = WithRight(User(5, 3), kBitAnonymous);
    auto hidden = User(6, 3);
    hidden.State.OnlineStatus = 3;
    // An anonymous member is hidden from every viewer type tried, 29 included.
    for (uint8_t viewer : {0, 1, 3, 29}) EXPECT_FALSE(MayShowMember(anonymous, 9, viewer)) << int(viewer);
    // A hidden member (status 3) is shown to viewer types 1 and 29 and to itself (id 6), but not
    // to types 3 or 2.
    EXPECT_TRUE(MayShowMember(hidden, 9, 1));
    EXPECT_TRUE(MayShowMember(hidden, 9, 29));
    EXPECT_TRUE(MayShowMember(hidden, 6, 3)) << "the member itself";
    EXPECT_FALSE(MayShowMember(hidden, 9, 3));
    EXPECT_FALSE(MayShowMember(hidden, 9, 2));
    EXPECT_TRUE(MayShowMember(User(7, 0), 9, 0));

    auto u = User(8, 3);
    // A plain member appears only in the users view. Public mic, temporary manager role and a true
    // second argument together add the other three views.
    EXPECT_EQ(MemberViews(u, false), kViewUsers);
    u.State.MicState = room::kMicPublic;
    u.State.RoomRole = room::kRoleTempManager;
    EXPECT_EQ(MemberViews(u, true), kViewUsers | kViewMicOrder | kViewManagers | kViewPrivateMic);
}

TEST(MemberListRules, EveryViewSortsCastleFirstThenKeysThenIcons) {
    auto king = WithRight(User(900, 3, 9), kBitCastleKing);
    auto queen = WithRight(User(100, 3, 9), kBitCastleQueen);
    auto still_basic = User(10, 6, 5);
    still_basic.StaticIcon = 1;
    const auto basic = User(11, 6, 5);
    auto still_vip = User(20, 3, 4);
    still_vip.StaticIcon = 1;
    const auto vip = User(30, 3, 4);
    const auto staff = User(40, 1, 0);
    std::vector<room::UserRecord> members = {basic, vip, still_basic, staff, queen, still_vip, king};
    // King 900 and queen 100 lead despite their ids, then staff 40 with key 0, then key 4 with 30
    // (animated) before 20 (static), then the type 6 members 10 and 11 by id.
    std::sort(members.begin(), members.end(), MemberBefore);
    std::vector<uint32_t> ids;
    for (const auto &m : members) ids.push_back(m.UserId);
    // basic members by id whatever their flag; others with animated icons before static ones
    EXPECT_EQ(ids, (std::vector<uint32_t>{900, 100, 40, 30, 20, 10, 11}));
}

TEST(MemberListRules, LevelNamesStarTitlesAndNicknameCuts) {
    std::string text;
    // Builds 25 names, L0 to L24, joined by "|".
    for (int i = 0; i < 25; ++i) text += (i ? "|" : "") + ("L" + std::to_string(i));
    const TLevelNames names(text);
    // Types 0 to 22 map straight to their names, 23 to 25 and 28 give nothing, and 26 and 27 take
    // the last two names.
    for (int type = 0; type <= 22; ++type) EXPECT_EQ(names.Name(uint8_t(type)), "L" + std::to_string(type));
    EXPECT_EQ(names.Name(23), "");
    EXPECT_EQ(names.Name(25), "");
    EXPECT_EQ(names.Name(26), "L23");
    EXPECT_EQ(names.Name(27), "L24");
    EXPECT_EQ(names.Name(28), "");

    // Titles exist for stars 1 to 8, and 9 gives an empty string.
    EXPECT_EQ(StarTitle(1), "玫瑰天使");
    EXPECT_EQ(StarTitle(8), "天王巨星");
    EXPECT_EQ(StarTitle(9), "");

    // Cuts keep 17 characters whether each is multi-byte or ASCII: 20 Chinese characters keep 17,
    // and 19 letters keep 17.
    const std::string sixteen = "一二三四五六七八九十一二三四五六";
    EXPECT_EQ(CutNickname(sixteen), sixteen);
    EXPECT_EQ(CutNickname(sixteen + "七"), sixteen + "七");
    EXPECT_EQ(CutNickname(sixteen + "七八九"), sixteen + "七");
    EXPECT_EQ(CutNickname("abcdefghijklmnopqrs"), "abcdefghijklmnopq");
}

TEST(MemberListRules, RowLooks) {
    struct Case {
        const char *what;
        room::UserRecord u;
        int badge, mic, level;
        bool manager, animated;
        const char *status;
        TRowLook::Text text;
    };
    auto mic = [](room::UserRecord u, uint8_t state) {
        u.State.MicState = state;
        return u;
    };
    auto role = [](room::UserRecord u, uint8_t r) {
        u.State.RoomRole = r;
        return u;
    };
    auto status = [](room::UserRecord u, uint8_t s) {
        u.State.OnlineStatus = s;
        return u;
    };
    auto level = [](room::UserRecord u, uint8_t n) {
        u.LevelIcon = n;
        return u;
    };
    auto stars = [](room::UserRecord u, uint8_t week, uint8_t month) {
        u.WeekStar = week;
        u.MonthStar = month;
        return u;
    };
    // Busy status plus the no-chat flag gives NoSpeak.bmp, so the flag takes precedence over busy.
    auto gagged = User(1, 3);
    room::SetBit(gagged.State.Flags, room::kFlagNoChat);
    gagged.State.OnlineStatus = 1;
    using T = TRowLook::Text;
    const Case cases[] = {
        {"plain member", level(User(1, 3), 4), 3, 0, 3, false, false, "", T::Normal},
        {"level beyond the list", level(User(1, 3), 99), 3, 0, 0, false, false, "", T::Normal},
        {"public mic", mic(level(User(1, 3), 1), 1), 3, 1, 0, false, false, "", T::Normal},
        {"live", mic(User(1, 3), 2), 3, 5, 0, false, false, "", T::Normal},
        {"private for vip", mic(User(1, 3), 4), 3, 3, 0, false, false, "", T::Normal},
        {"private accepted", mic(User(1, 3), 5), 3, 4, 0, false, false, "", T::Normal},
        {"week star wins", stars(User(1, 3), 2, 5), 32, 0, 0, false, false, "", T::Normal},
        {"month star", stars(User(1, 3), 0, 5), 35, 0, 0, false, false, "", T::Normal},
        {"a basic member's stars show nothing", stars(User(1, 6), 2, 5), 6, 0, 0, false, false, "",
         T::Normal},
        {"animated type", User(1, 15), -1, 6, 15, false, true, "", T::Normal},
        {"manager", role(User(1, 3), 3), 3, 0, 0, true, false, "", T::Normal},
        {"owner", role(User(1, 3), 1), 3, 6, 3, false, false, "", T::Normal},
        {"deputy on the mic", mic(role(User(1, 3), 2), 1), 3, 1, 4, false, false, "", T::Normal},
        {"king", WithRight(User(1, 3), kBitCastleKing), 3, 6, 23, false, false, "", T::Red},
        {"queen", WithRight(User(1, 3), kBitCastleQueen), 3, 6, 24, false, false, "", T::Red},
        {"red name", WithRight(User(1, 3), kBitRedName), 3, 0, 0, false, false, "", T::Red},
        {"busy", status(User(1, 3), 1), 3, 0, 0, false, false, "Busy.bmp", T::Normal},
        {"away", status(User(1, 3), 2), 3, 0, 0, false, false, "Leave.bmp", T::Normal},
        {"hidden", status(User(1, 3), 3), 3, 0, 0, false, false, "Hide.bmp", T::Green},
        {"gagged", gagged, 3, 0, 0, false, false, "NoSpeak.bmp", T::Normal},
        {"system administrator", User(1, 1), -1, 0, 0, false, false, "", T::Normal},
    };
    for (const auto &c : cases) {
        // Every case shares the same second argument, so only the member record varies between
        // rows.
        const TRowLook r = RowLook(c.u, 39);
        EXPECT_EQ(r.Badge, c.badge) << c.what;
        EXPECT_EQ(r.MicIcon, c.mic) << c.what;
        EXPECT_EQ(r.LevelPicture, c.level) << c.what;
        EXPECT_EQ(r.ManagerMark, c.manager) << c.what;
        EXPECT_EQ(r.LevelAnimated, c.animated) << c.what;
        EXPECT_EQ(r.StatusFile, c.status) << c.what;
        EXPECT_EQ(r.TextColour, c.text) << c.what;
    }
}

class MemberLines : public ::testing::Test {
protected:
    // Only type 3 has a colour, only car 2 is in the catalogue, and its name carries markup to
    // show escaping.
    MemberLines() {
        c_.Dir = "/opt/zv/";
        std::string names;
        for (int i = 0; i < 25; ++i) names += (i ? "|" : "") + ("级" + std::to_string(i));
        c_.Levels = TLevelNames(names);
        c_.TypeColour = [](uint8_t type) { return type == 3 ? std::string("#0a84ff") : std::string(); };
        c_.CarName = [](uint32_t car) -> std::optional<std::string> {
            if (car == 2) return std::string("<i>跑车</i>");
            return std::nullopt;
        };
        c_.CarImagesUrl = "http://web.test/images/car/";
        // Existence checks consult pictures_, so each case decides which pictures are present
        // without touching the disk.
        c_.Exists = [this](const std::string &path) { return pictures_.contains(path); };
    }
    TMemberLineContext c_;
    // Only the king, week star 3 and level 16 pictures exist, so the queen and month star cases
    // fall through to later rules.
    std::set<std::string> pictures_ = {"/opt/zv/Images/CastleKing.gif", "/opt/zv/Images/WeekStar3.gif",
                                       "/opt/zv/Images/Level_16.gif"};
};

TEST_F(MemberLines, GreetingsTakeTheFirstRuleThatApplies) {
    struct Case {
        const char *what;
        room::UserRecord u;
        bool arrival;
        bool shown, emphasised;
        std::vector<std::string> contains, lacks;
    };
    // Car 2 is known and car 9 is not, so the unknown car falls through to the plain arrival line.
    auto car = User(7, 3);
    car.VehicleId = 2;
    auto unknown_car = User(7, 3);
    unknown_car.VehicleId = 9;
    auto star = [](uint8_t type, uint8_t week, uint8_t month) {
        auto u = User(7, type);
        u.WeekStar = week;
        u.MonthStar = month;
        return u;
    };
    const auto king = WithRight(User(7, 3), kBitCastleKing);
    const auto queen = WithRight(User(7, 3), kBitCastleQueen);  // no picture: the next rule
    const Case cases[] = {
        {"vehicle",
         car,
         true,
         true,
         false,
         {"images/car/2_s.gif", "&lt;i&gt;跑车&lt;/i&gt;", "Trans/7", "#fff000", "级3"},
         {"<i>"}},
        {"vehicle in the first fill", car, false, true, false, {"华丽登场，群众夹道欢迎。"}, {"Trans/"}},
        {"a car the catalogue lacks", unknown_car, true, true, false, {" 进入房间</Font>"}, {"car_in"}},
        {"castle king",
         king,
         true,
         true,
         true,
         {"file:///opt/zv/Images/CastleKing.gif", "热烈欢迎 城主：★", "★凯旋归来  <a", "Trans/7"},
         {}},
        {"castle king in the first fill", king, false, true, true, {"★凯旋归来"}, {"Trans/"}},
        {"queen without her picture", queen, true, true, false, {" 进入房间</Font>"}, {"城后"}},
        {"month star without its picture",
         star(3, 0, 4),
         true,
         true,
         true,
         {"★", "金钻女神", " ★进入房间</Font>   <a"},
         {"<img"}},
        {"week star with its picture",
         star(3, 3, 0),
         false,
         true,
         true,
         {"WeekStar3.gif", "香香公主", " ★进入房间</Font>"},
         {"Trans/"}},
        {"a basic member's star counts for nothing",
         star(6, 3, 0),
         true,
         true,
         false,
         {" 进入房间</Font>"},
         {"香香公主"}},
        {"rights bit 19",
         WithRight(User(7, 8), kBitLevelWelcome),
         true,
         true,
         true,
         {"级8", " ★ 进入房间 她会给我们带来什么节目呢? </Font>"},
         {"<img"}},
        {"type 15 in the first fill",
         User(7, 15),
         false,
         true,
         true,
         {"Level_16.gif", " ★正在房间里Happy</Font>"},
         {}},
        {"type 15 arriving without bit 19", User(7, 15), true, true, false, {"级15 进入房间</Font>"}, {}},
        {"plain arrival",
         User(7, 3),
         true,
         true,
         false,
         {"<font color=#0a84ff style=\"font-size:10pt\"><b>【系统消息】</b>:", "阿强(7)",
          "级3 进入房间</Font>"},
         {"Trans/"}},
        {"default colour", User(7, 4), true, true, false, {"<font color=#000000 "}, {}},
        {"plain member in the first fill", User(7, 3), false, false, false, {}, {}},
        {"staff arrive unannounced", User(7, 29), true, false, false, {}, {}},
    };
    // When no greeting is due, the result is empty, which covers plain members in the first fill
    // and type 29 staff.
    for (const auto &c : cases) {
        const auto line = WelcomeLine(c.u, c.arrival, c_);
        ASSERT_EQ(line.has_value(), c.shown) << c.what;
        if (!line) continue;
        EXPECT_EQ(line->Emphasised, c.emphasised) << c.what;
        for (const auto &part : c.contains)
            EXPECT_TRUE(Has(line->Html, part)) << c.what << ": " << part << "\n" << line->Html;
        for (const auto &part : c.lacks) EXPECT_FALSE(Has(line->Html, part)) << c.what << ": " << part;
    }
}

TEST_F(MemberLines, LeaveLinesAndTheirFilters) {
    const auto u = User(7, 3, 5, "<b>阿强</b>");
    // The leave line opens with the type 3 colour and escapes markup in the nickname.
    EXPECT_EQ(LeaveLine(u, c_).find("<font color=#0a84ff style=\"font-size:10pt\">【系统消息】:"), 0u);
    EXPECT_TRUE(Has(LeaveLine(u, c_), "&lt;b&gt;阿强&lt;/b&gt;(7)</Font></a>离开房间</Font>"));
    EXPECT_TRUE(ShowsLeaveLine(u, false));
    // Leave lines are suppressed by the block flag, by the anonymous right and by hidden status.
    EXPECT_FALSE(ShowsLeaveLine(u, true)) << "屏蔽用户进出消息";
    EXPECT_FALSE(ShowsLeaveLine(WithRight(u, kBitAnonymous), false));
    auto hidden = u;
    hidden.State.OnlineStatus = 3;
    EXPECT_FALSE(ShowsLeaveLine(hidden, false));
}

TEST(MemberListRules, WelcomeBackTexts) {
    // Only four level names are given, so type 3 reads VIP会员.
    const TLevelNames names("游客|系统管理员|超级管理员|VIP会员");
    auto week = User(7, 3);
    week.WeekStar = 2;
    EXPECT_EQ(WelcomeBackText(WithRight(User(7, 3), kBitCastleKing), names),
              "热烈欢迎 城主：★阿强(7) ★凯旋归来");
    EXPECT_EQ(WelcomeBackText(WithRight(User(7, 3), kBitCastleQueen), names),
              "热烈欢迎 城后：★阿强(7) ★凯旋归来");
    EXPECT_EQ(WelcomeBackText(week, names), "欢迎 红唇娇娃 ★阿强(7) ★ 进入房间");
    EXPECT_EQ(WelcomeBackText(WithRight(User(7, 3), kBitLevelWelcome), names),
              "欢迎 VIP会员 ★阿强(7) ★ 进入房间");
    // A member with no castle right, star or welcome bit gets an empty text.
    EXPECT_EQ(WelcomeBackText(User(7, 3), names), "");
}

TEST(MemberListRules, CastlePageAndSearch) {
    TCastle castle{8, 0, "<国王>", "", 5000, 0};
    // Each placeholder is replaced, the input lines are joined with CRLF, and the nickname is
    // escaped.
    const std::string page =
        CastlePage({"<marquee>", "★ repalce code here ★ repalce code here", "</marquee>"}, castle);
    EXPECT_EQ(page.find("<marquee>\r\n★ 城主：&lt;国王&gt;(8)　城后：虚位以待　攻城金额：5000 ★ 城主："), 0u)
        << page;
    EXPECT_FALSE(Has(page, "repalce"));
    EXPECT_TRUE(page.ends_with("攻城金额：5000\r\n</marquee>"));
    // nobody holds the castle yet: no amount of nothing
    EXPECT_EQ(CastlePage({"★ repalce code here ★"}, TCastle{}), "★ 城主：虚位以待　城后：虚位以待 ★");

    const std::vector<TFindItem> items = {{10003, "阿强"}, {10004, " 小雨 "}, {100, "10003"}};
    // Number search matches the whole id exactly: "100" finds id 100, not the nickname "10003",
    // and "1000" or a trailing space finds nothing.
    EXPECT_EQ(FindMember(items, TFindBy::Number, "10003"), 0u);
    EXPECT_EQ(FindMember(items, TFindBy::Number, "100"), 2u);
    EXPECT_EQ(FindMember(items, TFindBy::Number, "1000"), std::nullopt);
    EXPECT_EQ(FindMember(items, TFindBy::Number, "10003 "), std::nullopt);
    // Nickname " 小雨" finds " 小雨 ", but the part name 阿 and an empty query find nothing.
    EXPECT_EQ(FindMember(items, TFindBy::Nickname, " 小雨"), 1u);
    EXPECT_EQ(FindMember(items, TFindBy::Nickname, "阿"), std::nullopt);
    EXPECT_EQ(FindMember(items, TFindBy::Nickname, ""), std::nullopt);
}

}  // namespace
}  // namespace zv
