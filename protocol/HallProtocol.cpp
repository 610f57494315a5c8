#include "protocol/HallProtocol.h"

#include "protocol/Fields.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"

namespace zv::hall {

using wire::Rec;

// ---- requests

template <class Io>
void Fields(Io &io, Rec<Io, LoginRequest> &r) {
    io.U32(r.UserId);
    io.Chars(r.Account, 51);
    io.Chars(r.PasswordHash, 33);
    io.U8(r.Flag);
    io.Text(r.Mac, 12);
    io.Text(r.DiskSerial, 32);
}

template <class Io>
void Fields(Io &io, Rec<Io, LogoutRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
}

template <class Io>
void Fields(Io &io, Rec<Io, UserInfoRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.TargetId);
    io.U32(r.SessionKey);
    io.Pad(4);
}

template <class Io>
void Fields(Io &io, Rec<Io, ProfileRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    io.TailLength16(r.Text, kMaxBody - 14);
    io.Tail(r.Text, kMaxBody - 14);
}

template <class Io>
void Fields(Io &io, Rec<Io, OpenSafeBoxRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    io.Text(r.PasswordHash, 32);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxTransferRequest> &r) {
    io.U32(r.UserId);
    io.U32(r.SessionKey);
    io.U8(r.Operation);
    io.I64(r.First);
    io.I64(r.Second);
}

template <class Io>
void Fields(Io &io, Rec<Io, HeartbeatRequest> &r) {
    io.U32(r.UserId);
    io.Text(r.PasswordHash, 32);
    io.Pad(1);
}

template <class Io>
void Fields(Io &io, Rec<Io, InstallReport> &r) {
    io.U32(r.SessionKey);
    io.U32(r.UserId);
    io.Text(r.CustomerId, 40);
    io.Text(r.Mac, 16);
    io.Text(r.LocalAddr, 16);
}

template <class Io>
void Fields(Io &io, Rec<Io, RoomLocationRequest> &r) {
    io.U32(r.RoomId);
    io.U8(r.LineIndex);
}

// Bodies of one 32-bit value after the type (room numbers, keys, results, reserved zeros).
struct Word {
    uint32_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Word> &r) {
    io.U32(r.Value);
}

struct LineQuery {};  // two reserved words
template <class Io>
void Fields(Io &io, Rec<Io, LineQuery> &) {
    io.Pad(8);
}

// ---- answers and notices

template <class Io>
void Fields(Io &io, Rec<Io, LoginAnswer> &a) {
    io.BodyLength();
    io.U8(a.Result);
    io.U32(a.UserId);
    io.U32(a.SessionKey);
    io.U8(a.Trial);
    io.DateTime(a.TrialExpiry);
    io.U8(a.NoticeFlag);
    io.U8(a.UserGroup);
    io.Tail(a.NoticeText, 100, a.NoticeFlag != 0);
}

template <class Io>
void Fields(Io &io, Rec<Io, UserInfoAnswer> &a) {
    io.BodyLength();
    io.U32(a.UserId);
    io.TailLength16(a.Text, kMaxBody - 53);
    io.U8(a.FlagA);
    io.U8(a.FlagB);
    io.U32(a.MaxRooms);
    io.Pad(53 - 20);
    io.Tail(a.Text, kMaxBody - 53);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxAnswer> &a) {
    io.I64(a.First);
    io.I64(a.Second);
    io.U8(a.Result);
}

template <class Io>
void Fields(Io &io, Rec<Io, SafeBoxTransferAnswer> &a) {
    io.I64(a.Money);
    io.I64(a.Value12);
    io.I64(a.Ticks);
    io.I64(a.Value28);
    io.U8(a.Error);
}

struct LineAnswer {
    std::string Text;
};
template <class Io>
void Fields(Io &io, Rec<Io, LineAnswer> &a) {
    io.Pad(8);
    io.TextAtEnd(a.Text, 255);
}

struct Notice {
    std::string Text;
};
template <class Io>
void Fields(Io &io, Rec<Io, Notice> &a) {
    io.TailLength32(a.Text, kMaxBody - 8);
    io.Tail(a.Text, kMaxBody - 8);
}

