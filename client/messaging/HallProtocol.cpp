/*
 * Encodes and decodes the bodies of the hall server's requests and answers. Each body starts with
 * its message type as a 32-bit word, which Start writes and Open skips, followed by fields at
 * fixed offsets. A decoder returns nothing when the body is shorter than its fixed part, and it
 * holds every length read from the wire to the bytes that arrived. Text travels in GBK: it is
 * converted with ToGbk/FromGbk and cut with GbkCut so that a body of variable size stays within
 * 2031 bytes. A Text(s, n) field takes n + 1 bytes, with a length byte just before the text, as
 * DecodeLineAnswer reads it.
 */
#include "client/messaging/HallProtocol.h"

#include <algorithm>

#include "client/foundation/Wire.h"
#include "client/messaging/MessageTypes.h"
#include "platform/Gbk.h"

namespace zv::hall {
namespace {

// A reader positioned after the type, or nothing when the body is shorter than `min`.
std::optional<WireReader> Open(const uint8_t *p, size_t n, size_t min) {
    // Both checks come before any read, so each later read of the fixed part stays inside the
    // body. Skip(4) passes the type word, so the first read returns the first field.
    if (!p || n < min) return std::nullopt;
    WireReader r(p, n);
    r.Skip(4);
    return r;
}

// The size is the whole body, type word included. For example, a logout body is 12 bytes: type,
// user id and session key.
WireWriter Start(uint8_t type, size_t size) {
    WireWriter w(size);
    w.U32(type);
    return w;
}

}  // namespace

// Reads only the leading type word, which lets a caller pick the matching Decode function. A body
// under 4 bytes, or a null pointer, yields 0.
uint32_t RequestType(const uint8_t *p, size_t n) {
    if (!p || n < 4) return 0;
    return WireReader(p, n).U32();
}

Body Encode(const LoginRequest &r) {
    // 139 = 4 type + 4 user id + 51 account + 33 hash + 1 flag + 13 mac (12 + length byte) + 33
    // disk serial (32 + length byte).
    auto w = Start(msg::kLogin, 139);
    w.U32(r.UserId).Chars(r.Account, 51).Chars(r.PasswordHash, 33).U8(r.Flag).Text(r.Mac, 12).Text(r.DiskSerial, 32);
    return w.Take();
}

std::optional<LoginRequest> DecodeLoginRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 139);
    if (!r) return std::nullopt;
    LoginRequest q;
    q.UserId = r->U32();
    q.Account = r->Chars(51);
    q.PasswordHash = r->Chars(33);
    q.Flag = r->U8();
    q.Mac = r->Text(12);
    q.DiskSerial = r->Text(32);
    return q;
}

Body Encode(const LogoutRequest &r) {
    auto w = Start(msg::kLogout, 12);
    w.U32(r.UserId).U32(r.SessionKey);
    return w.Take();
}

std::optional<LogoutRequest> DecodeLogoutRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 12);
    if (!r) return std::nullopt;
    LogoutRequest q;
    q.UserId = r->U32();
    q.SessionKey = r->U32();
    return q;
}

Body Encode(const UserInfoRequest &r) {
    auto w = Start(msg::kUserInfo, 20);
    // The trailing zero word pads the body to 20 bytes, and DecodeUserInfoRequest does not read
    // it.
    w.U32(r.UserId).U32(r.TargetId).U32(r.SessionKey).U32(0);
    return w.Take();
}

std::optional<UserInfoRequest> DecodeUserInfoRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 20);
    if (!r) return std::nullopt;
    UserInfoRequest q;
    q.UserId = r->U32();
    q.TargetId = r->U32();
    q.SessionKey = r->U32();
    return q;
}

Body Encode(const ProfileRequest &r) {
    // The text is cut to 2017 GBK bytes, so 14 header bytes plus the text come to at most 2031.
    // Its length goes into a 16-bit field.
    const std::string text = GbkCut(ToGbk(r.Text), 2031 - 14);
    auto w = Start(msg::kUpdateProfile, 14 + text.size());
    w.U32(r.UserId).U32(r.SessionKey).U16(static_cast<uint16_t>(text.size())).Bytes(text.data(), text.size());
    return w.Take();
}

std::optional<ProfileRequest> DecodeProfileRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 14);
    if (!r) return std::nullopt;
    ProfileRequest q;
    q.UserId = r->U32();
    q.SessionKey = r->U32();
    const size_t claimed = r->U16();
    // The claimed length is held to what follows the header. A claim of 500 with 60 bytes left
    // reads 60.
    const size_t len = std::min(claimed, r->remaining());
    std::string text(len, '\0');
    r->Bytes(text.data(), len);
    q.Text = FromGbk(text);
    return q;
}

