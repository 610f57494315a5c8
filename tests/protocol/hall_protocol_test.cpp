/*
 * Checks the hall request and answer encoders and decoders. It pins the exact sizes and chosen
 * byte offsets of request bodies, round-trips one record of each kind, and checks the rules for
 * the login answer's notice text. It also checks that inflated length or count fields are held to
 * the body that arrived, and that each decoder refuses every body shorter than its layout. The
 * last test hands each decoder the same prefix followed by two different canary fillers, so any
 * read past the given length changes its result. Seen turns each decoder's result into a
 * comparable string so that one table of decoders can drive that check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/Gbk.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"

namespace zv::hall {
namespace {

// Checks the login body byte by byte. For each other request it checks the total length, the
// table's size for its type, and the type read back from the body.
TEST(HallProtocol, RequestBodiesHaveTheirExactLayout) {
    LoginRequest login;
    login.UserId = 10001;
    login.Account = std::string(60, 'a');  // cut to 51
    login.PasswordHash = "D495655882F9D46F63A4F23FEACB0C09";
    login.Mac = "0A1B2C3D4E5F";
    login.DiskSerial = "WD-123";
    const Body b = Encode(login);
    // 139 = 4 type + 4 user id + 51 account + 33 hash + 1 flag + 13 MAC (length byte and 12) + 33
    // disk serial (length byte and 32).
    ASSERT_EQ(b.size(), 139u);
    // The type is a 32-bit little-endian word, so the login number 99 sits in byte 0.
    EXPECT_EQ(b[0], 99);
    // Only the low two bytes of the user id are checked: 10001 is 0x2711, so byte 4 is 0x11 and
    // byte 5 is 0x27.
    EXPECT_EQ(b[4] | b[5] << 8, 10001);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 59), std::string(51, 'a'));
    EXPECT_EQ(std::string(b.begin() + 59, b.begin() + 91), login.PasswordHash);
    // Byte 91 ends the 33-byte hash field after the 32 hash characters. Byte 92 is the flag, which
    // this record leaves at its default.
    EXPECT_EQ(b[91], 0);
    EXPECT_EQ(b[92], 0);
    // Byte 93 is the MAC's length prefix; byte 106 below is the disk serial's, 6 for WD-123.
    EXPECT_EQ(b[93], 12);
    EXPECT_EQ(std::string(b.begin() + 94, b.begin() + 106), "0A1B2C3D4E5F");
    EXPECT_EQ(b[106], 6);

    // Each request with the body it encodes to, the size that body must have, and the type it must
    // carry.
    struct Case {
        Body body;
        size_t size;
        uint8_t type;
    } cases[] = {
        {Encode(LogoutRequest{1, 2}), 12, msg::kLogout},
        {Encode(UserInfoRequest{1, 2, 3}), 20, msg::kUserInfo},
        {Encode(ProfileRequest{1, 2, "FaceIndex=3\r\n"}), 14 + 13, msg::kUpdateProfile},
        {Encode(OpenSafeBoxRequest{1, 2, "X"}), 45, msg::kOpenSafeBox},
        {Encode(SafeBoxTransferRequest{1, 2, 3, 4, 5}), 29, msg::kSafeBoxTransfer},
        {EncodeQueryLine(), 12, msg::kQueryLine},
        {Encode(HeartbeatRequest{1, "H"}), 42, msg::kHeartbeat},
        {Encode(InstallReport{1, 2, "agent", "0A1B2C3D4E5F", "10.0.0.1"}), 87, msg::kInstallReport},
        {Encode(RoomLocationRequest{100, 1}), 9, msg::kRoomLocation},
        {EncodeOnlineCountRequest(), 8, msg::kOnlineCount},
        {EncodeRelayListRequest(), 8, msg::kRelayList},
        {EncodeRoomCheck(100), 8, msg::kRoomCheck},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.body.size(), c.size) << int(c.type);
        // The message table records only the fixed part of a body. The profile request is 14 fixed
        // bytes plus its text, so its table size stays 14 while this body is 14 + 13 = 27.
        EXPECT_EQ(msg::Info(c.type).size, c.type == msg::kUpdateProfile ? 14 : c.size) << int(c.type);
        // RequestType has to recover, from the body alone, the same type the table entry was
        // looked up with.
        EXPECT_EQ(RequestType(c.body.data(), c.body.size()), c.type);
    }
}

// One record of each kind is encoded and decoded again. The Chinese texts check that the GBK form
// on the wire comes back as the same UTF-8.
TEST(HallProtocol, EveryRecordRoundTrips) {
    // The encoded body is a temporary that lives until the end of the full expression, so its data
    // pointer stays valid for the decode. 139 is its full length.
    auto li = DecodeLoginRequest(Encode(LoginRequest{7, "小明", "HASH", 0, "MAC", "SER"}).data(), 139);
    ASSERT_TRUE(li);
    EXPECT_EQ(li->Account, "小明");
    EXPECT_EQ(li->DiskSerial, "SER");

    // Fields in order: result, user id, session key, trial, trial expiry, notice flag, user group,
    // notice text. 45000.25 is exactly representable, so the double can be compared with plain
    // equality.
    LoginAnswer la{0, 7, 0xCAFEBABE, 1, 45000.25, 1, 3, "欢迎光临"};
    Body lab = Encode(la);
    auto la2 = DecodeLoginAnswer(lab.data(), lab.size());
    ASSERT_TRUE(la2);
    EXPECT_EQ(la2->SessionKey, 0xCAFEBABE);
    EXPECT_EQ(la2->TrialExpiry, 45000.25);
    EXPECT_EQ(la2->UserGroup, 3);
    EXPECT_EQ(la2->NoticeText, "欢迎光临");

    Body ui = Encode(UserInfoAnswer{7, 1, 2, 3, "NickName=小明\r\nUserGroup=3"});
    auto ui2 = DecodeUserInfoAnswer(ui.data(), ui.size());
    ASSERT_TRUE(ui2);
    EXPECT_EQ(ui2->Text, "NickName=小明\r\nUserGroup=3");
    EXPECT_EQ(ui2->MaxRooms, 3u);

    // A money value of -1 checks that the signed 64-bit amount keeps its sign through the round
    // trip.
    Body st = Encode(SafeBoxTransferAnswer{-1, 2, 3, 4, 0});
    EXPECT_EQ(DecodeSafeBoxTransferAnswer(st.data(), st.size())->Money, -1);
    Body line = EncodeLineAnswer("联通");
    // 268 = 4 type + 8 zero bytes + 1 length byte + a 255-byte text field, whatever the text's
    // length.
    EXPECT_EQ(line.size(), 268u);
    EXPECT_EQ(*DecodeLineAnswer(line.data(), line.size()), "联通");
    Body notice = EncodeServerNotice("维护通知");
    EXPECT_EQ(*DecodeServerNotice(notice.data(), notice.size()), "维护通知");
    Body loc = Encode(RoomLocationAnswer{100, 0x0100007F, 4000, 50, 1});
    EXPECT_EQ(DecodeRoomLocationAnswer(loc.data(), loc.size())->ServerPort, 4000);
    // An all-zero entry still counts, so the decoded list keeps both entries.
    Body relays = EncodeRelayList({{0x0100007F, 5000}, {0, 0}});
    EXPECT_EQ(DecodeRelayList(relays.data(), relays.size())->size(), 2u);
    Body online = EncodeOnlineCountAnswer(1234);
    EXPECT_EQ(*DecodeOnlineCountAnswer(online.data(), online.size()), 1234);
}

// The notice text follows the 28-byte fixed part without a length byte of its own. It is present
// only when the notice flag is set and is limited to 100 bytes.
TEST(HallProtocol, LoginAnswerNoticeRules) {
    LoginAnswer la;
    la.UserId = 5;
    la.NoticeFlag = 1;
    Body b = Encode(la);  // exactly 28 bytes
    ASSERT_EQ(b.size(), 28u);
    // Flag set but no text: the body stays at its fixed 28 bytes and decodes to an empty notice.
    EXPECT_EQ(DecodeLoginAnswer(b.data(), b.size())->NoticeText, "");

    la.NoticeText = std::string(150, 'n');  // at most 100 are used
    b = Encode(la);
    EXPECT_EQ(DecodeLoginAnswer(b.data(), b.size())->NoticeText.size(), 100u);

    // With the flag cleared the text is neither sent nor read back.
    la.NoticeFlag = 0;
    la.NoticeText = "ignored";
    b = Encode(la);
    EXPECT_EQ(DecodeLoginAnswer(b.data(), b.size())->NoticeText, "");

    // a length field that claims more than arrived is held to what arrived
    la.NoticeFlag = 1;
    la.NoticeText = "abc";
    b = Encode(la);
    // Bytes 4..7 carry the whole body length, 28 plus the text (31 here). Overwriting the low two
    // bytes claims far more text than the 3 bytes that follow.
    b[4] = 0xFF;
    b[5] = 0xFF;
    EXPECT_EQ(DecodeLoginAnswer(b.data(), b.size())->NoticeText, "abc");
}

// Each body gets its count or length field inflated, and the decoder must stop at the end of the
// bytes it was given.
TEST(HallProtocol, LengthFieldsNeverReachPastTheBody) {
    Body ui = Encode(UserInfoAnswer{7, 0, 0, 1, "abcdef"});
    ui[12] = 0xFF;  // claims 255 bytes of text
    EXPECT_EQ(DecodeUserInfoAnswer(ui.data(), ui.size())->Text, "abcdef");
    Body relays = EncodeRelayList({{1, 2}});
    // The relay count is the 32-bit word at byte 4. It now claims 200 entries while only one
    // 6-byte entry follows.
    relays[4] = 200;
    EXPECT_EQ(DecodeRelayList(relays.data(), relays.size())->size(), 1u);
    Body notice = EncodeServerNotice("xy");
    // The server notice keeps its text length in the 32-bit word at byte 4.
    notice[4] = 100;
    EXPECT_EQ(*DecodeServerNotice(notice.data(), notice.size()), "xy");
    Body profile = Encode(ProfileRequest{1, 2, "a=b"});
    // The profile text length is the 16-bit word at byte 12.
    profile[12] = 0xFF;
    EXPECT_EQ(DecodeProfileRequest(profile.data(), profile.size())->Text, "a=b");
    // the line text arrives cut short: what arrived is the text
    Body line = EncodeLineAnswer("联通xyz");
    // 13 bytes of header and length byte, then 4 GBK bytes for the two characters, then 2 more,
    // give the text cut after two Latin letters.
    EXPECT_EQ(*DecodeLineAnswer(line.data(), 13 + 4 + 2), "联通xy");
    // Cut right after the length byte, no text has arrived, so the line decodes to an empty
    // string.
    EXPECT_EQ(*DecodeLineAnswer(line.data(), 13), "");
}

// What a decoder made of a body, as bytes (re-encoded), so two results can be compared.
template <class T>
std::optional<std::string> Seen(const std::optional<T> &r) {
    // A refused body stays nullopt, so a refusal and an acceptance compare as different.
    if (!r) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        return *r;
    } else if constexpr (std::is_integral_v<T>) {
        // Integer results become decimal text.
        return std::to_string(*r);
    } else if constexpr (std::is_same_v<T, std::vector<RelayEntry>>) {
        // Relay lists and records are re-encoded, so any field a decoder set differently shows up
        // as different bytes.
        const Body b = EncodeRelayList(*r);
        return std::string(b.begin(), b.end());
    } else {
        const Body b = Encode(*r);
        return std::string(b.begin(), b.end());
    }
}

// Each decoder on every length of a full body: nothing below its layout, and never a byte past the
// length it was given. Two canaries after the body must give the same result, or the decoder read them.
TEST(HallProtocol, TruncatedBodiesAreRefusedAndNothingPastTheBodyIsRead) {
    using Decoder = std::function<std::optional<std::string>(const uint8_t *, size_t)>;
// Wraps each decoder in a captureless lambda with one signature, so a single table can hold
// decoders with different result types.
#define ZV_DECODER(fn) [](const uint8_t *p, size_t n) { return Seen(fn(p, n)); }
    struct Case {
        const char *name;
        Body full;
        // The shortest length the decoder must accept. For records with a trailing text this is
        // the fixed part only, as 14 for the profile.
        size_t min;
        Decoder decode;
    } cases[] = {
        {"login", Encode(LoginRequest{7, "acct", "HASH", 1, "MAC", "SER"}), 139,
         ZV_DECODER(DecodeLoginRequest)},
        {"logout", Encode(LogoutRequest{7, 9}), 12, ZV_DECODER(DecodeLogoutRequest)},
        {"userinfo", Encode(UserInfoRequest{7, 8, 9}), 20, ZV_DECODER(DecodeUserInfoRequest)},
        {"profile", Encode(ProfileRequest{1, 2, "x=y"}), 14, ZV_DECODER(DecodeProfileRequest)},
        {"safebox", Encode(OpenSafeBoxRequest{1, 2, "HASH"}), 45, ZV_DECODER(DecodeOpenSafeBoxRequest)},
        {"transfer", Encode(SafeBoxTransferRequest{1, 2, 1, 30, 40}), 29,
         ZV_DECODER(DecodeSafeBoxTransferRequest)},
        {"heartbeat", Encode(HeartbeatRequest{7, "HASH"}), 42, ZV_DECODER(DecodeHeartbeatRequest)},
        {"install", Encode(InstallReport{1, 2, "agent", "MAC", "10.0.0.1"}), 87,
         ZV_DECODER(DecodeInstallReport)},
        {"location", Encode(RoomLocationRequest{1001, 2}), 9, ZV_DECODER(DecodeRoomLocationRequest)},
        {"check", EncodeRoomCheck(1001), 8, ZV_DECODER(DecodeRoomCheck)},
        {"loginanswer", Encode(LoginAnswer{0, 1, 2, 1, 3.5, 1, 3, "hello"}), 28,
         ZV_DECODER(DecodeLoginAnswer)},
        {"userinfoanswer", Encode(UserInfoAnswer{1, 1, 1, 3, "a=b"}), 53, ZV_DECODER(DecodeUserInfoAnswer)},
        {"profileanswer", EncodeProfileAnswer(2), 8, ZV_DECODER(DecodeProfileAnswer)},
        {"safeboxanswer", Encode(SafeBoxAnswer{5, 6, 1}), 21, ZV_DECODER(DecodeSafeBoxAnswer)},
        {"transferanswer", Encode(SafeBoxTransferAnswer{1, 2, 3, 4, 5}), 37,
         ZV_DECODER(DecodeSafeBoxTransferAnswer)},
        {"line", EncodeLineAnswer("xyz"), 13, ZV_DECODER(DecodeLineAnswer)},
        {"notice", EncodeServerNotice("xyz"), 8, ZV_DECODER(DecodeServerNotice)},
        {"locationanswer", Encode(RoomLocationAnswer{1001, 0x0100007F, 8201, -6000, 1}), 19,
         ZV_DECODER(DecodeRoomLocationAnswer)},
        {"online", EncodeOnlineCountAnswer(321), 6, ZV_DECODER(DecodeOnlineCountAnswer)},
        {"relays", EncodeRelayList({{1, 2}, {3, 4}}), 8, ZV_DECODER(DecodeRelayList)},
        {"checkanswer", EncodeRoomCheckAnswer(0xBEEF), 8, ZV_DECODER(DecodeRoomCheckAnswer)},
    };
#undef ZV_DECODER
    for (const auto &c : cases) {
        // A null pointer must be refused even when the stated length would be enough.
        EXPECT_FALSE(c.decode(nullptr, c.full.size())) << c.name;
        for (size_t len = 0; len <= c.full.size(); ++len) {
            // a and b hold the same first len bytes. The 300 trailing canaries, 'A' in one and 'B'
            // in the other, make any read past len change the result.
            Body a(c.full.begin(), c.full.begin() + len), b = a;
            a.resize(len + 300, 'A');
            b.resize(len + 300, 'B');
            const auto seen_a = c.decode(a.data(), len), seen_b = c.decode(b.data(), len);
            // Accepted exactly at and above min, refused at every shorter length.
            EXPECT_EQ(seen_a.has_value(), len >= c.min) << c.name << " " << len;
            EXPECT_EQ(seen_a, seen_b) << c.name << " read past " << len << " bytes";
        }
    }
}

}  // namespace
}  // namespace zv::hall
