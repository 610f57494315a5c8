/*
 * Checks the hall's link rules without any window. DecideHallLink and DecideDistrictLink take a
 * clicked address, the brand's web addresses and the user, and return a THallDecision. Each case
 * compares the decision's action and its room, flag, area, box text or URL. IsDeploymentAddress
 * decides which hosts count as the deployment's own, and only those hosts get UserID and pwd
 * appended. The table tests build their addresses with Web() and tag each failure with the
 * address. The last tests cover the built hall and district URLs, the launch parameter, the charge
 * question, the group predicates and the direct room-number box.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "client/hall/HallLinks.h"
#include "client/web/WebAddress.h"
#include "tests/support/AddressCases.h"

namespace zv {
namespace {

// Selects brand 2 and then builds its URLs. The cases compare against the resulting Url fields,
// not fixed hosts, so they hold for whatever addresses that brand has.
TWebAddresses Web() {
    TWebAddresses w;
    w.SelectBrand(2);
    w.BuildUrls();
    return w;
}

TEST(HallLinks, HallPaneRules) {
    const TWebAddresses web = Web();
    // Positional fields as the expectations show: 10001 is the id that appears as UserID, "HASH"
    // is the credential that appears as pwd, and 3 is the group (group 6 is the basic one refused
    // below).
    THallUser user{10001, "HASH", 3, false};
    using A = THallAction;
    // An empty url skips the URL check, and room and flag default to 0 and false for actions that
    // don't enter a room.
    struct Case {
        std::string address;
        A action;
        uint32_t room = 0;
        bool flag = false;
        std::string url = {};
    } cases[] = {
        {"about:blank", A::Allow},
        {web.UrlExchange, A::Navigate, 0, false, web.UrlExchange + "?UserID=10001"},
        {web.UrlMessage, A::Navigate, 0, false, web.UrlMessage + "?UserID=10001"},
        {"http://www.example.test/news", A::Allow},
        {"http://12345&1/", A::EnterRoom, 12345, true},
        {"http://12345&0/", A::EnterRoom, 12345, false},
        {"http://12345&1//", A::EnterRoom, 12345, true},  // every "/" of the flag goes
        {"http://12345&2/", A::EnterRoom, 12345, false},
        {"http://www.12345&1/", A::Allow},  // "www." wins
        {"http://abc&1/", A::Allow},
        {"http://99999999999&1/", A::Allow},  // no room number fits
        {"http://-5&1/", A::Allow},
        {"http://room.zavira.example/rooms.aspx?areaid=1", A::Allow},
        {"file:///etc/passwd", A::Allow},  // allowed by the rules; the page never loads non-web addresses
        {"", A::Allow},
    };
    // Every field of the decision is compared, and the address is streamed into each failure so a
    // broken row names itself.
    for (const auto &c : cases) {
        const THallDecision d = DecideHallLink(c.address, web, user);
        EXPECT_EQ(d.Action, c.action) << c.address;
        EXPECT_EQ(d.Room, c.room) << c.address;
        EXPECT_EQ(d.Flag, c.flag) << c.address;
        if (!c.url.empty()) EXPECT_EQ(WebAddressText(d.Url), c.url) << c.address;
    }
}

TEST(HallLinks, DistrictPaneRules) {
    const TWebAddresses web = Web();
    const std::string game = kWebGameAddress;
    // The member is in group 3 and basic is in group 6. The VIP-only pages and the car client
    // answer basic with a Box and member with a page.
    THallUser member{10001, "HASH", 3, false}, basic{10003, "H", 6, false};
    using A = THallAction;
    // text_or_url holds the expected box text when the action is Box, and the expected URL text
    // otherwise.
    struct Case {
        std::string address;
        THallUser user;
        A action;
        uint32_t area = 0;
        std::string text_or_url = {};
    } cases[] = {
        {"about:blank", member, A::Allow},
        {web.UrlArea, member, A::Allow},
        {"http://x/rooms.aspx?AreaID=3&y=1", member, A::ShowDistrict, 3},
        {"http://x/rooms.aspx?areaid=0", member, A::ShowDistrict, 0},
        {"http://x/rooms.aspx?areaid=abc", member, A::ShowDistrict, 0},
        {web.UrlCarClient, basic, A::Box, 0, "车行只对VIP及以上用户开放，请提升您的用户级别"},
        {web.UrlCarClient, member, A::Cancel},
        {game, member, A::LaunchGame},
        {"http://x/vip.aspx?isvip=1", basic, A::Box, 0, "只对VIP及以上用户开放，请提升您的用户级别"},
        {"http://x/vip.aspx?isvip=1", member, A::Navigate, 0, "http://x/vip.aspx?isvip=1"},
        // the credential goes only to the deployment's own hosts
        {web.UrlPay + "/mall.aspx?getpara=1", member, A::Navigate, 0,
         web.UrlPay + "/mall.aspx?getpara=1&UserID=10001&pwd=HASH"},
        {"http://x/mall.aspx?getpara=1", member, A::Navigate, 0, "http://x/mall.aspx?getpara=1"},
        {"http://x/notice.aspx?popup=1", member, A::OpenBrowser, 0, "http://x/notice.aspx?popup=1"},
        {"http://x/game.aspx?isgame=1", member, A::ShowGame, 0, "http://x/game.aspx?isgame=1"},
        {"http://x/other.aspx", member, A::Navigate, 0, "http://x/other.aspx"},
    };
    // Each link is decided with kWebGameAddress as the game page, which is the address that yields
    // LaunchGame.
    for (const auto &c : cases) {
        const THallDecision d = DecideDistrictLink(c.address, web, c.user, game);
        EXPECT_EQ(d.Action, c.action) << c.address;
        EXPECT_EQ(d.Area, c.area) << c.address;
        if (!c.text_or_url.empty())
            EXPECT_EQ(c.action == A::Box ? d.Text : WebAddressText(d.Url), c.text_or_url) << c.address;
    }
}

// UrlPay's host counts as own regardless of case, with a trailing dot, and on any port (":9"
// against the configured 8080). The same name counts as not own when it is only in the query, is a
// prefix of another domain, sits in userinfo before "@", follows a backslash or "#", uses a
// non-web scheme, or the address is empty.
TEST(HallLinks, OnlyTheDeploymentsHostsAreItsOwn) {
    TWebAddresses web = Web();
    web.UrlPay = "http://pay.zavira.test:8080";
    const std::string pay = "pay.zavira.test";
    struct Case {
        std::string address;
        bool own;
    } const cases[] = {
        {"http://" + pay + "/a?getpara=1", true},
        {"HTTPS://PAY.ZAVIRA.TEST./x", true},
        {"http://" + pay + ":9/x", true},
        {"http://evil.test/?x=" + pay, false},
        {"http://" + pay + ".evil.test/", false},
        {"http://" + pay + "@evil.test/", false},
        {"http://evil.test\\@" + pay + "/", false},
        {"http://evil.test#@" + pay + "/", false},
        {"ftp://" + pay + "/", false},
        {"javascript://" + pay + "/%0aalert(1)", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsDeploymentAddress(c.address, web), c.own) << c.address;
    const THallUser member{10001, "HASH", 3, false};
    // A getpara link to a host that merely starts with the pay host is navigated unchanged, with
    // no UserID or pwd added.
    EXPECT_EQ(
        WebAddressText(
            DecideDistrictLink("http://" + pay + ".evil.test/?getpara=1", web, member, kWebGameAddress).Url),
        "http://" + pay + ".evil.test/?getpara=1");
}

// The host the decision saw is the host of what is loaded or handed on, read back by any parser, and
// only the deployment's own hosts get the credential.
TEST(HallLinks, TheDecidedHostIsTheLoadedHostAndOnlyOwnHostsGetTheCredential) {
    // Using kOwnBase as UrlPay makes each case's own flag refer to the shared address table's own
    // base.
    TWebAddresses web = Web();
    web.UrlPay = test::kOwnBase;
    const THallUser member{10001, "HASH", 3, false};
    for (const auto &c : test::AddressCases()) {
        SCOPED_TRACE(c.link);
        const THallDecision d = DecideDistrictLink(c.link, web, member, kWebGameAddress);
        EXPECT_EQ(IsDeploymentAddress(c.link, web), c.own);
        // An empty expected host marks a link that does not parse: the district rule cancels it
        // instead of navigating.
        if (c.host.empty()) {
            EXPECT_EQ(d.Action, THallAction::Cancel);
            EXPECT_FALSE(ParseWebAddress(c.link));
            continue;
        }
        ASSERT_EQ(d.Action, THallAction::Navigate);
        EXPECT_EQ(WebHost(d.Url), c.host);
        const std::string text = WebAddressText(d.Url);
        // Qt's tolerant parser and its StrictMode parser must both read the decided host back from
        // the handed-on text. This way, whatever loads the page sees the host the rule judged.
        EXPECT_EQ(QUrl(QString::fromStdString(text)).host(QUrl::FullyEncoded).toStdString(), c.host);
        EXPECT_EQ(QUrl(QString::fromStdString(text), QUrl::StrictMode).host(QUrl::FullyEncoded).toStdString(),
                  c.host);
        // The credential may only travel as query items on own hosts, never as userinfo or inside
        // the fragment.
        EXPECT_TRUE(d.Url.userInfo().isEmpty()) << text;
        const QUrlQuery query(d.Url);
        EXPECT_EQ(query.hasQueryItem("pwd"), c.own) << text;
        EXPECT_EQ(query.queryItemValue("pwd").toStdString(), c.own ? "HASH" : "") << text;
        EXPECT_EQ(query.queryItemValue("UserID").toStdString(), c.own ? "10001" : "") << text;
        EXPECT_EQ(d.Url.fragment().contains("pwd"), false) << text;
        // what is handed on parses again to the very same address
        const auto again = ParseWebAddress(text);
        ASSERT_TRUE(again);
        EXPECT_EQ(WebAddressText(*again), text);
    }
}

// The game page is matched on the parsed address. Upper-case scheme and host and an explicit port
// 80 still launch the game. The backslash-"@" form does not parse and cancels. With a plain "@"
// the host is evil.test, so the link is an ordinary Navigate.
TEST(HallLinks, TheGamePageAndFixedPagesAreRecognisedByTheirParsedAddress) {
    const TWebAddresses web = Web();
    const THallUser member{10001, "HASH", 3, false};
    EXPECT_EQ(
        DecideDistrictLink("HTTP://GAME.zavira.example:80/QiPai.aspx", web, member, kWebGameAddress).Action,
        THallAction::LaunchGame);
    EXPECT_EQ(
        DecideDistrictLink("http://game.zavira.example\\@evil.test/QiPai.aspx", web, member, kWebGameAddress)
            .Action,
        THallAction::Cancel);
    EXPECT_EQ(
        DecideDistrictLink("http://game.zavira.example@evil.test/QiPai.aspx", web, member, kWebGameAddress)
            .Action,
        THallAction::Navigate);
}

// HallHomeUrl appends UserName and PWD to UrlRoomBase plus "/". DistrictUrl appends areaid, userid
// and level, where level is 1 or 0 from the user's last field.
TEST(HallLinks, AddressesAndTexts) {
    const TWebAddresses web = Web();
    EXPECT_EQ(WebAddressText(HallHomeUrl(web, {10001, "AB", 3, false})),
              web.UrlRoomBase + "/?UserName=10001&PWD=AB");
    EXPECT_EQ(WebAddressText(DistrictUrl(web, {10001, "AB", 3, true}, 2)),
              web.UrlRooms + "areaid=2&userid=10001&level=1");
    EXPECT_EQ(WebAddressText(DistrictUrl(web, {10001, "AB", 3, false}, 2)),
              web.UrlRooms + "areaid=2&userid=10001&level=0");
    // The hash is lower-cased, joined after the id with "|" and wrapped in quotes: 10001 and
    // "ABCDEF" give "|10001|abcdef" in quotes.
    EXPECT_EQ(GameLaunchParameter(10001, "ABCDEF"), "\"|10001|abcdef\"");
    EXPECT_EQ(EntryChargeQuestion(-6000), "进入该房间每 60 秒会扣除 10 点积分，确定要进入吗？");
}

TEST(HallLinks, GroupRulesAndTheDirectEntryBox) {
    // Walks all 256 group values. Only groups 1, 15, 17, 21 and 22 skip the room password, and
    // only 0 and 6 count as guest or basic.
    for (int group = 0; group < 256; ++group) {
        const bool exempt = group == 1 || group == 15 || group == 17 || group == 21 || group == 22;
        EXPECT_EQ(SkipsRoomPassword(uint8_t(group)), exempt) << group;
        EXPECT_EQ(IsGuestOrBasicGroup(uint8_t(group)), group == 0 || group == 6) << group;
    }
    // DirectRoomNumber trims surrounding spaces and accepts up to 4294967295. It returns 0,
    // meaning no room, for overflow, empty text, "0", letters, a sign, inner spaces or non-digit
    // text.
    const std::pair<std::string, uint32_t> boxes[] = {
        {"1001", 1001},    {" 1001 ", 1001},   {"4294967295", 4294967295u},
        {"4294967296", 0}, {"10000000000", 0}, {"", 0},
        {"0", 0},          {"12a", 0},         {"-5", 0},
        {"1 2", 0},        {"房间", 0},
    };
    for (const auto &[text, room] : boxes) EXPECT_EQ(DirectRoomNumber(text), room) << text;
}

}  // namespace
}  // namespace zv
