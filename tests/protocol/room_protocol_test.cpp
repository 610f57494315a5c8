/*
 * Checks every room message type listed in Messages. An empty record must encode to the size the
 * message table gives, and a filled sample must round-trip byte for byte. Every prefix length must
 * be refused below the table's minimum and decoded without reading past that length. Sample<T>
 * supplies the filled record: a value-initialized T by default, or a specialisation for messages
 * with texts, lists or nested arrays. The last two tests pin how count and length fields are held
 * to the body, the cap on records per datagram, and the bit order of option bits and rights keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "protocol/MessageTable.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"

namespace zv::room {
namespace {

// Every room message with texts, lists and numbers set, so a field that is skipped or cut shows.
template <class T>
T Sample() {
    // Value-initialized, so messages without texts or lists round-trip with every field zero.
    return T{};
}
template <>
EnterReply Sample() {
    EnterReply r;
    r.UserId = 10001;
    r.Room.Name = "欢乐大厅";
    // Setting the last black-list slot, a channel key and nested names puts values deep inside the
    // body, where a cut or shifted nested record shows.
    r.Room.BlackList[5] = 77;
    r.User.NickName = "小明";
    r.User.VehicleId = 9;
    r.Channels[3].ChannelKey = 0xABCD;
    return r;
}
template <>
ChatMessage Sample() {
    ChatMessage m;
    m.SenderId = 10001;
    m.Text = "大家好 hello";
    m.UserType = 3;
    return m;
}
template <>
MemberBatch Sample() {
    MemberBatch b;
    b.More = 1;
    // Three records with only the last one named, so a dropped or reordered record changes the
    // bytes.
    b.Users.resize(3);
    b.Users[2].NickName = "三";
    return b;
}
template <>
MicOrderNotice Sample() {
    MicOrderNotice n;
    // A channel of -1 has to survive as a signed value.
    n.Entries = {{1, 0}, {2, -1}};
    return n;
}
template <>
ListReply Sample() {
    ListReply r;
    r.List = 1;
    r.Entries = {{5, 0, "管理员"}, {6, 0, "b"}};
    return r;
}
template <>
WelcomeReply Sample() {
    return {"欢迎+光临"};
}
template <>
AddressReply Sample() {
    return {7, 0x0100007F, "本机"};
}
template <>
HardwareReply Sample() {
    return {7, "001122334455", "WD-1"};
}

template <>
SendGift Sample() {
    SendGift g;
    g.GiftId = 609;
    g.Message = "生日快乐";
    g.Anonymous = 1;
    return g;
}
template <>
LuckyBonus Sample() {
    LuckyBonus b;
    b.SenderId = 7;
    b.Multipliers = "10,,3";
    // The empty item between the commas must be kept.
    b.Anonymous = 1;
    return b;
}
GiftEvents SampleEvents() {
    GiftEvents e;
    // Current event fields in wire order: sender, sender name, receiver, receiver name, room text,
    // gift, quantity, time, message, anonymous.
    e.Current = {7, "小明", 8, "小红", "欢乐大厅", 511, 3, 45000.5, "送你", 1};
    e.Previous.Message = "上一个";
    return e;
}
template <>
GiftBroadcast Sample() {
    return {SampleEvents()};
}
template <>
GiftHistoryReply Sample() {
    return {SampleEvents()};
}
template <>
Fireworks Sample() {
    Fireworks f;
    f.NickName = "小明";
    f.Message = "祝大家开心";
    f.Anonymous = 1;
    return f;
}
template <>
FireworksBloom Sample() {
    FireworksBloom b;
    b.BuyerName = "小明";
    b.Message = "祝大家开心";
    b.NotCredited = 1;
    return b;
}

using Messages =
    std::tuple<EnterRequest, EnterReply, LeaveRequest, KeepAlive, KeepAliveReply, MemberListRequest,
               MicOrderRequest, WelcomeRequest, WelcomeReply, LevelNamesRequest, LevelNamesReply,
               RightsRequest, RightsReply, BalanceNotice, ChannelNotice, UserEntered, UserLeft, UserState,
               UserValue, OnlineStatus, MemberBatch, CastleRequest, CastleReply, CastleChanged, ChatMessage,
               ChatReply, Shake, Acclaim, AcclaimReply, Acclaimed, MicRequest, MicReply, LeaveMic,
               PrivateMicAsk, PrivateMicLink, PrivateMicInvite, EndPrivateMic, InviteReply, PrivateMicAnswer,
               PrivateMicGrant, MediaSwitch, MicOrderNotice, PublishGrant, OffMic, LockRoom, LockReply,
               ClearKicked, ClearBanned, ViewAddress, ViewHardware, AddressReply, HardwareReply, ViewCoins,
               CoinsReply, Manage, Managed, RoomSettings, RoomChanged, SetUserFlags, AddToList,
               RemoveFromList, ListAdded, ListRemoved, ListRequest, ListReply, PopularityRequest,
               PopularityReply, SetWelcomeTexts, WelcomeSetReply, GiftHistoryRequest, GiftHistoryReply,
               SendGift, GiftReply, GiftCounter, GiftReceived, LuckyBonus, GiftMessages, GiftBroadcast,
               GiftGiven, Fireworks, FireworksReply, FireworksBloom, MagicEmotion, MagicEmotionReply,
               MagicEmotionSent, PutSeal, ClearSeal, SealPutReply, SealClearedReply, SealPut, SealedMe,
               ThrowDice, DiceReply, DiceThrown, ExchangePoints, ExchangeReply, GamePointsQuery, GameStart,
               BuyGamePoints, GamePointsReply, GameStartReply, GamePointsBought, PresenceReward>;

template <class T>
void CheckOne() {
    const msg::MessageInfo &info = msg::Info(T::kType);
    // The name may be null for an unknown type. The trace is set before the assertion, so a
    // failure still names the type number.
    SCOPED_TRACE(std::string(info.name ? info.name : "?") + " " + std::to_string(T::kType));
    ASSERT_NE(info.name, nullptr);
    const Body empty = Encode(T{});
    // An empty record has no text or list, so its encoding is exactly the fixed part the table
    // records.
    EXPECT_EQ(empty.size(), info.size) << "the fixed part of the body";
    // Byte 0 is the low byte of the 32-bit type word, and the room types fit in one byte.
    EXPECT_EQ(empty[0], T::kType);

    const Body full = Encode(Sample<T>());
    auto back = Decode<T>(full);
    ASSERT_TRUE(back);
    // Records have no ==, so the round trip is compared as re-encoded bytes.
    EXPECT_EQ(Encode(*back), full) << "round trip";

    // every length: refused below the shortest accepted body, and nothing past the length is read
    for (size_t len = 0; len <= full.size(); ++len) {
        Body a(full.begin(), full.begin() + len), b = a;
        a.resize(len + 2100, 'A');
        b.resize(len + 2100, 'B');
        const auto da = Decode<T>(a.data(), len), db = Decode<T>(b.data(), len);
        // ASSERT stops this message at its first wrong length.
        ASSERT_EQ(da.has_value(), len >= info.min_size) << len;
        if (da) {
            ASSERT_EQ(Encode(*da), Encode(*db)) << "read past " << len;
        }
    }
}

TEST(RoomProtocol, EveryMessageHasItsSizeRoundTripsAndReadsOnlyItsBody) {
    // Only the element types of the default-constructed tuple matter. The fold calls CheckOne once
    // per type, in the listed order.
    std::apply([](auto... m) { (CheckOne<decltype(m)>(), ...); }, Messages{});
}

TEST(RoomProtocol, CountsAndLengthsAreHeldToTheBody) {
    MemberBatch batch = Sample<MemberBatch>();
    Body b = Encode(batch);
    // The record count is the 16-bit word at byte 4, and its low byte now claims 200.
    b[4] = 200;  // claims 200 records
    EXPECT_EQ(Decode<MemberBatch>(b)->Users.size(), 3u);

    Body chat = Encode(Sample<ChatMessage>());
    // Bytes 39 and 40 are the low half of the 32-bit text length.
    chat[39] = 0xFF;
    chat[40] = 0xFF;  // claims 65535 bytes of text
    EXPECT_EQ(Decode<ChatMessage>(chat)->Text, "大家好 hello");

    // more records than one datagram holds are never sent
    MemberBatch big;
    big.Users.resize(100);
    EXPECT_LE(Encode(big).size(), kMaxBody);
    // 100 records go in and kMaxPerDatagram come back, so the encoder itself drops the records
    // beyond the cap.
    EXPECT_EQ(Decode<MemberBatch>(Encode(big))->Users.size(), MemberBatch::kMaxPerDatagram);
}

TEST(RoomProtocol, BitFieldsCountFromTheHighBitOfEachByte) {
    RoomRecord r;
    SetBit(r.Options, kOptRoomLocked);
    // 0x02 in byte 0 is index 6 when bits count down from 0x80.
    EXPECT_EQ(r.Options[0], 0x02);
    SetBit(r.Options, kOptNoSpeaker);
    // 0x80 in byte 1 is index 8.
    EXPECT_EQ(r.Options[1], 0x80);
    EXPECT_TRUE(r.Option(kOptRoomLocked));
    EXPECT_FALSE(r.Option(kOptNoPublicChat));
    // 26 * 8 = 208 is the first index past the 26-byte field, and it reads as unset.
    EXPECT_FALSE(TestBit(r.Options, 26 * 8));  // past the field
    // rights key: bit n in byte n / 8 of its little-endian bytes
    EXPECT_EQ(WithRight(0, 8), 0x8000u);
    EXPECT_EQ(WithRight(0, 25), 0x40000000u);
    EXPECT_TRUE(TestRight(0x8000, 8));
    // 0x8000 has only right 8 set, so right 0, the high bit of byte 0, reads false.
    EXPECT_FALSE(TestRight(0x8000, 0));
}

}  // namespace
}  // namespace zv::room