Body Encode(const OpenSafeBoxRequest &r) {
    // 45 = 4 type + 4 user id + 4 session key + 33 (32-byte hash plus its length byte).
    auto w = Start(msg::kOpenSafeBox, 45);
    w.U32(r.UserId).U32(r.SessionKey).Text(r.PasswordHash, 32);
    return w.Take();
}

std::optional<OpenSafeBoxRequest> DecodeOpenSafeBoxRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 45);
    if (!r) return std::nullopt;
    OpenSafeBoxRequest q;
    q.UserId = r->U32();
    q.SessionKey = r->U32();
    q.PasswordHash = r->Text(32);
    return q;
}

Body Encode(const SafeBoxTransferRequest &r) {
    // 29 = 4 type + 4 + 4 + 1 operation + 8 + 8.
    auto w = Start(msg::kSafeBoxTransfer, 29);
    w.U32(r.UserId).U32(r.SessionKey).U8(r.Operation).I64(r.First).I64(r.Second);
    return w.Take();
}

std::optional<SafeBoxTransferRequest> DecodeSafeBoxTransferRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 29);
    if (!r) return std::nullopt;
    SafeBoxTransferRequest q;
    q.UserId = r->U32();
    q.SessionKey = r->U32();
    q.Operation = r->U8();
    q.First = r->I64();
    q.Second = r->I64();
    return q;
}

Body EncodeQueryLine() {
    auto w = Start(msg::kQueryLine, 12);
    // Two zero words after the type make the 12 bytes.
    w.U32(0).U32(0);
    return w.Take();
}

Body Encode(const HeartbeatRequest &r) {
    auto w = Start(msg::kHeartbeat, 42);
    // 42 = 4 type + 4 user id + 33 hash field + a trailing zero byte that the decoder skips.
    w.U32(r.UserId).Text(r.PasswordHash, 32).U8(0);
    return w.Take();
}

std::optional<HeartbeatRequest> DecodeHeartbeatRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 42);
    if (!r) return std::nullopt;
    HeartbeatRequest q;
    q.UserId = r->U32();
    q.PasswordHash = r->Text(32);
    return q;
}

Body Encode(const InstallReport &r) {
    auto w = Start(msg::kInstallReport, 87);
    // 87 = 4 type + 4 + 4 + 41 + 17 + 17. Here the session key comes before the user id, the
    // reverse of the other requests.
    w.U32(r.SessionKey).U32(r.UserId).Text(r.CustomerId, 40).Text(r.Mac, 16).Text(r.LocalAddr, 16);
    return w.Take();
}

std::optional<InstallReport> DecodeInstallReport(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 87);
    if (!r) return std::nullopt;
    InstallReport q;
    q.SessionKey = r->U32();
    q.UserId = r->U32();
    q.CustomerId = r->Text(40);
    q.Mac = r->Text(16);
    q.LocalAddr = r->Text(16);
    return q;
}

Body Encode(const RoomLocationRequest &r) {
    auto w = Start(msg::kRoomLocation, 9);
    // 9 = 4 type + 4 room id + 1 line index.
    w.U32(r.RoomId).U8(r.LineIndex);
    return w.Take();
}

std::optional<RoomLocationRequest> DecodeRoomLocationRequest(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 9);
    if (!r) return std::nullopt;
    RoomLocationRequest q;
    q.RoomId = r->U32();
    q.LineIndex = r->U8();
    return q;
}

Body EncodeOnlineCountRequest() {
    auto w = Start(msg::kOnlineCount, 8);
    // A zero word follows the type. In EncodeRoomCheck the room id takes that place.
    w.U32(0);
    return w.Take();
}

Body EncodeRelayListRequest() {
    auto w = Start(msg::kRelayList, 8);
    w.U32(0);
    return w.Take();
}

Body EncodeRoomCheck(uint32_t room_id) {
    auto w = Start(msg::kRoomCheck, 8);
    w.U32(room_id);
    return w.Take();
}

std::optional<uint32_t> DecodeRoomCheck(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 8);
    if (!r) return std::nullopt;
    return r->U32();
}

// ---- answers

