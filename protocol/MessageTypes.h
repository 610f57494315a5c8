// Message numbers of the chat-server and hall-server conversations, listed once. An answer's type
// is its request's type + 128.
#pragma once

#include <cstdint>

namespace zv::msg {

// chat server (hall server client)
inline constexpr uint8_t kInstallReport = 93;
// The chat-server requests (93..118) sit above every hall-server number (89..92) and every
// room-server number below 128 in this file, so the three conversations never share a request or
// notice number.
inline constexpr uint8_t kServerNotice = 97;  // notice from the server
inline constexpr uint8_t kLogin = 99;
inline constexpr uint8_t kLogout = 100;
inline constexpr uint8_t kUserInfo = 101;
inline constexpr uint8_t kUpdateProfile = 102;
inline constexpr uint8_t kOpenSafeBox = 103;
inline constexpr uint8_t kSafeBoxTransfer = 104;
inline constexpr uint8_t kQueryLine = 105;
// kHeartbeat stands apart at 118, and its answer, 246, is the highest answer number defined here.
inline constexpr uint8_t kHeartbeat = 118;

// hall server and room check (main hall window)
inline constexpr uint8_t kRoomLocation = 89;
// Each hall request's answer is its number + 128, so the four answers 217..220 stay consecutive
// like their requests.
inline constexpr uint8_t kOnlineCount = 90;
inline constexpr uint8_t kRelayList = 91;
inline constexpr uint8_t kRoomCheck = 92;

// room server: requests (2..83); the answer of a request is its type + 128
inline constexpr uint8_t kLockRoom = 2;
inline constexpr uint8_t kClearKicked = 3;
inline constexpr uint8_t kClearBanned = 4;
inline constexpr uint8_t kViewAddress = 5;
inline constexpr uint8_t kMemberList = 6;
inline constexpr uint8_t kMicOrder = 7;
inline constexpr uint8_t kGiftHistory = 8;
inline constexpr uint8_t kWelcomeTexts = 9;
inline constexpr uint8_t kEnterRoom = 10;
inline constexpr uint8_t kLeaveRoom = 11;
inline constexpr uint8_t kKeepAlive = 12;
inline constexpr uint8_t kLevelNames = 13;
inline constexpr uint8_t kShake = 19;
inline constexpr uint8_t kCastle = 29;
inline constexpr uint8_t kOnlineStatus = 34;
inline constexpr uint8_t kGiftMessages = 36;
inline constexpr uint8_t kMicRequest = 37;
inline constexpr uint8_t kLeaveMic = 38;
inline constexpr uint8_t kPrivateMicAsk = 40;
inline constexpr uint8_t kPrivateMicLink = 41;
inline constexpr uint8_t kPrivateMicInvite = 42;
inline constexpr uint8_t kEndPrivateMic = 43;
inline constexpr uint8_t kViewCoins = 46;
inline constexpr uint8_t kChat = 47;
inline constexpr uint8_t kManage = 48;
inline constexpr uint8_t kRoomSettings = 50;
inline constexpr uint8_t kSetUserFlags = 52;
inline constexpr uint8_t kAddToList = 53;
inline constexpr uint8_t kRemoveFromList = 54;
inline constexpr uint8_t kListRequest = 55;
inline constexpr uint8_t kPopularity = 56;
inline constexpr uint8_t kAcclaim = 57;
inline constexpr uint8_t kSetWelcomeTexts = 60;
inline constexpr uint8_t kPrivateMicAnswer = 64;
inline constexpr uint8_t kViewHardware = 65;
inline constexpr uint8_t kMediaSwitch = 66;
inline constexpr uint8_t kRights = 71;

// room server: notices (delivery code 4); some share their number with the request they relay
inline constexpr uint8_t kBalanceNotice = 15;
// Notice numbers lie in the same range as room requests, e.g. kUserEntered 16 next to kLevelNames
// 13. A type under 128 alone does not say whether a message is a request or a notice;
// MessageInfo::request in the message table records that.
inline constexpr uint8_t kUserEntered = 16;
inline constexpr uint8_t kUserLeft = 17;
inline constexpr uint8_t kUserState = 18;
inline constexpr uint8_t kUserValue = 20;
inline constexpr uint8_t kMicOrderNotice = 23;
inline constexpr uint8_t kPublishGrant = 39;
inline constexpr uint8_t kOffMic = 44;
inline constexpr uint8_t kManaged = 49;
inline constexpr uint8_t kRoomChanged = 51;
inline constexpr uint8_t kAcclaimed = 58;
inline constexpr uint8_t kCastleChanged = 63;
inline constexpr uint8_t kMemberBatch = 67;
inline constexpr uint8_t kChannelTable = 70;

// Adds 128 and wraps to a byte. Every request in this file is below 128, so each answer lands in
// 128..255, clear of all request and notice numbers. For example, kLogin 99 gives 227 and
// kLockRoom 2 gives 130. Being constexpr, the result can name switch cases and the constants
// below.
constexpr uint8_t AnswerOf(uint8_t request) { return static_cast<uint8_t>(request + 128); }

// Each answer is computed from its request rather than written out, so renumbering a request moves
// its answer with it; the trailing numbers only record the computed values.
inline constexpr uint8_t kLoginAnswer = AnswerOf(kLogin);                      // 227
inline constexpr uint8_t kUserInfoAnswer = AnswerOf(kUserInfo);                // 229
inline constexpr uint8_t kProfileAnswer = AnswerOf(kUpdateProfile);            // 230
inline constexpr uint8_t kSafeBoxAnswer = AnswerOf(kOpenSafeBox);              // 231
inline constexpr uint8_t kSafeBoxTransferAnswer = AnswerOf(kSafeBoxTransfer);  // 232
inline constexpr uint8_t kLineAnswer = AnswerOf(kQueryLine);                   // 233
inline constexpr uint8_t kHeartbeatAnswer = AnswerOf(kHeartbeat);              // 246
inline constexpr uint8_t kRoomLocationAnswer = AnswerOf(kRoomLocation);        // 217
inline constexpr uint8_t kOnlineCountAnswer = AnswerOf(kOnlineCount);          // 218
inline constexpr uint8_t kRelayListAnswer = AnswerOf(kRelayList);              // 219
inline constexpr uint8_t kRoomCheckAnswer = AnswerOf(kRoomCheck);              // 220

// Room answers follow the same rule, so their range 130..211 interleaves with the chat and hall
// answers; e.g. kGamePointsAnswer 209 lies below kRoomLocationAnswer 217.
inline constexpr uint8_t kLockAnswer = AnswerOf(kLockRoom);               // 130
inline constexpr uint8_t kAddressAnswer = AnswerOf(kViewAddress);         // 133
inline constexpr uint8_t kGiftHistoryAnswer = AnswerOf(kGiftHistory);     // 136
inline constexpr uint8_t kWelcomeAnswer = AnswerOf(kWelcomeTexts);        // 137
inline constexpr uint8_t kEnterAnswer = AnswerOf(kEnterRoom);             // 138
inline constexpr uint8_t kLeaveAnswer = AnswerOf(kLeaveRoom);             // 139
inline constexpr uint8_t kKeepAliveAnswer = AnswerOf(kKeepAlive);         // 140
inline constexpr uint8_t kLevelNamesAnswer = AnswerOf(kLevelNames);       // 141
inline constexpr uint8_t kCastleAnswer = AnswerOf(kCastle);               // 157
inline constexpr uint8_t kMicAnswer = AnswerOf(kMicRequest);              // 165
inline constexpr uint8_t kInviteAnswer = AnswerOf(kPrivateMicInvite);     // 170
inline constexpr uint8_t kCoinsAnswer = AnswerOf(kViewCoins);             // 174
inline constexpr uint8_t kChatAnswer = AnswerOf(kChat);                   // 175
inline constexpr uint8_t kListAddedAnswer = AnswerOf(kAddToList);         // 181
inline constexpr uint8_t kListRemovedAnswer = AnswerOf(kRemoveFromList);  // 182
inline constexpr uint8_t kListAnswer = AnswerOf(kListRequest);            // 183
inline constexpr uint8_t kPopularityAnswer = AnswerOf(kPopularity);       // 184
inline constexpr uint8_t kAcclaimAnswer = AnswerOf(kAcclaim);             // 185
inline constexpr uint8_t kWelcomeSetAnswer = AnswerOf(kSetWelcomeTexts);  // 188
inline constexpr uint8_t kHardwareAnswer = AnswerOf(kViewHardware);       // 193
inline constexpr uint8_t kRightsAnswer = AnswerOf(kRights);               // 199

// room gifts and effects
inline constexpr uint8_t kSealPut = 21;   // notice to the room
inline constexpr uint8_t kSealedMe = 22;  // notice to the member who got the seal
inline constexpr uint8_t kSendGift = 26;
inline constexpr uint8_t kGiftCounter = 27;   // notice
inline constexpr uint8_t kGiftReceived = 31;  // notice
inline constexpr uint8_t kPutSeal = 32;
inline constexpr uint8_t kClearSeal = 33;
inline constexpr uint8_t kLuckyBonus = 35;  // notice
inline constexpr uint8_t kMagicEmotion = 45;
inline constexpr uint8_t kMagicEmotionSent = 59;  // notice
inline constexpr uint8_t kGiftBroadcast = 61;     // notice
inline constexpr uint8_t kGiftGiven = 62;         // notice
inline constexpr uint8_t kFireworksBloom = 69;    // notice
inline constexpr uint8_t kFireworks = 72;
inline constexpr uint8_t kGiftAnswer = AnswerOf(kSendGift);              // 154
inline constexpr uint8_t kSealPutAnswer = AnswerOf(kPutSeal);            // 160
inline constexpr uint8_t kSealClearedAnswer = AnswerOf(kClearSeal);      // 161
inline constexpr uint8_t kMagicEmotionAnswer = AnswerOf(kMagicEmotion);  // 173
inline constexpr uint8_t kFireworksAnswer = AnswerOf(kFireworks);        // 200

// room games and money
inline constexpr uint8_t kDice = 24;
inline constexpr uint8_t kDiceThrown = 25;  // notice
inline constexpr uint8_t kExchangePoints = 30;
// The game-point requests 81..83 are the top of the room request range 2..83 named above, and
// their answers 209..211 follow the +128 rule.
inline constexpr uint8_t kGamePoints = 81;
inline constexpr uint8_t kGameStart = 82;
inline constexpr uint8_t kBuyGamePoints = 83;
// kPresenceReward (87) is a notice numbered above that request range, still below the hall-server
// block at 89.
inline constexpr uint8_t kPresenceReward = 87;                             // notice
inline constexpr uint8_t kDiceAnswer = AnswerOf(kDice);                    // 152
inline constexpr uint8_t kExchangeAnswer = AnswerOf(kExchangePoints);      // 158
inline constexpr uint8_t kGamePointsAnswer = AnswerOf(kGamePoints);        // 209
inline constexpr uint8_t kGameStartAnswer = AnswerOf(kGameStart);          // 210
inline constexpr uint8_t kBuyGamePointsAnswer = AnswerOf(kBuyGamePoints);  // 211

// delivery codes
inline constexpr int kDeliveryResponse = 3;
inline constexpr int kDeliveryRequest = 4;

}  // namespace zv::msg
