/*
 * Ties each chat-server and hall-server record to its message type byte and to that type's row in
 * the message table. Put encodes with the row's full size as a capacity hint for the buffer; Get
 * decodes and returns nothing when the body is shorter than the row's min_size. Bodies that hold
 * one value travel as a small record (Word, Count16, LineAnswer, Notice), and their decoders hand
 * back just that value. Decoders skip the leading type without checking it, so the caller chooses
 * the decoder, for instance from RequestType.
 */
#include "protocol/HallProtocol.h"

#include "protocol/HallFields.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"

namespace zv::hall {

namespace {

template <class T>
Body Put(uint8_t type, const T &record) {
    // The size only reserves buffer space; a body with a long text tail grows past it.
    return wire::Encode(type, record, msg::Info(type).size);
}

template <class T>
std::optional<T> Get(uint8_t type, const uint8_t *p, size_t n) {
    // min_size, not size, decides here: a line answer is 268 bytes in full but is accepted from
    // 13.
    return wire::Decode<T>(p, n, msg::Info(type).min_size);
}

}  // namespace

uint32_t RequestType(const uint8_t *p, size_t n) {
    // Null or fewer than 4 bytes gives 0; otherwise the first u32, read the way WireReader reads
    // it.
    if (!p || n < 4) return 0;
    return WireReader(p, n).U32();
}

Body Encode(const LoginRequest &r) { return Put(msg::kLogin, r); }
std::optional<LoginRequest> DecodeLoginRequest(const uint8_t *p, size_t n) {
    return Get<LoginRequest>(msg::kLogin, p, n);
}

Body Encode(const LogoutRequest &r) { return Put(msg::kLogout, r); }
std::optional<LogoutRequest> DecodeLogoutRequest(const uint8_t *p, size_t n) {
    return Get<LogoutRequest>(msg::kLogout, p, n);
}

Body Encode(const UserInfoRequest &r) { return Put(msg::kUserInfo, r); }
std::optional<UserInfoRequest> DecodeUserInfoRequest(const uint8_t *p, size_t n) {
    return Get<UserInfoRequest>(msg::kUserInfo, p, n);
}

Body Encode(const ProfileRequest &r) { return Put(msg::kUpdateProfile, r); }
std::optional<ProfileRequest> DecodeProfileRequest(const uint8_t *p, size_t n) {
    return Get<ProfileRequest>(msg::kUpdateProfile, p, n);
}

Body Encode(const OpenSafeBoxRequest &r) { return Put(msg::kOpenSafeBox, r); }
std::optional<OpenSafeBoxRequest> DecodeOpenSafeBoxRequest(const uint8_t *p, size_t n) {
    return Get<OpenSafeBoxRequest>(msg::kOpenSafeBox, p, n);
}

Body Encode(const SafeBoxTransferRequest &r) { return Put(msg::kSafeBoxTransfer, r); }
std::optional<SafeBoxTransferRequest> DecodeSafeBoxTransferRequest(const uint8_t *p, size_t n) {
    return Get<SafeBoxTransferRequest>(msg::kSafeBoxTransfer, p, n);
}

// The type plus eight reserved zero bytes make 12 bytes, the line query's size.
Body EncodeQueryLine() { return Put(msg::kQueryLine, LineQuery{}); }

Body Encode(const HeartbeatRequest &r) { return Put(msg::kHeartbeat, r); }
std::optional<HeartbeatRequest> DecodeHeartbeatRequest(const uint8_t *p, size_t n) {
    return Get<HeartbeatRequest>(msg::kHeartbeat, p, n);
}

Body Encode(const InstallReport &r) { return Put(msg::kInstallReport, r); }
std::optional<InstallReport> DecodeInstallReport(const uint8_t *p, size_t n) {
    return Get<InstallReport>(msg::kInstallReport, p, n);
}

Body Encode(const RoomLocationRequest &r) { return Put(msg::kRoomLocation, r); }
std::optional<RoomLocationRequest> DecodeRoomLocationRequest(const uint8_t *p, size_t n) {
    return Get<RoomLocationRequest>(msg::kRoomLocation, p, n);
}

// The type plus a zero word make 8 bytes, the same Word layout the room check uses for its room
// number.
Body EncodeOnlineCountRequest() { return Put(msg::kOnlineCount, Word{}); }
Body EncodeRelayListRequest() { return Put(msg::kRelayList, Word{}); }
Body EncodeRoomCheck(uint32_t room_id) { return Put(msg::kRoomCheck, Word{room_id}); }
std::optional<uint32_t> DecodeRoomCheck(const uint8_t *p, size_t n) {
    // The decoded Word is unwrapped to its value; a short body still yields nothing rather than 0.
    if (auto w = Get<Word>(msg::kRoomCheck, p, n)) return w->Value;
    return std::nullopt;
}

Body Encode(const LoginAnswer &a) { return Put(msg::kLoginAnswer, a); }
std::optional<LoginAnswer> DecodeLoginAnswer(const uint8_t *p, size_t n) {
    return Get<LoginAnswer>(msg::kLoginAnswer, p, n);
}

Body Encode(const UserInfoAnswer &a) { return Put(msg::kUserInfoAnswer, a); }
std::optional<UserInfoAnswer> DecodeUserInfoAnswer(const uint8_t *p, size_t n) {
    return Get<UserInfoAnswer>(msg::kUserInfoAnswer, p, n);
}

Body EncodeProfileAnswer(uint32_t result) { return Put(msg::kProfileAnswer, Word{result}); }
std::optional<uint32_t> DecodeProfileAnswer(const uint8_t *p, size_t n) {
    if (auto w = Get<Word>(msg::kProfileAnswer, p, n)) return w->Value;
    return std::nullopt;
}

Body Encode(const SafeBoxAnswer &a) { return Put(msg::kSafeBoxAnswer, a); }
std::optional<SafeBoxAnswer> DecodeSafeBoxAnswer(const uint8_t *p, size_t n) {
    return Get<SafeBoxAnswer>(msg::kSafeBoxAnswer, p, n);
}

Body Encode(const SafeBoxTransferAnswer &a) { return Put(msg::kSafeBoxTransferAnswer, a); }
std::optional<SafeBoxTransferAnswer> DecodeSafeBoxTransferAnswer(const uint8_t *p, size_t n) {
    return Get<SafeBoxTransferAnswer>(msg::kSafeBoxTransferAnswer, p, n);
}

// The text goes into a LineAnswer record, which writes 8 reserved bytes before it.
Body EncodeLineAnswer(const std::string &text) { return Put(msg::kLineAnswer, LineAnswer{text}); }
std::optional<std::string> DecodeLineAnswer(const uint8_t *p, size_t n) {
    if (auto a = Get<LineAnswer>(msg::kLineAnswer, p, n)) return a->Text;
    return std::nullopt;
}

// Same 8-byte layout as the one-word requests, with the word left at zero.
Body EncodeHeartbeatAnswer() { return Put(msg::kHeartbeatAnswer, Word{}); }

// The text is preceded by a u32 byte count, so a notice body is 8 bytes plus its GBK text.
Body EncodeServerNotice(const std::string &text) { return Put(msg::kServerNotice, Notice{text}); }
std::optional<std::string> DecodeServerNotice(const uint8_t *p, size_t n) {
    if (auto a = Get<Notice>(msg::kServerNotice, p, n)) return a->Text;
    return std::nullopt;
}

Body Encode(const RoomLocationAnswer &a) { return Put(msg::kRoomLocationAnswer, a); }
std::optional<RoomLocationAnswer> DecodeRoomLocationAnswer(const uint8_t *p, size_t n) {
    return Get<RoomLocationAnswer>(msg::kRoomLocationAnswer, p, n);
}

// 4 type + 2 count make the 6 bytes the table gives this answer.
Body EncodeOnlineCountAnswer(uint16_t count) { return Put(msg::kOnlineCountAnswer, Count16{count}); }
std::optional<uint16_t> DecodeOnlineCountAnswer(const uint8_t *p, size_t n) {
    if (auto a = Get<Count16>(msg::kOnlineCountAnswer, p, n)) return a->Value;
    return std::nullopt;
}

Body EncodeRelayList(const std::vector<RelayEntry> &relays) {
    return Put(msg::kRelayListAnswer, RelayList{relays});
}
std::optional<std::vector<RelayEntry>> DecodeRelayList(const uint8_t *p, size_t n) {
    // Moving the vector out avoids copying every entry out of the decoded record.
    if (auto a = Get<RelayList>(msg::kRelayListAnswer, p, n)) return std::move(a->Relays);
    return std::nullopt;
}

Body EncodeRoomCheckAnswer(uint32_t room_key) { return Put(msg::kRoomCheckAnswer, Word{room_key}); }
std::optional<uint32_t> DecodeRoomCheckAnswer(const uint8_t *p, size_t n) {
    if (auto w = Get<Word>(msg::kRoomCheckAnswer, p, n)) return w->Value;
    return std::nullopt;
}

}  // namespace zv::hall