Body Encode(const LoginAnswer &a) {
    // The notice is cut to 100 GBK bytes before the size is worked out.
    const std::string notice = GbkCut(ToGbk(a.NoticeText), 100);
    auto w = Start(msg::kLoginAnswer, 28 + notice.size());
    // This length counts the whole body, type word included: 28 header bytes (4 type, 4 length, 1
    // result, 4 user id, 4 key, 1 trial, 8 date, 1 flag, 1 group) plus the notice. A 10-byte
    // notice gives 38.
    w.U32(static_cast<uint32_t>(28 + notice.size()))
        .U8(a.Result)
        .U32(a.UserId)
        .U32(a.SessionKey)
        .U8(a.Trial)
        .DateTime(a.TrialExpiry)
        .U8(a.NoticeFlag)
        .U8(a.UserGroup)
        .Bytes(notice.data(), notice.size());
    return w.Take();
}

std::optional<LoginAnswer> DecodeLoginAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 28);
    if (!r) return std::nullopt;
    LoginAnswer a;
    // the body's own length field never reaches past what arrived
    const size_t claimed = r->U32();
    const size_t length = std::min(claimed, n);
    a.Result = r->U8();
    a.UserId = r->U32();
    a.SessionKey = r->U32();
    a.Trial = r->U8();
    a.TrialExpiry = r->DateTime();
    a.NoticeFlag = r->U8();
    a.UserGroup = r->U8();
    // The notice is read only when the flag is set and the length reaches past the header. It
    // stops at the first NUL and is cut to 100 bytes. With a claim of 40 and 35 bytes arrived, 7
    // bytes are read.
    if (a.NoticeFlag && length > 28) {
        std::string_view text(reinterpret_cast<const char *>(p) + 28, length - 28);
        a.NoticeText = FromGbk(GbkCut(text.substr(0, text.find('\0')), 100));
    }
    return a;
}

Body Encode(const UserInfoAnswer &a) {
    const std::string text = GbkCut(ToGbk(a.Text), 2031 - 53);
    auto w = Start(msg::kUserInfoAnswer, 53 + text.size());
    // The header is 53 bytes: 20 bytes of fields, then 33 zero bytes. The text begins at offset
    // 53, which DecodeUserInfoAnswer relies on.
    w.U32(static_cast<uint32_t>(53 + text.size()))
        .U32(a.UserId)
        .U16(static_cast<uint16_t>(text.size()))
        .U8(a.FlagA)
        .U8(a.FlagB)
        .U32(a.MaxRooms)
        .Zeros(53 - 20)
        .Bytes(text.data(), text.size());
    return w.Take();
}

std::optional<UserInfoAnswer> DecodeUserInfoAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 53);
    if (!r) return std::nullopt;
    UserInfoAnswer a;
    // This passes over the body length word. Only the 16-bit text length bounds the text.
    r->Skip(4);
    a.UserId = r->U32();
    const size_t claimed = r->U16();
    // The text length is held to what came after the 53-byte header. A claim of 300 in a 153-byte
    // body reads 100 bytes.
    const size_t len = std::min(claimed, n - 53);
    a.FlagA = r->U8();
    a.FlagB = r->U8();
    a.MaxRooms = r->U32();
    a.Text = FromGbk(std::string_view(reinterpret_cast<const char *>(p) + 53, len));
    return a;
}

Body EncodeProfileAnswer(uint32_t result) {
    auto w = Start(msg::kProfileAnswer, 8);
    w.U32(result);
    return w.Take();
}

std::optional<uint32_t> DecodeProfileAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 8);
    if (!r) return std::nullopt;
    return r->U32();
}

Body Encode(const SafeBoxAnswer &a) {
    // 21 = 4 type + 8 + 8 + 1 result.
    auto w = Start(msg::kSafeBoxAnswer, 21);
    w.I64(a.First).I64(a.Second).U8(a.Result);
    return w.Take();
}

std::optional<SafeBoxAnswer> DecodeSafeBoxAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 21);
    if (!r) return std::nullopt;
    SafeBoxAnswer a;
    a.First = r->I64();
    a.Second = r->I64();
    a.Result = r->U8();
    return a;
}

Body Encode(const SafeBoxTransferAnswer &a) {
    // 37 = 4 type + four 8-byte values + 1 error byte.
    auto w = Start(msg::kSafeBoxTransferAnswer, 37);
    w.I64(a.Money).I64(a.Value12).I64(a.Ticks).I64(a.Value28).U8(a.Error);
    return w.Take();
}

std::optional<SafeBoxTransferAnswer> DecodeSafeBoxTransferAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 37);
    if (!r) return std::nullopt;
    SafeBoxTransferAnswer a;
    a.Money = r->I64();
    a.Value12 = r->I64();
    a.Ticks = r->I64();
    a.Value28 = r->I64();
    a.Error = r->U8();
    return a;
}

