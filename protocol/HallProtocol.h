// Bodies of the chat-server and hall-server messages, with one encoder and one decoder each, shared
// by the client and the reference servers. Decoders take the received length and return nothing for
// a body shorter than its layout; texts are UTF-8 in the records and GBK on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::hall {

using Body = std::vector<uint8_t>;

// ---- requests to the chat server

struct LoginRequest {  // 99, 139 bytes
    uint32_t UserId = 0;
    std::string Account;       // Chars[51]
    std::string PasswordHash;  // Chars[33]
    uint8_t Flag = 0;
    std::string Mac;         // Text[12]
    std::string DiskSerial;  // Text[32]
};
Body Encode(const LoginRequest &r);
std::optional<LoginRequest> DecodeLoginRequest(const uint8_t *p, size_t n);

struct LogoutRequest {  // 100, 12 bytes
    uint32_t UserId = 0;
    uint32_t SessionKey = 0;
};
Body Encode(const LogoutRequest &r);
std::optional<LogoutRequest> DecodeLogoutRequest(const uint8_t *p, size_t n);

struct UserInfoRequest {  // 101, 20 bytes
    uint32_t UserId = 0;
    uint32_t TargetId = 0;
    uint32_t SessionKey = 0;
};
Body Encode(const UserInfoRequest &r);
std::optional<UserInfoRequest> DecodeUserInfoRequest(const uint8_t *p, size_t n);

struct ProfileRequest {  // 102, 14 + n bytes
    uint32_t UserId = 0;
    uint32_t SessionKey = 0;
    std::string Text;  // name=value lines joined by CR LF
};
Body Encode(const ProfileRequest &r);
std::optional<ProfileRequest> DecodeProfileRequest(const uint8_t *p, size_t n);

struct OpenSafeBoxRequest {  // 103, 45 bytes
    uint32_t UserId = 0;
    uint32_t SessionKey = 0;
    std::string PasswordHash;  // Text[32]
};
Body Encode(const OpenSafeBoxRequest &r);
std::optional<OpenSafeBoxRequest> DecodeOpenSafeBoxRequest(const uint8_t *p, size_t n);

struct SafeBoxTransferRequest {  // 104, 29 bytes
    uint32_t UserId = 0;
    uint32_t SessionKey = 0;
    uint8_t Operation = 0;
    int64_t First = 0;
    int64_t Second = 0;
};
Body Encode(const SafeBoxTransferRequest &r);
std::optional<SafeBoxTransferRequest> DecodeSafeBoxTransferRequest(const uint8_t *p, size_t n);

Body EncodeQueryLine();  // 105, 12 bytes

struct HeartbeatRequest {  // 118, 42 bytes
    uint32_t UserId = 0;
    std::string PasswordHash;  // Text[32]
};
Body Encode(const HeartbeatRequest &r);
std::optional<HeartbeatRequest> DecodeHeartbeatRequest(const uint8_t *p, size_t n);

struct InstallReport {  // 93, 87 bytes
    uint32_t SessionKey = 0;
    uint32_t UserId = 0;
    std::string CustomerId;  // Text[40]
    std::string Mac;         // Text[16]
    std::string LocalAddr;   // Text[16]
};
Body Encode(const InstallReport &r);
std::optional<InstallReport> DecodeInstallReport(const uint8_t *p, size_t n);

// ---- requests to the hall server and the room server

struct RoomLocationRequest {  // 89, 9 bytes
    uint32_t RoomId = 0;
    uint8_t LineIndex = 0;
};
Body Encode(const RoomLocationRequest &r);
std::optional<RoomLocationRequest> DecodeRoomLocationRequest(const uint8_t *p, size_t n);
Body EncodeOnlineCountRequest();         // 90, 8 bytes
Body EncodeRelayListRequest();           // 91, 8 bytes
Body EncodeRoomCheck(uint32_t room_id);  // 92, 8 bytes
std::optional<uint32_t> DecodeRoomCheck(const uint8_t *p, size_t n);

// Every request begins with its type; 0 when the body is too short.
uint32_t RequestType(const uint8_t *p, size_t n);

// ---- answers and notices

struct LoginAnswer {  // 227
    uint8_t Result = 0;
    uint32_t UserId = 0;
    uint32_t SessionKey = 0;
    uint8_t Trial = 0;
    double TrialExpiry = 0;
    uint8_t NoticeFlag = 0;
    uint8_t UserGroup = 0;
    std::string NoticeText;  // at most 100 bytes are used
};
Body Encode(const LoginAnswer &a);
std::optional<LoginAnswer> DecodeLoginAnswer(const uint8_t *p, size_t n);

struct UserInfoAnswer {  // 229
    uint32_t UserId = 0;
    uint8_t FlagA = 0;
    uint8_t FlagB = 0;
    uint32_t MaxRooms = 1;
    std::string Text;  // name=value lines
};
Body Encode(const UserInfoAnswer &a);
std::optional<UserInfoAnswer> DecodeUserInfoAnswer(const uint8_t *p, size_t n);

Body EncodeProfileAnswer(uint32_t result);  // 230
std::optional<uint32_t> DecodeProfileAnswer(const uint8_t *p, size_t n);

struct SafeBoxAnswer {  // 231
    int64_t First = 0;
    int64_t Second = 0;
    uint8_t Result = 0;
};
Body Encode(const SafeBoxAnswer &a);
std::optional<SafeBoxAnswer> DecodeSafeBoxAnswer(const uint8_t *p, size_t n);

struct SafeBoxTransferAnswer {  // 232
    int64_t Money = 0;
    int64_t Value12 = 0;
    int64_t Ticks = 0;
    int64_t Value28 = 0;
    uint8_t Error = 0;
};
Body Encode(const SafeBoxTransferAnswer &a);
std::optional<SafeBoxTransferAnswer> DecodeSafeBoxTransferAnswer(const uint8_t *p, size_t n);

Body EncodeLineAnswer(const std::string &text);  // 233
std::optional<std::string> DecodeLineAnswer(const uint8_t *p, size_t n);

Body EncodeHeartbeatAnswer();  // 246

Body EncodeServerNotice(const std::string &text);  // 97
std::optional<std::string> DecodeServerNotice(const uint8_t *p, size_t n);

struct RoomLocationAnswer {  // 217
    uint32_t RoomId = 0;
    uint32_t ServerAddr = 0;  // network order
    uint16_t ServerPort = 0;
    int32_t EntryCharge = 0;
    uint8_t PasswordFlag = 0;
};
Body Encode(const RoomLocationAnswer &a);
std::optional<RoomLocationAnswer> DecodeRoomLocationAnswer(const uint8_t *p, size_t n);

Body EncodeOnlineCountAnswer(uint16_t count);  // 218
std::optional<uint16_t> DecodeOnlineCountAnswer(const uint8_t *p, size_t n);

struct RelayEntry {
    uint32_t Addr = 0;  // network order
    uint16_t Port = 0;
};
Body EncodeRelayList(const std::vector<RelayEntry> &relays);  // 219
// entries past the end of the body are not read
std::optional<std::vector<RelayEntry>> DecodeRelayList(const uint8_t *p, size_t n);

Body EncodeRoomCheckAnswer(uint32_t room_key);  // 220
std::optional<uint32_t> DecodeRoomCheckAnswer(const uint8_t *p, size_t n);

}  // namespace zv::hall
