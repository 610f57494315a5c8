// What the hall window does with a link of its hall pages: the decisions are plain data, so the
// rules are tested without a browser.
#pragma once

#include <QUrl>
#include <cstdint>
#include <string>

#include "client/foundation/Brand.h"

namespace zv {

struct THallUser {
    uint32_t UserId = 0;
    std::string PasswordHash;
    uint8_t UserGroup = 0;
    bool UserFlagA = false;
};

enum class THallAction {
    Allow,         // the browser goes on
    Navigate,      // the hall browser goes to Url instead
    EnterRoom,     // Room, Flag (hidden entry asked)
    ShowDistrict,  // Area: the district's room list in the hall browser
    OpenBrowser,   // Url in the user's browser
    ShowGame,      // Url on the game page
    Box,           // Text in a message box (caption "提示")
    LaunchGame,    // the game client
    Cancel,
};

struct THallDecision {
    THallAction Action = THallAction::Allow;
    QUrl Url;  // parsed once; what the decision saw is what loads
    uint32_t Room = 0;
    bool Flag = false;
    uint32_t Area = 0;
    std::string Text;
};

// Links followed in the hall pane (wbHall).
THallDecision DecideHallLink(const std::string &address, const TWebAddresses &web, const THallUser &user);
// Links followed in the district pane (wbDistricts); game_address is the web-game page. The link is
// parsed once; every later rule, the credential and the address to load come from that parse.
THallDecision DecideDistrictLink(const std::string &address, const TWebAddresses &web, const THallUser &user,
                                 const std::string &game_address);

// True when the address is a web address on one of the deployment's hosts (the hosts of the brand's
// and the server list's addresses). Only those are ever given the user's credential.
bool IsDeploymentAddress(const std::string &address, const TWebAddresses &web);

// Empty (invalid) when the brand's address is not a web address.
QUrl HallHomeUrl(const TWebAddresses &web, const THallUser &user);
QUrl DistrictUrl(const TWebAddresses &web, const THallUser &user, uint32_t area);
// The game client's parameter text: "|id|hash" quoted, the hash in lower case. It is handed to the
// game through an inherited descriptor (kGameCredentialArgument), never on its command line.
std::string GameLaunchParameter(uint32_t user_id, const std::string &password_hash);
// The room of the direct-entry box: a whole number of 32 bits, blanks around ignored; 0 for none.
uint32_t DirectRoomNumber(const std::string &text);
// Guests (0) and basic members (6): no safe box, no VIP links, the car page for them only.
bool IsGuestOrBasicGroup(uint8_t group);
// Groups that enter password rooms without the password.
bool SkipsRoomPassword(uint8_t group);
// An entry charge below zero is asked about first; "进入该房间每 60 秒会扣除 10 点积分，确定要进入吗？" for a
// charge of -6000.
std::string EntryChargeQuestion(int32_t entry_charge);

inline constexpr char kGameCredentialArgument[] = "--credential-fd=3";

// The deployment's web-game page (path /QiPai.aspx on the game host).
inline constexpr char kWebGameAddress[] = "http://game.zavira.example/QiPai.aspx";

}  // namespace zv