template <class Io>
void Fields(Io &io, Rec<Io, RoomLocationAnswer> &a) {
    io.U32(a.RoomId);
    io.Ipv4(a.ServerAddr);
    io.U16(a.ServerPort);
    io.I32(a.EntryCharge);
    io.U8(a.PasswordFlag);
}

struct Count16 {
    uint16_t Value = 0;
};
template <class Io>
void Fields(Io &io, Rec<Io, Count16> &a) {
    io.U16(a.Value);
}

struct RelayList {
    std::vector<RelayEntry> Relays;
};
template <class Io>
void Fields(Io &io, Rec<Io, RelayList> &a) {
    io.List32(a.Relays, (kMaxBody - 8) / 6, 6, [](auto &io, auto &e) {
        io.Ipv4(e.Addr);
        io.U16(e.Port);
    });
}

namespace {

template <class T>
Body Put(uint8_t type, const T &record) {
    return wire::Encode(type, record, msg::Info(type).size);
}

template <class T>
std::optional<T> Get(uint8_t type, const uint8_t *p, size_t n) {
    return wire::Decode<T>(p, n, msg::Info(type).min_size);
}

}  // namespace

uint32_t RequestType(const uint8_t *p, size_t n) {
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

Body EncodeOnlineCountRequest() { return Put(msg::kOnlineCount, Word{}); }
Body EncodeRelayListRequest() { return Put(msg::kRelayList, Word{}); }
Body EncodeRoomCheck(uint32_t room_id) { return Put(msg::kRoomCheck, Word{room_id}); }
std::optional<uint32_t> DecodeRoomCheck(const uint8_t *p, size_t n) {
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

Body EncodeLineAnswer(const std::string &text) { return Put(msg::kLineAnswer, LineAnswer{text}); }
std::optional<std::string> DecodeLineAnswer(const uint8_t *p, size_t n) {
    if (auto a = Get<LineAnswer>(msg::kLineAnswer, p, n)) return a->Text;
    return std::nullopt;
}

Body EncodeHeartbeatAnswer() { return Put(msg::kHeartbeatAnswer, Word{}); }

Body EncodeServerNotice(const std::string &text) { return Put(msg::kServerNotice, Notice{text}); }
std::optional<std::string> DecodeServerNotice(const uint8_t *p, size_t n) {
    if (auto a = Get<Notice>(msg::kServerNotice, p, n)) return a->Text;
    return std::nullopt;
}

Body Encode(const RoomLocationAnswer &a) { return Put(msg::kRoomLocationAnswer, a); }
std::optional<RoomLocationAnswer> DecodeRoomLocationAnswer(const uint8_t *p, size_t n) {
    return Get<RoomLocationAnswer>(msg::kRoomLocationAnswer, p, n);
}

Body EncodeOnlineCountAnswer(uint16_t count) { return Put(msg::kOnlineCountAnswer, Count16{count}); }
std::optional<uint16_t> DecodeOnlineCountAnswer(const uint8_t *p, size_t n) {
    if (auto a = Get<Count16>(msg::kOnlineCountAnswer, p, n)) return a->Value;
    return std::nullopt;
}

Body EncodeRelayList(const std::vector<RelayEntry> &relays) {
    return Put(msg::kRelayListAnswer, RelayList{relays});
}
std::optional<std::vector<RelayEntry>> DecodeRelayList(const uint8_t *p, size_t n) {
    if (auto a = Get<RelayList>(msg::kRelayListAnswer, p, n)) return std::move(a->Relays);
    return std::nullopt;
}

Body EncodeRoomCheckAnswer(uint32_t room_key) { return Put(msg::kRoomCheckAnswer, Word{room_key}); }
std::optional<uint32_t> DecodeRoomCheckAnswer(const uint8_t *p, size_t n) {
    if (auto w = Get<Word>(msg::kRoomCheckAnswer, p, n)) return w->Value;
    return std::nullopt;
}

}  // namespace zv::hall
