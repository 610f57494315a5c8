#include "client/hall/HallLinks.h"

#include <algorithm>
#include <cctype>

#include "client/web/WebAddress.h"
#include "platform/Text.h"

namespace zv {
namespace {

bool Contains(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A whole decimal number that fits in 32 bits.
bool RoomNumber(const std::string &text, uint32_t &out) {
    // At most 10 digits, so stoull cannot overflow or throw; "4294967296" then fails the 32-bit
    // test.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const uint64_t v = std::stoull(text);
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool IsGuestOrBasic(const THallUser &user) { return IsGuestOrBasicGroup(user.UserGroup); }

THallDecision Make(THallAction a) {
    THallDecision d;
    d.Action = a;
    return d;
}

// True when the parsed link is the same address as one of the deployment's own.
bool Same(const QUrl &url, const std::string &own) {
    // An own address that does not parse never matches.
    const auto parsed = ParseWebAddress(own);
    return parsed && *parsed == url;
}

}  // namespace

THallDecision DecideHallLink(const std::string &address, const TWebAddresses &web, const THallUser &user) {
    if (address == "about:blank") return Make(THallAction::Allow);
    const auto url = ParseWebAddress(address);
    // The exchange and message pages load with the user's number added as UserID.
    if (url && (Same(*url, web.UrlExchange) || Same(*url, web.UrlMessage))) {
        THallDecision d = Make(THallAction::Navigate);
        d.Url = WithQueryItems(*url, {{"UserID", std::to_string(user.UserId)}});
        return d;
    }
    // what follows never loads an address of its own: room links are not even valid addresses
    if (Contains(address, "www.")) return Make(THallAction::Allow);
    const std::string rest = address.size() > 7 ? address.substr(7) : std::string();
    const size_t amp = rest.find('&');
    if (amp != std::string::npos) {
        uint32_t room = 0;
        std::string flag = rest.substr(amp + 1);
        flag.erase(std::remove(flag.begin(), flag.end(), '/'), flag.end());
        if (RoomNumber(rest.substr(0, amp), room)) {
            THallDecision d = Make(THallAction::EnterRoom);
            d.Room = room;
            d.Flag = flag == "1";
            return d;
        }
    }
    // Text that is not a room number is left to the browser.
    return Make(THallAction::Allow);
}

THallDecision DecideDistrictLink(const std::string &address, const TWebAddresses &web, const THallUser &user,
                                 const std::string &game_address) {
    if (address == "about:blank") return Make(THallAction::Allow);
    // One parse: the text of the link is not looked at again.
    const auto url = ParseWebAddress(address);
    // An address that cannot be parsed is refused.
    if (!url) return Make(THallAction::Cancel);
    if (Same(*url, web.UrlArea)) return Make(THallAction::Allow);
    // Lower-cased, so the keyword tests below ignore case.
    const std::string lower = Lower(WebAddressText(*url));
    if (const size_t at = lower.find("areaid="); at != std::string::npos) {
        // The 7 characters of "areaid=" are skipped and the number runs to the next '&'.
        // "areaid=12&x=1" gives Area 12; a bad number or 0 leaves Area at 0.
        const std::string tail = lower.substr(at + 7);
        uint32_t area = 0;
        THallDecision d = Make(THallAction::ShowDistrict);
        if (RoomNumber(tail.substr(0, tail.find('&')), area) && area > 0) d.Area = area;
        return d;  // Area 0: only the hall tab is selected
    }
    if (Same(*url, web.UrlCarClient)) {
        // Users outside groups 0 and 6 get the car link cancelled; guests and basic members see
        // the box.
        if (!IsGuestOrBasic(user)) return Make(THallAction::Cancel);
        THallDecision d = Make(THallAction::Box);
        d.Text = "车行只对VIP及以上用户开放，请提升您的用户级别";
        return d;
    }
    if (Same(*url, game_address)) return Make(THallAction::LaunchGame);
    if (Contains(lower, "isvip") && IsGuestOrBasic(user)) {
        THallDecision d = Make(THallAction::Box);
        d.Text = "只对VIP及以上用户开放，请提升您的用户级别";
        return d;
    }
    THallDecision d;
    // The credential is added only when the link asks for it with "getpara" and its host belongs
    // to the deployment; otherwise the parsed URL loads unchanged.
    d.Url = Contains(lower, "getpara") && IsDeploymentHost(*url, web)
                ? WithQueryItems(*url, {{"UserID", std::to_string(user.UserId)}, {"pwd", user.PasswordHash}})
                : *url;
    // "popup" is tested before "isgame", so a link with both opens in the user's browser.
    d.Action = Contains(lower, "popup")    ? THallAction::OpenBrowser
               : Contains(lower, "isgame") ? THallAction::ShowGame
                                           : THallAction::Navigate;
    return d;
}

bool IsDeploymentAddress(const std::string &address, const TWebAddresses &web) {
    const auto url = ParseWebAddress(address);
    return url && IsDeploymentHost(*url, web);
}

QUrl HallHomeUrl(const TWebAddresses &web, const THallUser &user) {
    const auto base = ParseWebAddress(web.UrlRoomBase);
    if (!base) return {};
    // UserName carries the numeric user id.
    return WithQueryItems(*base, {{"UserName", std::to_string(user.UserId)}, {"PWD", user.PasswordHash}});
}

QUrl DistrictUrl(const TWebAddresses &web, const THallUser &user, uint32_t area) {
    const auto base = ParseWebAddress(web.UrlRooms);
    if (!base) return {};
    return WithQueryItems(*base, {{"areaid", std::to_string(area)},
                                  {"userid", std::to_string(user.UserId)},
                                  {"level", user.UserFlagA ? "1" : "0"}});
}

std::string GameLaunchParameter(uint32_t user_id, const std::string &password_hash) {
    // For user 42 and hash "AB9" this gives "|42|ab9" wrapped in double quotes.
    return "\"|" + std::to_string(user_id) + "|" + Lower(password_hash) + "\"";
}

uint32_t DirectRoomNumber(const std::string &text) {
    uint32_t room = 0;
    // Text that is not a valid number gives 0, the same as an empty box.
    return RoomNumber(Trim(text), room) ? room : 0;
}

bool IsGuestOrBasicGroup(uint8_t group) { return group == 0 || group == 6; }

bool SkipsRoomPassword(uint8_t group) {
    switch (group) {
        case 1:
        case 15:
        case 17:
        case 21:
        case 22: return true;
        default: return false;
    }
}

std::string EntryChargeQuestion(int32_t entry_charge) {
    // The charge divided by 100 gives seconds, truncated toward zero: -6000 gives 60, and -150
    // gives 1.
    return "进入该房间每 " + std::to_string(-entry_charge / 100) + " 秒会扣除 10 点积分，确定要进入吗？";
}

}  // namespace zv