Body EncodeLineAnswer(const std::string &text) {
    auto w = Start(msg::kLineAnswer, 268);
    // 268 = 4 type + two zero words + a 256-byte text field. Its length byte sits at offset 12 and
    // the text starts at offset 13.
    w.U32(0).U32(0).Text(text, 255);
    return w.Take();
}

std::optional<std::string> DecodeLineAnswer(const uint8_t *p, size_t n) {
    // the text field may arrive cut short; its length byte is held to what arrived
    if (!p || n < 13) return std::nullopt;
    // With 255 in the length byte but only 100 bytes received, 87 bytes are read.
    const size_t len = std::min<size_t>(p[12], n - 13);
    return FromGbk(std::string_view(reinterpret_cast<const char *>(p) + 13, len));
}

Body EncodeHeartbeatAnswer() {
    auto w = Start(msg::kHeartbeatAnswer, 8);
    w.U32(0);
    return w.Take();
}

Body EncodeServerNotice(const std::string &text) {
    const std::string gbk = GbkCut(ToGbk(text), 2031 - 8);
    auto w = Start(msg::kServerNotice, 8 + gbk.size());
    // Unlike the login answer, this length field counts only the text bytes. The text is cut to
    // 2023 so the body stays at most 2031 bytes.
    w.U32(static_cast<uint32_t>(gbk.size())).Bytes(gbk.data(), gbk.size());
    return w.Take();
}

std::optional<std::string> DecodeServerNotice(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 8);
    if (!r) return std::nullopt;
    const size_t claimed = r->U32();
    // The claimed size is held to the bytes after the 8-byte header.
    const size_t len = std::min(claimed, n - 8);
    return FromGbk(std::string_view(reinterpret_cast<const char *>(p) + 8, len));
}

Body Encode(const RoomLocationAnswer &a) {
    auto w = Start(msg::kRoomLocationAnswer, 19);
    // 19 = 4 type + 4 room id + 4 address + 2 port + 4 charge + 1 flag.
    w.U32(a.RoomId).Ipv4(a.ServerAddr).U16(a.ServerPort).I32(a.EntryCharge).U8(a.PasswordFlag);
    return w.Take();
}

std::optional<RoomLocationAnswer> DecodeRoomLocationAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 19);
    if (!r) return std::nullopt;
    RoomLocationAnswer a;
    a.RoomId = r->U32();
    a.ServerAddr = r->Ipv4();
    a.ServerPort = r->U16();
    a.EntryCharge = r->I32();
    a.PasswordFlag = r->U8();
    return a;
}

Body EncodeOnlineCountAnswer(uint16_t count) {
    // 6 = 4 type + a 16-bit count.
    auto w = Start(msg::kOnlineCountAnswer, 6);
    w.U16(count);
    return w.Take();
}

std::optional<uint16_t> DecodeOnlineCountAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 6);
    if (!r) return std::nullopt;
    return r->U16();
}

Body EncodeRelayList(const std::vector<RelayEntry> &relays) {
    // Each entry takes 6 bytes (4 address, 2 port), so at most 337 are sent: 8 + 6 × 337 = 2030.
    const size_t count = std::min<size_t>(relays.size(), (2031 - 8) / 6);
    auto w = Start(msg::kRelayListAnswer, 8 + 6 * count);
    w.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) w.Ipv4(relays[i].Addr).U16(relays[i].Port);
    return w.Take();
}

std::optional<std::vector<RelayEntry>> DecodeRelayList(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 8);
    if (!r) return std::nullopt;
    const size_t claimed = r->U32();
    // The count is held to the whole entries that arrived. A 20-byte body yields 2 entries,
    // whatever the claim says.
    const size_t count = std::min(claimed, (n - 8) / 6);
    std::vector<RelayEntry> out(count);
    for (auto &e : out) {
        e.Addr = r->Ipv4();
        e.Port = r->U16();
    }
    return out;
}

Body EncodeRoomCheckAnswer(uint32_t room_key) {
    auto w = Start(msg::kRoomCheckAnswer, 8);
    w.U32(room_key);
    return w.Take();
}

std::optional<uint32_t> DecodeRoomCheckAnswer(const uint8_t *p, size_t n) {
    auto r = Open(p, n, 8);
    if (!r) return std::nullopt;
    return r->U32();
}

}  // namespace zv::hall
