// Message numbers of the chat-server and hall-server conversations, listed once. An answer's type
// is its request's type + 128.
#pragma once

#include <cstdint>

namespace zv::msg {

// chat server (hall server client)
inline constexpr uint8_t kInstallReport = 93;
inline constexpr uint8_t kServerNotice = 97;  // notice from the server
inline constexpr uint8_t kLogin = 99;
inline constexpr uint8_t kLogout = 100;
inline constexpr uint8_t kUserInfo = 101;
inline constexpr uint8_t kUpdateProfile = 102;
inline constexpr uint8_t kOpenSafeBox = 103;
inline constexpr uint8_t kSafeBoxTransfer = 104;
inline constexpr uint8_t kQueryLine = 105;
inline constexpr uint8_t kHeartbeat = 118;

// hall server and room check (main hall window)
inline constexpr uint8_t kRoomLocation = 89;
inline constexpr uint8_t kOnlineCount = 90;
inline constexpr uint8_t kRelayList = 91;
inline constexpr uint8_t kRoomCheck = 92;

constexpr uint8_t AnswerOf(uint8_t request) { return static_cast<uint8_t>(request + 128); }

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

// delivery codes
inline constexpr int kDeliveryResponse = 3;
inline constexpr int kDeliveryRequest = 4;

}  // namespace zv::msg
