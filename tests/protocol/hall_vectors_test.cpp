// Known-answer bodies of the hall conversations. The client and the reference servers share one
// encoder, so a round trip cannot see a layout that is wrong on both ends; these bytes are written from
// the message layouts by hand. Every record field holds a distinct non-zero value, so a swap or a shift
// shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "VectorSupport.h"
#include "protocol/HallProtocol.h"
#include "protocol/Scrambler.h"

namespace zv::hall {
namespace {

using test::FirstDifference;
using test::Hex;
using test::Net;

// Little-endian body builder. At() checks that the next field starts where the layout puts it, so a
// miscounted expectation fails here rather than passing by accident.
class Layout {
public:
    // Adds no bytes. It only compares the count written so far with the offset where the next
    // field must start. The check is non-fatal, so after one miscount the rest of the body is
    // still built and compared.
    Layout &At(size_t offset) {
        EXPECT_EQ(b_.size(), offset) << "expected bytes miscounted";
        return *this;
    }
    Layout &U8(uint8_t v) { return Le(v, 1); }
    Layout &U16(uint16_t v) { return Le(v, 2); }
    Layout &U32(uint32_t v) { return Le(v, 4); }
    Layout &U64(uint64_t v) { return Le(v, 8); }
    // Writes the four bytes in the order given, so an address appears on the wire as it is written
    // here.
    Layout &Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return U8(a).U8(b).U8(c).U8(d); }
    Layout &Raw(std::string_view s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Layout &Zeros(size_t n) {
        b_.insert(b_.end(), n, 0);
        return *this;
    }
    // Chars[n]: no length byte
    Layout &Chars(std::string_view s, size_t n) { return Raw(s).Zeros(n - s.size()); }
    // Text[n]: length byte, then n bytes
    Layout &Text(std::string_view s, size_t n) {
        // Adds n + 1 bytes: the length, s, then zeros. s must fit in n, and its size in one byte.
        // Text(kMac, 12) gives 13 bytes: 12, then the 12 characters with no padding.
        return U8(static_cast<uint8_t>(s.size())).Raw(s).Zeros(n - s.size());
    }
    // Checks the total before handing back a copy of the bytes.
    Body Done(size_t total) {
        At(total);
        return b_;
    }

private:
    // Lowest byte first: for v = 99 and 4 bytes this writes 63 00 00 00.
    Layout &Le(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Body b_;
};

// Records have no ==; compare their fields as tuples (which also print on failure).
auto Fields(const LoginRequest &r) {
    // std::tie gives a tuple of references, so two of them compare field by field, and gtest
    // prints every field on a mismatch.
    return std::tie(r.UserId, r.Account, r.PasswordHash, r.Flag, r.Mac, r.DiskSerial);
}
auto Fields(const LogoutRequest &r) { return std::tie(r.UserId, r.SessionKey); }
auto Fields(const UserInfoRequest &r) { return std::tie(r.UserId, r.TargetId, r.SessionKey); }
auto Fields(const ProfileRequest &r) { return std::tie(r.UserId, r.SessionKey, r.Text); }
auto Fields(const OpenSafeBoxRequest &r) { return std::tie(r.UserId, r.SessionKey, r.PasswordHash); }
auto Fields(const SafeBoxTransferRequest &r) {
    return std::tie(r.UserId, r.SessionKey, r.Operation, r.First, r.Second);
}
auto Fields(const HeartbeatRequest &r) { return std::tie(r.UserId, r.PasswordHash); }
auto Fields(const InstallReport &r) {
    return std::tie(r.SessionKey, r.UserId, r.CustomerId, r.Mac, r.LocalAddr);
}
auto Fields(const RoomLocationRequest &r) { return std::tie(r.RoomId, r.LineIndex); }
auto Fields(const LoginAnswer &a) {
    return std::tie(a.Result, a.UserId, a.SessionKey, a.Trial, a.TrialExpiry, a.NoticeFlag, a.UserGroup,
                    a.NoticeText);
}
auto Fields(const UserInfoAnswer &a) { return std::tie(a.UserId, a.FlagA, a.FlagB, a.MaxRooms, a.Text); }
auto Fields(const SafeBoxAnswer &a) { return std::tie(a.First, a.Second, a.Result); }
auto Fields(const SafeBoxTransferAnswer &a) {
    return std::tie(a.Money, a.Value12, a.Ticks, a.Value28, a.Error);
}
auto Fields(const RoomLocationAnswer &a) {
    return std::tie(a.RoomId, a.ServerAddr, a.ServerPort, a.EntryCharge, a.PasswordFlag);
}
// Relay entries have no == either, so they become pairs of address and port.
auto Fields(const std::vector<RelayEntry> &v) {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (const auto &e : v) out.emplace_back(e.Addr, e.Port);
    return out;
}
// Fallback for the scalar and string results of the simple decoders. The record overloads above
// are exact non-template matches, so they win for records.
template <class T>
T Fields(const T &scalar_or_text) {
    return scalar_or_text;
}

// One known-answer case: the production encoder's bytes, the hand-written bytes, and a check that
// decodes the hand-written bytes.
struct Vector {
    const char *name;
    Body encoded;
    Body expected;
    std::function<void(const Body &)> decodes_back;  // empty where the type has no decoder
};

// Captures the record and the decoder by copy, so the returned check outlives this call. The
// ASSERT inside returns only from the lambda and ends that one case.
template <class R, class Decoder>
std::function<void(const Body &)> DecodesTo(R record, Decoder decode) {
    return [record, decode](const Body &b) {
        const auto got = decode(b.data(), b.size());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(Fields(*got), Fields(record));
    };
}

// Compares hex strings so that a failure prints both bodies. It then decodes the expected bytes
// rather than the encoded ones, so the decoder is checked against the hand-written layout and not
// only against the encoder.
void Check(const std::vector<Vector> &vectors) {
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Hex(v.encoded), Hex(v.expected))
            << "first difference at offset " << FirstDifference(v.encoded, v.expected);
        if (v.decodes_back) v.decodes_back(v.expected);
    }
}

// The bytes of each constant, low byte first, are distinct and non-zero (01 02 03 04 for kUser),
// so a swapped or shifted field changes visible bytes.
constexpr uint32_t kUser = 0x04030201;
constexpr uint32_t kSession = 0x0D0C0B0A;
constexpr uint32_t kTarget = 0x08070605;
constexpr uint32_t kRoom = 0x14131211;
// Two different 32-character hashes, so a hash read from the wrong field shows.
constexpr char kHash[] = "E10ADC3949BA59ABBE56E057F20F883E";
constexpr char kOtherHash[] = "96E79218965EB72C92A549DD5A330112";
// Twelve characters, filling the MAC's 12-byte text field exactly.
constexpr char kMac[] = "00E04C6A1B2F";
// GBK on the wire, UTF-8 in the records
constexpr char kZhangSanGbk[] = "\xD5\xC5\xC8\xFD";                 // 张三
constexpr char kWelcomeGbk[] = "\xBB\xB6\xD3\xAD\xD5\xC5\xC8\xFD";  // 欢迎张三
constexpr char kUnicomGbk[] = "\xC1\xAA\xCD\xA8";                   // 联通
constexpr char kMaintenanceGbk[] =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xCE\xAC\xBB\xA4\xCD\xA8\xD6\xAA";  // 服务器维护通知

// Each request type with the layout it must have, field by field. Requests without a decoder on
// this side pass an empty check.
TEST(HallVectors, RequestBodies) {
    // The account, four bytes in GBK, is padded with 47 zeros to its 51-byte field. The
    // 32-character hash gets one zero in its 33-byte field.
    const LoginRequest login{kUser, "张三", kHash, 0x05, kMac, "WD-WCAV12345678"};
    // The text goes out in GBK after a 16-bit length: 23 ASCII bytes plus 4 GBK bytes give 27, so
    // the body is 14 + 27 = 41.
    const ProfileRequest profile{kUser, kSession, "FaceIndex=12\r\nNickName=张三"};
    // Second is -2, which goes out as the two's-complement bytes FE FF FF FF FF FF FF FF.
    const SafeBoxTransferRequest transfer{kUser, kSession, 0x0E, 0x1817161514131211, -2};
    // Text fields of 40, 16 and 16 bytes each take one more byte for the length, so the body is 12
    // + 41 + 17 + 17 = 87.
    const InstallReport report{kSession, kUser, "agent_0731", kMac, "192.168.10.200"};

    // The line query, online count and relay list requests are a type plus zero words and have no
    // decoder here, so their checks stay empty.
    Check({
        {"99 login", Encode(login),
         // the client always sends flag 0; a non-zero flag here only pins its offset
         Layout()
             .U32(99)
             .At(4)
             .U32(kUser)
             .At(8)
             .Chars(kZhangSanGbk, 51)
             .At(59)
             .Chars(kHash, 33)
             .At(92)
             .U8(0x05)
             .At(93)
             .Text(kMac, 12)
             .At(106)
             .Text("WD-WCAV12345678", 32)
             .Done(139),
         DecodesTo(login, DecodeLoginRequest)},
        {"100 logout", Encode(LogoutRequest{kUser, kSession}),
         Layout().U32(100).At(4).U32(kUser).At(8).U32(kSession).Done(12),
         DecodesTo(LogoutRequest{kUser, kSession}, DecodeLogoutRequest)},
        {"101 user information", Encode(UserInfoRequest{kUser, kTarget, kSession}),
         Layout().U32(101).At(4).U32(kUser).At(8).U32(kTarget).At(12).U32(kSession).At(16).U32(0).Done(20),
         DecodesTo(UserInfoRequest{kUser, kTarget, kSession}, DecodeUserInfoRequest)},
        {"102 profile update", Encode(profile),
         Layout()
             .U32(102)
             .At(4)
             .U32(kUser)
             .At(8)
             .U32(kSession)
             .At(12)
             .U16(27)
             .At(14)
             .Raw("FaceIndex=12\r\nNickName=")
             .Raw(kZhangSanGbk)
             .Done(41),
         DecodesTo(profile, DecodeProfileRequest)},
        {"103 open safe box", Encode(OpenSafeBoxRequest{kUser, kSession, kOtherHash}),
         Layout().U32(103).At(4).U32(kUser).At(8).U32(kSession).At(12).Text(kOtherHash, 32).Done(45),
         DecodesTo(OpenSafeBoxRequest{kUser, kSession, kOtherHash}, DecodeOpenSafeBoxRequest)},
        {"104 safe-box transfer", Encode(transfer),
         Layout()
             .U32(104)
             .At(4)
             .U32(kUser)
             .At(8)
             .U32(kSession)
             .At(12)
             .U8(0x0E)
             .At(13)
             .U64(0x1817161514131211)
             .At(21)
             .U64(0xFFFFFFFFFFFFFFFE)
             .Done(29),
         DecodesTo(transfer, DecodeSafeBoxTransferRequest)},
        {"105 line query", EncodeQueryLine(), Layout().U32(105).At(4).U32(0).At(8).U32(0).Done(12), {}},
        {"118 heartbeat", Encode(HeartbeatRequest{kUser, kHash}),
         Layout().U32(118).At(4).U32(kUser).At(8).Text(kHash, 32).At(41).U8(0).Done(42),
         DecodesTo(HeartbeatRequest{kUser, kHash}, DecodeHeartbeatRequest)},
        // the only request with the session key before the user id
        {"93 install report", Encode(report),
         Layout()
             .U32(93)
             .At(4)
             .U32(kSession)
             .At(8)
             .U32(kUser)
             .At(12)
             .Text("agent_0731", 40)
             .At(53)
             .Text(kMac, 16)
             .At(70)
             .Text("192.168.10.200", 16)
             .Done(87),
         DecodesTo(report, DecodeInstallReport)},
        {"89 room location", Encode(RoomLocationRequest{kRoom, 1}),
         Layout().U32(89).At(4).U32(kRoom).At(8).U8(1).Done(9),
         DecodesTo(RoomLocationRequest{kRoom, 1}, DecodeRoomLocationRequest)},
        {"90 online count", EncodeOnlineCountRequest(), Layout().U32(90).At(4).U32(0).Done(8), {}},
        {"91 relay list", EncodeRelayListRequest(), Layout().U32(91).At(4).U32(0).Done(8), {}},
        {"92 room check", EncodeRoomCheck(kRoom), Layout().U32(92).At(4).U32(kRoom).Done(8),
         DecodesTo(kRoom, DecodeRoomCheck)},
    });
}

// Answers carry their own type in the first four bytes, as requests do.
TEST(HallVectors, AnswerAndNoticeBodies) {
    // The notice text follows the fixed 28 bytes with no length byte of its own. The word at byte
    // 4 gives the whole body length, 28 + 8 for the four characters in GBK.
    const LoginAnswer login{0x03, kUser, kSession, 0x02, 45000.25, 0x01, 0x07, "欢迎张三"};
    // The text length is the 16-bit word at byte 12: 9 + 4 + 13 = 26. The text starts after 33
    // zero bytes, at 53, so the body is 79.
    const UserInfoAnswer info{kUser, 0x11, 0x22, 0x24232221, "NickName=张三\r\nUserGroup=7"};
    // Every byte of the two 64-bit values differs, so an exchanged pair or a misplaced byte shows.
    const SafeBoxAnswer opened{0x1817161514131211, 0x2827262524232221, 0x09};
    const SafeBoxTransferAnswer moved{0x1817161514131211, 0x2827262524232221, 0x3837363534333231,
                                      0x4847464544434241, 0x0B};
    // The entry charge of -500 goes out as FFFFFE0C. The address from Net comes out as the four
    // bytes in the order given.
    const RoomLocationAnswer location{kRoom, Net(10, 20, 30, 40), 4000, -500, 0x01};
    // Each relay entry is 6 bytes, address then 16-bit port, after a 32-bit count at byte 4: 8 + 2
    // * 6 = 20.
    const std::vector<RelayEntry> relays{{Net(10, 0, 0, 1), 5001}, {Net(172, 16, 5, 9), 7000}};

    // The line answer keeps eight zero bytes after its type, then its length-prefixed 255-byte
    // text, 268 bytes in all. The notice carries its text length as a 32-bit word at byte 4.
    Check({
        {"227 login answer", Encode(login),
         // 45000.25 days as an IEEE double
         Layout()
             .U32(227)
             .At(4)
             .U32(28 + 8)
             .At(8)
             .U8(0x03)
             .At(9)
             .U32(kUser)
             .At(13)
             .U32(kSession)
             .At(17)
             .U8(0x02)
             .At(18)
             .U64(0x40E5F90800000000)
             .At(26)
             .U8(0x01)
             .At(27)
             .U8(0x07)
             .At(28)
             .Raw(kWelcomeGbk)
             .Done(36),
         DecodesTo(login, DecodeLoginAnswer)},
        // bytes 4..7 are not read by the client; the reference server puts the body length there, as in 227
        {"229 user information", Encode(info),
         Layout()
             .U32(229)
             .At(4)
             .U32(53 + 26)
             .At(8)
             .U32(kUser)
             .At(12)
             .U16(26)
             .At(14)
             .U8(0x11)
             .At(15)
             .U8(0x22)
             .At(16)
             .U32(0x24232221)
             .At(20)
             .Zeros(33)
             .At(53)
             .Raw("NickName=")
             .Raw(kZhangSanGbk)
             .Raw("\r\nUserGroup=7")
             .Done(79),
         DecodesTo(info, DecodeUserInfoAnswer)},
        {"230 profile answer", EncodeProfileAnswer(0x34333231),
         Layout().U32(230).At(4).U32(0x34333231).Done(8),
         DecodesTo(uint32_t{0x34333231}, DecodeProfileAnswer)},
        {"231 safe box opened", Encode(opened),
         Layout()
             .U32(231)
             .At(4)
             .U64(0x1817161514131211)
             .At(12)
             .U64(0x2827262524232221)
             .At(20)
             .U8(0x09)
             .Done(21),
         DecodesTo(opened, DecodeSafeBoxAnswer)},
        {"232 safe-box transfer answer", Encode(moved),
         Layout()
             .U32(232)
             .At(4)
             .U64(0x1817161514131211)
             .At(12)
             .U64(0x2827262524232221)
             .At(20)
             .U64(0x3837363534333231)
             .At(28)
             .U64(0x4847464544434241)
             .At(36)
             .U8(0x0B)
             .Done(37),
         DecodesTo(moved, DecodeSafeBoxTransferAnswer)},
        {"233 line answer", EncodeLineAnswer("联通"),
         Layout().U32(233).At(4).Zeros(8).At(12).Text(kUnicomGbk, 255).Done(268),
         DecodesTo(std::string("联通"), DecodeLineAnswer)},
        {"97 server notice", EncodeServerNotice("服务器维护通知"),
         Layout().U32(97).At(4).U32(14).At(8).Raw(kMaintenanceGbk).Done(22),
         DecodesTo(std::string("服务器维护通知"), DecodeServerNotice)},
        {"217 room location", Encode(location),
         Layout()
             .U32(217)
             .At(4)
             .U32(kRoom)
             .At(8)
             .Addr(10, 20, 30, 40)
             .At(12)
             .U16(4000)
             .At(14)
             .U32(static_cast<uint32_t>(-500))
             .At(18)
             .U8(0x01)
             .Done(19),
         DecodesTo(location, DecodeRoomLocationAnswer)},
        {"218 online count", EncodeOnlineCountAnswer(1234), Layout().U32(218).At(4).U16(1234).Done(6),
         DecodesTo(uint16_t{1234}, DecodeOnlineCountAnswer)},
        {"219 relay list", EncodeRelayList(relays),
         Layout()
             .U32(219)
             .At(4)
             .U32(2)
             .At(8)
             .Addr(10, 0, 0, 1)
             .U16(5001)
             .At(14)
             .Addr(172, 16, 5, 9)
             .U16(7000)
             .Done(20),
         DecodesTo(relays, DecodeRelayList)},
        {"220 room check answer", EncodeRoomCheckAnswer(0x3C3B3A39),
         Layout().U32(220).At(4).U32(0x3C3B3A39).Done(8),
         DecodesTo(uint32_t{0x3C3B3A39}, DecodeRoomCheckAnswer)},
    });

    // the heartbeat answer has no fields; only its type is fixed
    const Body heartbeat = EncodeHeartbeatAnswer();
    // Guards the 4-byte slice below. Bytes after the type, if any, are not checked.
    ASSERT_GE(heartbeat.size(), 4u);
    EXPECT_EQ(Hex(Body(heartbeat.begin(), heartbeat.begin() + 4)), Hex(Layout().U32(246).Done(4)));
}

// Outputs of a separate implementation of the key stream and the 6-bit codec with the deployment
// constants. Changing a constant breaks every installed settings file and server list, so it must
// break this test too. The lengths give a last group of 0, 0, 1 and 2 bytes once the word is added.
TEST(HallVectors, ScramblerOutputs) {
    // Each case pairs a plain text with its scrambled form.
    const struct {
        std::string_view plain;
        std::string_view scrambled;
    } cases[] = {
        {"", "FQw4Q3ej"},
        {"abc", "hlmAhKOO1e6a"},
        {"The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ!",
         "On8IDh4a0H-HyiMsh-kzvgl2cD3OBv0qk6A0F5iVpY7nF2URH9LWJudackdqy0Eyullv"
         "JIJh3t7kmPqvZ6um7MCio_vStz12S2"},
        {"\xD6\xF7\xB7\xFE\xCE\xF1\xC6\xF7", "nLgZV8o_MHlFJn0_E7T"},  // 主服务器
    };
    // Checking both directions against fixed outputs holds Scramble and Unscramble to the separate
    // implementation, not merely to being each other's inverse.
    for (const auto &c : cases) {
        EXPECT_EQ(zv::Scramble(c.plain), c.scrambled) << c.plain;
        EXPECT_EQ(zv::Unscramble(c.scrambled), c.plain) << c.scrambled;
    }
}

}  // namespace
}  // namespace zv::hall
