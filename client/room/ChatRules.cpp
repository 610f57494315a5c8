/*
 * Decides on the client whether a chat request may go out, returning an empty string or the
 * refusal text. Login is checked first, then the request kind. Chat lines then face rights,
 * length, room options and rate, in that order.
 */
#include "client/room/ChatRules.h"

#include "protocol/room/RoomChat.h"

namespace zv {

std::string ChatRefusal(const TChatAttempt &a, const room::RoomRecord &room, const std::string &upgrade_url) {
    using namespace room;
    if (!a.LoggedIn) return "未登录";
    switch (a.Kind) {
        case kBulletin:
            return TestRight(a.RightsKey, kRightBulletin) || TestRight(a.RightsKey, kRightGroup1)
                       ? ""
                       : "权限不足";
        case kBulletin2: return TestRight(a.RightsKey, kRightSystem) ? "" : "权限不足";
        case kChatLine: break;
        default: return "";
    }
    // The no-limits right skips every remaining chat-line check.
    if (TestRight(a.RightsKey, kRightNoLimits)) return "";
    const bool basic = a.UserType == 0 || a.UserType == 6;
    if (a.Public && basic && a.TextBytes > 100)
        return "您不是注册用户，最多输入30个汉字，需要<a href=\"" + upgrade_url +
               "\" target=\"_blank\">升级到VIP</a>才能无限制发言哦";
    if (a.Public && room.Option(kOptNoPublicChat)) return "公聊频道已被禁止";
    if (!a.Public && room.Option(kOptNoPrivateChat)) return "私聊频道已被禁止";
    // Without an earlier request there is no rate check. Example: interval 2000 ms, last request
    // at 1000 and now 2500 gives 1500, which is too fast.
    if (a.LastChatMs && a.NowMs - *a.LastChatMs < int64_t(room.ChatIntervalMs)) return "发言太快";
    return "";
}

}  // namespace zv
