/*
 * Drives ChatRefusal through one attempt per rule. Each attempt is built from a logged-in member
 * of type 3 sending 10 bytes at 10000 ms, with a single field changed. An empty result means the
 * message may go; otherwise it is the refusal text for the user. The three rooms differ only in
 * which chat channel their options close, and all require 3000 ms between messages.
 */
#include <gtest/gtest.h>

#include "client/room/ChatRules.h"
#include "protocol/room/RoomChat.h"

namespace zv {
namespace {

using namespace room;

TEST(ChatRules, EveryCheckAndItsText) {
    RoomRecord plain, no_public, no_private;
    plain.ChatIntervalMs = no_public.ChatIntervalMs = no_private.ChatIntervalMs = 3000;
    SetBit(no_public.Options, kOptNoPublicChat);
    SetBit(no_private.Options, kOptNoPrivateChat);
    const std::string too_long =
        "您不是注册用户，最多输入30个汉字，需要<a href=\"http://u/\" "
        "target=\"_blank\">升级到VIP</a>才能无限制发言哦";

    const auto with = [](auto change) {
        TChatAttempt a;
        a.LoggedIn = true;
        a.UserType = 3;
        a.TextBytes = 10;
        a.NowMs = 10000;
        change(a);
        return a;
    };
    const struct {
        const char *what;
        TChatAttempt a;
        const RoomRecord &room;
        std::string reason;
    } cases[] = {
        {"not entered", with([](auto &a) { a.LoggedIn = false; }), plain, "未登录"},
        {"bulletin without its right", with([](auto &a) { a.Kind = kBulletin; }), plain, "权限不足"},
        {"bulletin", with([](auto &a) { a.Kind = kBulletin, a.RightsKey = WithRight(0, kRightBulletin); }),
         plain, ""},
        {"kind 2 without the system right", with([](auto &a) { a.Kind = kBulletin2; }), plain, "权限不足"},
        // the room server decides who may announce: the client sends it as it is
        {"announcement from any member", with([](auto &a) { a.Kind = kAnnouncement, a.UserType = 3; }),
         no_public, ""},
        {"auto reply has no limits", with([](auto &a) { a.Kind = kAutoReply, a.LastChatMs = 9999; }),
         no_private, ""},
        {"guest 100 bytes", with([](auto &a) { a.UserType = 0, a.TextBytes = 100; }), plain, ""},
        {"guest 101 bytes", with([](auto &a) { a.UserType = 0, a.TextBytes = 101; }), plain, too_long},
        {"basic member 101 bytes", with([](auto &a) { a.UserType = 6, a.TextBytes = 101; }), plain, too_long},
        {"member 101 bytes", with([](auto &a) { a.TextBytes = 101; }), plain, ""},
        {"guest whisper 101 bytes",
         with([](auto &a) { a.UserType = 0, a.Public = false, a.TextBytes = 101; }), plain, ""},
        {"public chat closed", with([](auto &) {}), no_public, "公聊频道已被禁止"},
        {"private chat closed", with([](auto &a) { a.Public = false; }), no_private, "私聊频道已被禁止"},
        {"public while only private is closed", with([](auto &) {}), no_private, ""},
        {"no-limits right",
         with([](auto &a) { a.RightsKey = WithRight(0, kRightNoLimits), a.LastChatMs = 9999; }), no_public,
         ""},
        {"one ms short of the interval", with([](auto &a) { a.LastChatMs = 7001; }), plain, "发言太快"},
        {"the interval passed", with([](auto &a) { a.LastChatMs = 7000; }), plain, ""},
    };
    // The third argument is the address placed in the upgrade link of the length refusal.
    // Interval: 10000 minus 7001 is 2999 ms, short of 3000 and refused, while 7000 gives exactly
    // 3000 and passes. An auto reply and the no-limits right both pass with only 1 ms since the
    // last message, and the right also passes the closed public channel.
    for (const auto &c : cases) EXPECT_EQ(ChatRefusal(c.a, c.room, "http://u/"), c.reason) << c.what;
}

}  // namespace
}  // namespace zv
