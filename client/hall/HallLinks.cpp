#include "client/hall/HallLinks.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

THallDecision DecideHallLink(const std::string &address, const TWebAddresses &web, const THallUser &user) {
    if (address == "about:blank") return Make(THallAction::Allow);
    if (address == web.UrlExchange || address == web.UrlMessage) {
        THallDecision d = Make(THallAction::Navigate);
        d.Url = address + "?UserID=" + std::to_string(user.UserId);
        return d;
    }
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
    return Make(THallAction::Allow);
}

THallDecision DecideDistrictLink(const std::string &address, const TWebAddresses &web, const THallUser &user,
                                 const std::string &game_address) {
    if (address == "about:blank" || address == web.UrlArea) return Make(THallAction::Allow);
    const std::string lower = Lower(address);
    if (const size_t at = lower.find("areaid="); at != std::string::npos) {
        const std::string tail = lower.substr(at + 7);
        uint32_t area = 0;
        THallDecision d = Make(THallAction::ShowDistrict);
        if (RoomNumber(tail.substr(0, tail.find('&')), area) && area > 0) d.Area = area;
        return d;  // Area 0: only the hall tab is selected
    }
    if (!web.UrlCarClient.empty() && address == web.UrlCarClient) {
        if (!IsGuestOrBasic(user)) return Make(THallAction::Cancel);
        THallDecision d = Make(THallAction::Box);
        d.Text = "车行只对VIP及以上用户开放，请提升您的用户级别";
        return d;
    }
    if (address == game_address) return Make(THallAction::LaunchGame);
    const std::string suffix = Contains(lower, "getpara") && IsDeploymentAddress(address, web)
                                   ? "?UserID=" + std::to_string(user.UserId) + "&pwd=" + user.PasswordHash
                                   : std::string();
    if (Contains(lower, "isvip") && IsGuestOrBasic(user)) {
        THallDecision d = Make(THallAction::Box);
        d.Text = "只对VIP及以上用户开放，请提升您的用户级别";
        return d;
    }
    THallDecision d;
    d.Url = address + suffix;
    const std::string target = Lower(d.Url);
    d.Action = Contains(target, "popup")    ? THallAction::OpenBrowser
               : Contains(target, "isgame") ? THallAction::ShowGame
                                            : THallAction::Navigate;
    return d;
}

namespace {
// The host of a web address, lower case, without user part or port; empty for anything else.
std::string HostOf(const std::string &address) {
    const std::string lower = Lower(address);
    size_t start;
    if (lower.rfind("http://", 0) == 0)
        start = 7;
    else if (lower.rfind("https://", 0) == 0)
        start = 8;
    else
        return {};
    // browsers end the authority at any of these, and read "\\" as "/"
    const size_t end = lower.find_first_of("/?#\\", start);
    std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (const size_t colon = authority.rfind(':'); colon != std::string::npos) authority.erase(colon);
    while (!authority.empty() && authority.back() == '.') authority.pop_back();
    return authority;
}
}  // namespace

bool IsDeploymentAddress(const std::string &address, const TWebAddresses &web) {
    const std::string host = HostOf(address);
    if (host.empty()) return false;
    for (const std::string *base : {&web.UrlHome, &web.UrlWww, &web.UrlRoom, &web.UrlUpdate, &web.UrlLogin,
                                    &web.UrlPay, &web.UrlSale, &web.UrlCar})
        if (HostOf(*base) == host) return true;
    return false;
}

std::string HallHomeUrl(const TWebAddresses &web, const THallUser &user) {
    return web.UrlRoomBase + "?UserName=" + std::to_string(user.UserId) + "&PWD=" + user.PasswordHash;
}

std::string DistrictUrl(const TWebAddresses &web, const THallUser &user, uint32_t area) {
    return web.UrlRooms + "areaid=" + std::to_string(area) + "&userid=" + std::to_string(user.UserId) +
           (user.UserFlagA ? "&level=1" : "&level=0");
}

std::string GameLaunchParameter(uint32_t user_id, const std::string &password_hash) {
    return "\"|" + std::to_string(user_id) + "|" + Lower(password_hash) + "\"";
}

uint32_t DirectRoomNumber(const std::string &text) {
    uint32_t room = 0;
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
    return "进入该房间每 " + std::to_string(-entry_charge / 100) + " 秒会扣除 10 点积分，确定要进入吗？";
}

}  // namespace zv
