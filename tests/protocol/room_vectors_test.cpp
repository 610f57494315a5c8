// Known-answer bodies of the room conversations. The client and the reference servers share one
// description per message, so a round trip cannot see a layout that is wrong on both ends; these bytes
// are written from the message layouts by hand. Every field holds a distinct non-zero value, so a swap
// or a shift shows, and the shared records are checked inside a message that carries them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VectorSupport.h"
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

using test::FirstDifference;
using test::Hex;
using test::Net;

// ---- expected bytes, little-endian, by hand

std::string Le(uint64_t v, int bytes) {
    // Builds expected bytes as a string, lowest byte first, independent of the encoder's own
    // writers.
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char(uint8_t(v >> (8 * i)));
    return s;
}
std::string U8(uint8_t v) { return Le(v, 1); }
std::string U16(uint16_t v) { return Le(v, 2); }
std::string U32(uint32_t v) { return Le(v, 4); }
std::string U64(uint64_t v) { return Le(v, 8); }  // int64 amounts and TDateTime bit patterns
// Bytes in the order given, which is how addresses built by Net appear in the bodies below.
std::string Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {char(a), char(b), char(c), char(d)}; }
std::string Zeros(size_t n) { return std::string(n, '\0'); }
// Text[n]: length byte, then n bytes
std::string Text(std::string_view gbk, size_t n) {
    // Gives n + 1 bytes: the length, the text, then zeros. gbk must fit in n, and its size in one
    // byte. Text(kUnicomGbk, 4) is 04 followed by the four bytes, with no padding.
    return U8(uint8_t(gbk.size())) + std::string(gbk) + Zeros(n - gbk.size());
}
// n distinct bytes from first on
std::string Run(uint8_t first, size_t n) {
    // Consecutive values from first, so each byte of an opaque field is distinct: Run(0x60, 26)
    // gives 0x60 through 0x79.
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(first + i);
    return s;
}
template <size_t N>
std::array<uint8_t, N> RunArray(uint8_t first) {
    // The array form of Run, so a record's raw byte field and its expected bytes come from the
    // same starting value.
    std::array<uint8_t, N> a{};
    for (size_t i = 0; i < N; ++i) a[i] = uint8_t(first + i);
    return a;
}

// One field of an expected body: where the layout puts it, and its bytes.
struct Piece {
    // The offset where the piece must start.
    size_t at;
    std::string bytes;
};
// Each piece must start where the layout puts it, so a miscounted expectation fails here rather than
// passing by accident.
std::string Layout(size_t total, std::initializer_list<Piece> pieces) {
    // Concatenates the pieces. A piece whose offset disagrees with the bytes so far, or a wrong
    // total, fails without stopping the build, so the body is still compared.
    std::string b;
    for (const auto &p : pieces) {
        EXPECT_EQ(b.size(), p.at) << "expected bytes miscounted";
        b += p.bytes;
    }
    EXPECT_EQ(b.size(), total) << "expected bytes miscounted";
    return b;
}

// A record's values in the order its description lists them, so a decoded record is compared with
// the one encoded field by field and a failure names the values.
class Listing {
public:
    // Fields gets this Listing and the record as const, and every hook takes const references, so
    // listing a record leaves it unchanged.
    static constexpr bool kWriting = true;
    // One entry per visited value, in the order the description lists them.
    std::vector<std::string> values;

    void U8(const uint8_t &v) { Add(v); }
    void U16(const uint16_t &v) { Add(v); }
    void U32(const uint32_t &v) { Add(v); }
    void I32(const int32_t &v) { Add(v); }
    void I64(const int64_t &v) { Add(v); }
    // A date compares by its 8 bytes, the same bits the wire carries, so no rounding can hide a
    // difference.
    void DateTime(const double &v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Add(bits);
    }
    void Ipv4(const uint32_t &v) { Add(v); }
    void Chars(const std::string &s, size_t) { values.push_back(s); }
    void Text(const std::string &s, size_t) { values.push_back(s); }
    void TextAtEnd(const std::string &s, size_t) { values.push_back(s); }
    void ShortString(const std::string &s, size_t = 255) { values.push_back(s); }
    void Tail(const std::string &s, size_t, bool = true) { values.push_back(s); }
    // Padding, body-length and tail-length hooks record nothing, so two records compare by their
    // values alone.
    void Pad(size_t) {}
    void BodyLength() {}
    void TailLength16(const std::string &, size_t) {}
    void TailLength32(const std::string &, size_t) {}
    template <size_t N>
    void Bytes(const std::array<uint8_t, N> &b) {
        // Raw byte arrays compare as hex.
        values.push_back(Hex(Body(b.begin(), b.end())));
    }
    template <class T>
    void Count8(const std::vector<T> &items, size_t) {
        // Count hooks record the list size; the limit argument plays no part here.
        Add(items.size());
    }
    template <class T>
    void Count16(const std::vector<T> &items, size_t) {
        Add(items.size());
    }
    template <class T>
    void Count32(const std::vector<T> &items, size_t) {
        Add(items.size());
    }
    template <class T, class F>
    void Items(const std::vector<T> &items, size_t, F &&each) {
        // Each item goes through the caller's per-item description with this Listing, so nested
        // records are listed field by field.
        for (const auto &item : items) each(*this, item);
    }
    template <class T, class F>
    void List32(const std::vector<T> &items, size_t, size_t, F &&each) {
        // Records the count, then every item, for a list that carries its own 32-bit count.
        Add(items.size());
        Items(items, 0, each);
    }
    void Finish() {}

private:
    template <class V>
    void Add(V v) {
        // Numbers become decimal text, so a mismatch prints readable values.
        values.push_back(std::to_string(v));
    }
};
template <class T>
std::vector<std::string> ValuesOf(const T &record) {
    Listing l;
    Fields(l, record);
    return l.values;
}

struct Vector {
    std::string name;
    Body encoded;
    Body expected;
    std::function<void(const Body &)> decodes_back;  // empty where there is no record to decode
};

template <class T>
Vector V(const T &record, const std::string &expected) {
    const msg::MessageInfo &info = msg::Info(T::kType);
    return {std::to_string(T::kType) + " " + (info.name ? info.name : "?"), Encode(record),
            Body(expected.begin(), expected.end()), [record](const Body &b) {
                const auto got = Decode<T>(b);
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(ValuesOf(*got), ValuesOf(record));
            }};
}

// Decodes the hand-written bytes, not the encoder's, so the decoder is checked against the layout
// and not only against the encoder.
void Check(const std::vector<Vector> &vectors) {
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Hex(v.encoded), Hex(v.expected))
            << "first difference at offset " << FirstDifference(v.encoded, v.expected);
        if (v.decodes_back) v.decodes_back(v.expected);
    }
}

// Each constant has distinct non-zero bytes, low byte first, so any swap or shift among these
// fields shows.
constexpr uint32_t kUser = 0x04030201;
constexpr uint32_t kEntry = 0x0D0C0B0A;
constexpr uint32_t kTarget = 0x08070605;
constexpr uint32_t kRoom = 0x14131211;
// Both 64-bit amounts are positive. Their bytes, 21..28 and 31..38, differ from each other and
// from the 32-bit ids.
constexpr int64_t kCoins = 0x2827262524232221;
constexpr int64_t kPoints = 0x3837363534333231;
// 32 characters, filling a 32-byte text field exactly.
constexpr char kHash[] = "E10ADC3949BA59ABBE56E057F20F883E";
constexpr char kMac[] = "00E04C6A1B2F";
// GBK on the wire, UTF-8 in the records
constexpr char kZhangSanGbk[] = "\xD5\xC5\xC8\xFD";                 // 张三
constexpr char kWelcomeGbk[] = "\xBB\xB6\xD3\xAD\xD5\xC5\xC8\xFD";  // 欢迎张三
constexpr char kUnicomGbk[] = "\xC1\xAA\xCD\xA8";                   // 联通
// TDateTime days and their IEEE bit patterns
constexpr double kDay1 = 45000.25;
// 45000.25 lies between 2^15 and 2^16, so the biased exponent is 1023 + 15 = 0x40E. The fraction
// bits of 45000.25 / 2^15 begin 0101 1111 1001 0000 1, which gives 40E5F908 followed by zeros.
constexpr uint64_t kDay1Bits = 0x40E5F90800000000;
constexpr double kDay2 = 45123.75;
// Same exponent. The fraction bits begin 0110 0000 1000 0111 1, which gives 40E60878.
constexpr uint64_t kDay2Bits = 0x40E6087800000000;
constexpr double kDay3 = 45200.5;
// Same exponent. The fraction bits begin 0110 0001 0010 0001, which gives 40E61210.
constexpr uint64_t kDay3Bits = 0x40E6121000000000;

// ---- the shared records, each with its own expected bytes

RoomRecord Room() {
    // Every field of the room record, reserved bytes included, gets a value of its own. A nested
    // record that is shifted or cut then shows inside each message that carries it.
    RoomRecord r;
    r.RoomId = kRoom;
    r.OwnerId = 0x24232221;
    r.Reserved8 = 0x31;
    r.VideoChannels = 3;
    r.MaxUsers = 400;
    // Negative, so the signed word goes out as FFFF15A0 (2^32 − 60000).
    r.MsPerPoint = -60000;
    r.OwnerShare = 30;
    r.Reserved20 = {0x41, 0x42, 0x43};
    r.PointsExchange = 80;
    r.GamePointsExchange = 1000;
    r.Reserved31 = {0x4C, 0x4D};
    r.Name = "张三";
    r.Description = "Live music every night";
    r.MinLevel = 7;
    r.MinCoins = 10000;
    r.VideoBufferDelay = 1500;
    r.VideoBitRate = 2;
    r.VideoSize = 4;
    r.VideoFrameRate = 15;
    r.Password = "pw-8812";
    r.KickMs = 600000;
    r.MicGrabIntervalMs = 20000;
    r.GiftIntervalMs = 3000;
    r.MicTimeMs = 300000;
    r.ChatIntervalMs = 2500;
    // 26 option bytes, 0x60 through 0x79.
    r.Options = RunArray<26>(0x60);
    r.BlackList = {90001, 90002, 90003, 90004, 90005, 90006};
    return r;
}
std::string RoomBytes() {
    // The name, description and password fields are 30, 100 and 32 bytes, each with a length byte
    // in front, so they take 31, 101 and 33 of the 283 bytes.
    return Layout(283, {{0, U32(kRoom)},
                        {4, U32(0x24232221)},
                        {8, U8(0x31)},
                        {9, U8(3)},
                        {10, U16(400)},
                        {12, U32(0xFFFF15A0)},  // -60000
                        {16, U32(30)},
                        {20, "\x41\x42\x43"},
                        {23, U32(80)},
                        {27, U32(1000)},
                        {31, "\x4C\x4D"},
                        {33, Text(kZhangSanGbk, 30)},
                        {64, Text("Live music every night", 100)},
                        {165, U32(7)},
                        {169, U32(10000)},
                        {173, U32(1500)},
                        {177, U8(2)},
                        {178, U8(4)},
                        {179, U8(15)},
                        {180, Text("pw-8812", 32)},
                        {213, U32(600000)},
                        {217, U32(20000)},
                        {221, U32(3000)},
                        {225, U32(300000)},
                        {229, U32(2500)},
                        {233, Run(0x60, 26)},
                        {259, U32(90001)},
                        {263, U32(90002)},
                        {267, U32(90003)},
                        {271, U32(90004)},
                        {275, U32(90005)},
                        {279, U32(90006)}});
}

StateBlock State() {
    StateBlock s;
    s.MicState = 5;
    s.RoomRole = 4;
    s.NewRightsKey = 0x66656463;
    // The marker holds kReplaceRightsMarker, which goes out as 999999 at offset 6.
    s.Marker = kReplaceRightsMarker;
    s.Flags = RunArray<10>(0x81);
    s.PublishesAudio = 1;
    s.PublishesVideo = 2;
    s.OnlineStatus = 3;
    s.Reserved23 = 0x17;
    return s;
}
std::string StateBytes() {
    // 24 bytes, nested at offset 38 of each user record.
    return Layout(24, {{0, U8(5)},
                       {1, U8(4)},
                       {2, U32(0x66656463)},
                       {6, U32(999999)},
                       {10, Run(0x81, 10)},
                       {20, U8(1)},
                       {21, U8(2)},
                       {22, U8(3)},
                       {23, U8(0x17)}});
}

UserRecord User(uint32_t id, const char *nick) {
    // All fields but the id and nickname are fixed, so two users in one batch differ only there.
    UserRecord u;
    u.UserId = id;
    u.UserType = 0x0B;
    u.RightsKey = 0x02000480;
    u.OrderKey = 0x0C;
    u.NickName = nick;
    u.LevelIcon = 0x0D;
    u.WeekStar = 0x07;
    u.MonthStar = 0x08;
    u.LastAcclaim = 0x5C5B5A59;
    u.State = State();
    u.SealId = 0x6A696867;
    u.Reserved66 = {0x6B, 0x6C, 0x6D, 0x6E};
    u.StaticIcon = 0x0E;
    u.VehicleId = 0x74737271;
    return u;
}
std::string UserBytes(uint32_t id, std::string_view nick_gbk) {
    // 75 bytes. The nickname's 20-byte text field starts at 10, so the next field starts at 31,
    // and the state block fills 38..61.
    return Layout(75, {{0, U32(id)},
                       {4, U8(0x0B)},
                       {5, U32(0x02000480)},
                       {9, U8(0x0C)},
                       {10, Text(nick_gbk, 20)},
                       {31, U8(0x0D)},
                       {32, U8(0x07)},
                       {33, U8(0x08)},
                       {34, U32(0x5C5B5A59)},
                       {38, StateBytes()},
                       {62, U32(0x6A696867)},
                       {66, "\x6B\x6C\x6D\x6E"},
                       {70, U8(0x0E)},
                       {71, U32(0x74737271)}});
}

ChannelEntry Channel(uint8_t i) {
    // Every field depends on i, so a channel put in the wrong slot of the table shows.
    return {Net(10, 0, 0, i),   Net(172, 16, 0, i), uint16_t(6000 + i),
            uint16_t(7000 + i), 0x91929300u + i,    0xA1A2A300u + i};
}
std::string ChannelBytes(uint8_t i) {
    // 20 bytes: two addresses, two 16-bit ports, two 32-bit values.
    return Layout(20, {{0, Addr(10, 0, 0, i)},
                       {4, Addr(172, 16, 0, i)},
                       {8, U16(6000 + i)},
                       {10, U16(7000 + i)},
                       {12, U32(0x91929300u + i)},
                       {16, U32(0xA1A2A300u + i)}});
}
// Four channels back to back, 80 bytes.
ChannelTable Channels() { return {Channel(1), Channel(2), Channel(3), Channel(4)}; }
std::string ChannelsBytes() {
    return Layout(
        80, {{0, ChannelBytes(1)}, {20, ChannelBytes(2)}, {40, ChannelBytes(3)}, {60, ChannelBytes(4)}});
}

std::string MicOrderBytes(uint32_t id, uint32_t channel) {
    // One mic order entry: user id, then channel, both 32-bit.
    return Layout(8, {{0, U32(id)}, {4, U32(channel)}});
}
std::string ListEntryBytes(uint32_t id, uint8_t unused, std::string_view nick_gbk) {
    // 26 bytes: the id, a one-byte field, and a 20-byte nickname text field.
    return Layout(26, {{0, U32(id)}, {4, U8(unused)}, {5, Text(nick_gbk, 20)}});
}

// ---- shapes shared by several numbers

template <class T>
Vector UserAndEntry() {
    // For messages whose body is the user id and entry id alone: 12 bytes.
    T r;
    r.UserId = kUser;
    r.EntryId = kEntry;
    return V(r, Layout(12, {{0, U32(T::kType)}, {4, U32(kUser)}, {8, U32(kEntry)}}));
}

template <class T>
Vector LookUpVector() {
    // Shared by messages about another user: user, entry and target ids, then one user-type byte,
    // 17 bytes.
    T r;
    r.UserId = kUser;
    r.EntryId = kEntry;
    r.TargetId = kTarget;
    r.UserType = 0x16;
    return V(
        r,
        Layout(17,
               {{0, U32(T::kType)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(kTarget)}, {16, U8(0x16)}}));
}

// ---- the families

std::vector<Vector> SharedRecords() {
    // EnterReply has 49 bytes of its own, then the room (283), the user (75) and the channels
    // (80): 49 + 283 = 332, + 75 = 407, + 80 = 487.
    EnterReply enter;
    enter.UserId = kUser;
    enter.EntryId = kEntry;
    enter.Result = 0x0E;
    enter.LastLogin = kDay1;
    enter.LastLoginAddr = Net(61, 135, 169, 121);
    enter.ServerTicket = 0x1E1D1C1B;
    enter.Coins = kCoins;
    enter.Points = kPoints;
    enter.Extra = 0x2C2B2A29;
    enter.Room = Room();
    enter.User = User(0x54535251, "张三");
    enter.Channels = Channels();

    // The settings request carries user and entry ids before the room, 12 + 283 = 295. The change
    // notice carries only who changed it, 8 + 283 = 291.
    RoomSettings settings;
    settings.UserId = kUser;
    settings.EntryId = kEntry;
    settings.Room = Room();
    RoomChanged changed;
    changed.ChangedBy = kUser;
    changed.Room = Room();

    // A 16-bit count of 2 at byte 4 and the more flag as a 16-bit word at 6, then two 75-byte
    // users: 8 + 150 = 158.
    MemberBatch batch;
    batch.More = 1;
    batch.Users = {User(0x54535251, "张三"), User(0x64636261, "Lily")};

    // The count is one byte, followed by 50 zero bytes and then 8-byte entries. The channel -1
    // goes out as FFFFFFFF.
    MicOrderNotice order;
    order.Entries = {{0x31323334, 2}, {0x41424344, -1}};

    // kManagerList goes out as byte 1, then a count byte of 2 and two 26-byte entries: 6 + 52 =
    // 58.
    ListReply list;
    list.List = kManagerList;
    list.Entries = {{0x51525354, 0x07, "张三"}, {0x61626364, 0x08, "Lily"}};

    return {
        V(enter, Layout(487, {{0, U32(138)},
                              {4, U32(kUser)},
                              {8, U32(kEntry)},
                              {12, U8(0x0E)},
                              {13, U64(kDay1Bits)},
                              {21, Addr(61, 135, 169, 121)},
                              {25, U32(0x1E1D1C1B)},
                              {29, U64(kCoins)},
                              {37, U64(kPoints)},
                              {45, U32(0x2C2B2A29)},
                              {49, RoomBytes()},
                              {332, UserBytes(0x54535251, kZhangSanGbk)},
                              {407, ChannelsBytes()}})),
        V(settings, Layout(295, {{0, U32(50)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, RoomBytes()}})),
        V(changed, Layout(291, {{0, U32(51)}, {4, U32(kUser)}, {8, RoomBytes()}})),
        V(UserEntered{User(0x54535251, "张三")},
          Layout(79, {{0, U32(16)}, {4, UserBytes(0x54535251, kZhangSanGbk)}})),
        V(UserState{kUser, State()}, Layout(32, {{0, U32(18)}, {4, U32(kUser)}, {8, StateBytes()}})),
        V(batch, Layout(158, {{0, U32(67)},
                              {4, U16(2)},
                              {6, U16(1)},
                              {8, UserBytes(0x54535251, kZhangSanGbk)},
                              {83, UserBytes(0x64636261, "Lily")}})),
        V(ChannelNotice{Channels()}, Layout(84, {{0, U32(70)}, {4, ChannelsBytes()}})),
        V(order, Layout(71, {{0, U32(23)},
                             {4, U8(2)},
                             {5, Zeros(50)},
                             {55, MicOrderBytes(0x31323334, 2)},
                             {63, MicOrderBytes(0x41424344, 0xFFFFFFFF)}})),
        V(list, Layout(58, {{0, U32(183)},
                            {4, U8(1)},
                            {5, U8(2)},
                            {6, ListEntryBytes(0x51525354, 0x07, kZhangSanGbk)},
                            {32, ListEntryBytes(0x61626364, 0x08, "Lily")}})),
    };
}

std::vector<Vector> Session() {
    // 180 bytes, with zero runs of 10 bytes at 149 and 1 byte at 178 between the fields.
    EnterRequest enter;
    enter.UserId = kUser;
    enter.NickName = "张三";
    enter.PasswordHash = kHash;
    enter.RoomPassword = "secret-42";
    enter.LocalAddr = Net(192, 168, 1, 23);
    enter.ClientVersion = 0x1A191817;
    enter.Mac = kMac;
    enter.DiskSerial = "WD-WCAV12345678";
    enter.OptionBits = RunArray<12>(0x21);
    enter.Hidden = 3;
    enter.NoGiftMessages = 1;
    enter.ServerAddr = Net(10, 20, 30, 40);
    enter.Line = 2;
    enter.UserType = 0x07;

    // 11 bytes: 8 GBK bytes and +hi. The reply puts a 32-bit length before them: 8 + 11 = 19.
    const std::string welcome = std::string(kWelcomeGbk) + "+hi";
    // 13 bytes: 4 GBK bytes and |VIP|SVIP. They follow a 16-bit length at 8: 10 + 13 = 23.
    const std::string levels = std::string(kZhangSanGbk) + "|VIP|SVIP";
    // 18 bytes, 7 + 2 + 9, after a 16-bit length at 4: 6 + 18 = 24.
    const std::string rights = "1|2|3|4\r\n3|0|255|0";
    // The leave answer is written out directly: 0x8B is 139, the low byte of its type word, and no
    // field follows.
    return {
        V(enter, Layout(180, {{0, U32(10)},
                              {4, U32(kUser)},
                              {8, Text(kZhangSanGbk, 20)},
                              {29, Text(kHash, 32)},
                              {62, Text("secret-42", 32)},
                              {95, Addr(192, 168, 1, 23)},
                              {99, U32(0x1A191817)},
                              {103, Text(kMac, 12)},
                              {116, Text("WD-WCAV12345678", 32)},
                              {149, Zeros(10)},
                              {159, Run(0x21, 12)},
                              {171, U8(3)},
                              {172, U8(1)},
                              {173, Addr(10, 20, 30, 40)},
                              {177, U8(2)},
                              {178, Zeros(1)},
                              {179, U8(0x07)}})),
        UserAndEntry<LeaveRequest>(),
        // the leave answer has no fields
        {"139 leave answer", EncodeAck(msg::kLeaveAnswer), Body{0x8B, 0, 0, 0}, {}},
        UserAndEntry<KeepAlive>(),
        V(KeepAliveReply{kUser}, Layout(8, {{0, U32(140)}, {4, U32(kUser)}})),
        V(MemberListRequest{}, Layout(8, {{0, U32(6)}, {4, Zeros(4)}})),
        V(MicOrderRequest{kUser}, Layout(8, {{0, U32(7)}, {4, U32(kUser)}})),
        V(WelcomeRequest{}, Layout(8, {{0, U32(9)}, {4, Zeros(4)}})),
        V(WelcomeReply{"欢迎张三+hi"}, Layout(19, {{0, U32(137)}, {4, U32(11)}, {8, welcome}})),
        // the entry id comes first here
        V(LevelNamesRequest{kEntry, kUser}, Layout(12, {{0, U32(13)}, {4, U32(kEntry)}, {8, U32(kUser)}})),
        V(LevelNamesReply{"张三|VIP|SVIP"},
          Layout(23, {{0, U32(141)}, {4, Zeros(4)}, {8, U16(13)}, {10, levels}})),
        V(RightsRequest{kEntry, kUser, 0x03, 0x0B},
          Layout(14, {{0, U32(71)}, {4, U32(kEntry)}, {8, U32(kUser)}, {12, U8(0x03)}, {13, U8(0x0B)}})),
        V(RightsReply{rights}, Layout(24, {{0, U32(199)}, {4, U16(18)}, {6, rights}})),
        V(BalanceNotice{kUser, kCoins, kPoints},
          Layout(24, {{0, U32(15)}, {4, U32(kUser)}, {8, U64(kCoins)}, {16, U64(kPoints)}})),
    };
}

std::vector<Vector> Members() {
    // kOtherRoom goes out as byte 4. The castle request is 66 bytes like its reply but all zero
    // after the type. The castle change has 4 zero bytes before its date at 28.
    return {
        V(UserLeft{kUser, kOtherRoom}, Layout(9, {{0, U32(17)}, {4, U32(kUser)}, {8, U8(4)}})),
        V(UserValue{kUser, 0x6A696867}, Layout(12, {{0, U32(20)}, {4, U32(kUser)}, {8, U32(0x6A696867)}})),
        V(OnlineStatus{kUser, 2}, Layout(9, {{0, U32(34)}, {4, U32(kUser)}, {8, U8(2)}})),
        V(CastleRequest{}, Layout(66, {{0, U32(29)}, {4, Zeros(62)}})),
        V(CastleReply{kUser, "张三", kTarget, "Lily", 0x19181716, kDay2},
          Layout(66, {{0, U32(157)},
                      {4, U32(kUser)},
                      {8, Text(kZhangSanGbk, 20)},
                      {29, U32(kTarget)},
                      {33, Text("Lily", 20)},
                      {54, U32(0x19181716)},
                      {58, U64(kDay2Bits)}})),
        V(CastleChanged{kUser, kTarget, 0x24232221, 0x34333231, 0x19181716, kDay3},
          Layout(36, {{0, U32(63)},
                      {4, U32(kUser)},
                      {8, U32(kTarget)},
                      {12, U32(0x24232221)},
                      {16, U32(0x34333231)},
                      {20, U32(0x19181716)},
                      {24, Zeros(4)},
                      {28, U64(kDay3Bits)}})),
    };
}

std::vector<Vector> Chat() {
    // kSpeaker goes out as 3. The text length is a 32-bit word at 39, ahead of the user type at
    // 43. The text, 4 GBK bytes plus |hello, is 10 bytes, so the body is 44 + 10 = 54.
    ChatMessage chat;
    chat.ServerTicket = 0x1E1D1C1B;
    chat.SenderTick = 0x2E2D2C2B;
    chat.Kind = kSpeaker;
    chat.FontSize = 0x0C;
    chat.FontColor = 0x00FF8040;
    chat.Bold = 0x08;
    chat.Italic = 0x02;
    chat.Underline = 0x04;
    chat.SenderId = kUser;
    chat.EntryId = kEntry;
    chat.RoomId = kRoom;
    chat.TargetId = kTarget;
    chat.Public = 1;
    chat.Reserved38 = 0x09;
    chat.UserType = 0x0B;
    chat.Text = "张三|hello";

    // In the reply, kChatRoomForbids goes out as 2 after four zero bytes. The acclaim reply leaves
    // 8 zero bytes after its type.
    return {
        V(chat, Layout(54, {{0, U32(47)},
                            {4, U32(0x1E1D1C1B)},
                            {8, U32(0x2E2D2C2B)},
                            {12, U8(3)},
                            {13, U8(0x0C)},
                            {14, U32(0x00FF8040)},
                            {18, U8(0x08)},
                            {19, U8(0x02)},
                            {20, U8(0x04)},
                            {21, U32(kUser)},
                            {25, U32(kEntry)},
                            {29, U32(kRoom)},
                            {33, U32(kTarget)},
                            {37, U8(1)},
                            {38, U8(0x09)},
                            {39, U32(10)},
                            {43, U8(0x0B)},
                            {44, std::string(kZhangSanGbk) + "|hello"}})),
        V(ChatReply{kSpeaker, kChatRoomForbids, kCoins, kPoints},
          Layout(
              26,
              {{0, U32(175)}, {4, U8(3)}, {5, Zeros(4)}, {9, U8(2)}, {10, U64(kCoins)}, {18, U64(kPoints)}})),
        V(Shake{kUser, kEntry, kTarget},
          Layout(16, {{0, U32(19)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(kTarget)}})),
        V(Acclaim{kUser, 0x0000002A, kEntry, kTarget},
          Layout(20, {{0, U32(57)}, {4, U32(kUser)}, {8, U32(0x2A)}, {12, U32(kEntry)}, {16, U32(kTarget)}})),
        V(AcclaimReply{0x01, kCoins, kPoints},
          Layout(29, {{0, U32(185)}, {4, Zeros(8)}, {12, U8(1)}, {13, U64(kCoins)}, {21, U64(kPoints)}})),
        V(Acclaimed{kUser, 0x0000002A, kTarget, 0x19181716},
          Layout(20,
                 {{0, U32(58)}, {4, U32(kUser)}, {8, U32(0x2A)}, {12, U32(kTarget)}, {16, U32(0x19181716)}})),
    };
}

std::vector<Vector> Mic() {
    // Shares type 64 with PrivateMicAnswer. It leaves bytes 8..15 zero where the answer has entry
    // and target ids, and fills the 20 bytes the answer leaves zero with two endpoints, a channel
    // and a key.
    PrivateMicGrant grant;
    grant.OwnerId = kUser;
    grant.Accepted = 1;
    grant.Addr1 = Net(10, 0, 0, 7);
    grant.Port1 = 6001;
    grant.Addr2 = Net(172, 16, 0, 8);
    grant.Port2 = 7002;
    grant.Channel = 0x91929394;
    grant.Key = 0xA1A2A3A4;

    // The channel is a 16-bit word here. kMicLive goes out as 2 at 26, after 4 zero bytes.
    PublishGrant publish;
    publish.Kept = 0x1E1D1C1B;
    publish.Addr1 = Net(10, 0, 0, 7);
    publish.Port1 = 6001;
    publish.Addr2 = Net(172, 16, 0, 8);
    publish.Port2 = 7002;
    publish.Channel = 0x0302;
    publish.Granted = kMicLive;
    publish.Key = 0xA1A2A3A4;
    publish.Slot = 0x05;

    // For the two messages with the target id before the entry id: 17 bytes.
    auto target = [](auto r) {
        r.UserId = kUser;
        r.TargetId = kTarget;
        r.EntryId = kEntry;
        r.UserType = 0x0B;
        return V(r, Layout(17, {{0, U32(decltype(r)::kType)},
                                {4, U32(kUser)},
                                {8, U32(kTarget)},
                                {12, U32(kEntry)},
                                {16, U8(0x0B)}}));
    };

    // kMicLive is 2 in the request. kLiveBusy is 6 at byte 5 of the reply, after one zero byte.
    // The off-mic notice is the bare 4-byte type.
    return {
        V(MicRequest{kUser, kEntry, kMicLive},
          Layout(13, {{0, U32(37)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U8(2)}})),
        V(MicReply{kLiveBusy}, Layout(6, {{0, U32(165)}, {4, Zeros(1)}, {5, U8(6)}})),
        UserAndEntry<LeaveMic>(),
        V(PrivateMicAsk{kUser, kEntry, kTarget},
          Layout(16, {{0, U32(40)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(kTarget)}})),
        V(PrivateMicLink{kUser, kEntry, kTarget, 2},
          Layout(17, {{0, U32(41)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(kTarget)}, {16, U8(2)}})),
        // the target comes before the entry id here
        target(PrivateMicInvite{}),
        target(EndPrivateMic{}),
        V(InviteReply{0x01}, Layout(5, {{0, U32(170)}, {4, U8(1)}})),
        V(PrivateMicAnswer{kUser, kEntry, kTarget, 1}, Layout(37, {{0, U32(64)},
                                                                   {4, U32(kUser)},
                                                                   {8, U32(kEntry)},
                                                                   {12, U32(kTarget)},
                                                                   {16, U8(1)},
                                                                   {17, Zeros(20)}})),
        V(grant, Layout(37, {{0, U32(64)},
                             {4, U32(kUser)},
                             {8, Zeros(8)},
                             {16, U8(1)},
                             {17, Addr(10, 0, 0, 7)},
                             {21, U16(6001)},
                             {23, Addr(172, 16, 0, 8)},
                             {27, U16(7002)},
                             {29, U32(0x91929394)},
                             {33, U32(0xA1A2A3A4)}})),
        V(MediaSwitch{kUser, kEntry, 1, 2},
          Layout(14, {{0, U32(66)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U8(1)}, {13, U8(2)}})),
        V(publish, Layout(32, {{0, U32(39)},
                               {4, U32(0x1E1D1C1B)},
                               {8, Addr(10, 0, 0, 7)},
                               {12, U16(6001)},
                               {14, Addr(172, 16, 0, 8)},
                               {18, U16(7002)},
                               {20, U16(0x0302)},
                               {22, Zeros(4)},
                               {26, U8(2)},
                               {27, U32(0xA1A2A3A4)},
                               {31, U8(5)}})),
        V(OffMic{}, Layout(4, {{0, U32(44)}})),
    };
}

std::vector<Vector> Administration() {
    // List changes put the list byte (kManagerList is 1) before the ids: 18 bytes.
    auto list_change = [](auto r) {
        r.List = kManagerList;
        r.UserId = kUser;
        r.EntryId = kEntry;
        r.TargetId = kTarget;
        r.UserType = 0x0B;
        return V(r, Layout(18, {{0, U32(decltype(r)::kType)},
                                {4, U8(1)},
                                {5, U32(kUser)},
                                {9, U32(kEntry)},
                                {13, U32(kTarget)},
                                {17, U8(0x0B)}}));
    };
    // The add and remove notices carry the list and one user id: 9 bytes.
    auto list_changed = [](auto r) {
        r.List = 2;  // the owner list
        r.UserId = kTarget;
        return V(r, Layout(9, {{0, U32(decltype(r)::kType)}, {4, U8(2)}, {5, U32(kTarget)}}));
    };
    // Ten flag bytes, 0x81 through 0x8A, sit between the target id and the user type.
    SetUserFlags flags;
    flags.UserId = kUser;
    flags.EntryId = kEntry;
    flags.TargetId = kTarget;
    flags.Flags = RunArray<10>(0x81);
    flags.UserType = 0x0B;

    const std::string welcome = std::string(kWelcomeGbk) + "+hi";
    // The address reply's 4-byte text field is filled exactly by the two GBK characters, and
    // WD-1234 fills the 7-byte serial field. kAddMicTime goes out as 5, with kAddedMicTimeMs as
    // 180000 and then four zero bytes. The ack 0xB2 is 178 = 50 + 128, the same distance as 9 to
    // 137 and 71 to 199.
    return {
        V(LockRoom{kUser, kEntry, 1},
          Layout(13, {{0, U32(2)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U8(1)}})),
        V(LockReply{kUser, 1}, Layout(9, {{0, U32(130)}, {4, U32(kUser)}, {8, U8(1)}})),
        UserAndEntry<ClearKicked>(),
        UserAndEntry<ClearBanned>(),
        LookUpVector<ViewAddress>(),
        LookUpVector<ViewHardware>(),
        V(AddressReply{kTarget, Net(61, 135, 169, 121), "联通"},
          Layout(
              17,
              {{0, U32(133)}, {4, U32(kTarget)}, {8, Addr(61, 135, 169, 121)}, {12, Text(kUnicomGbk, 4)}})),
        V(HardwareReply{kTarget, kMac, "WD-1234"},
          Layout(29, {{0, U32(193)}, {4, U32(kTarget)}, {8, Text(kMac, 12)}, {21, Text("WD-1234", 7)}})),
        V(ViewCoins{kUser, kEntry, kTarget, 0x0B}, Layout(20, {{0, U32(46)},
                                                               {4, U32(kUser)},
                                                               {8, U32(kEntry)},
                                                               {12, U32(kTarget)},
                                                               {16, U8(0x0B)},
                                                               {17, Zeros(3)}})),
        V(CoinsReply{kTarget, kCoins, kPoints},
          Layout(24, {{0, U32(174)}, {4, U32(kTarget)}, {8, U64(kCoins)}, {16, U64(kPoints)}})),
        V(Manage{kAddMicTime, kUser, kEntry, kTarget, kAddedMicTimeMs, 0x0B}, Layout(26, {{0, U32(48)},
                                                                                          {4, U8(5)},
                                                                                          {5, U32(kUser)},
                                                                                          {9, U32(kEntry)},
                                                                                          {13, U32(kTarget)},
                                                                                          {17, U32(180000)},
                                                                                          {21, Zeros(4)},
                                                                                          {25, U8(0x0B)}})),
        V(Managed{kAddMicTime, kUser, kTarget, kAddedMicTimeMs},
          Layout(17, {{0, U32(49)}, {4, U8(5)}, {5, U32(kUser)}, {9, U32(kTarget)}, {13, U32(180000)}})),
        V(flags, Layout(27, {{0, U32(52)},
                             {4, U32(kUser)},
                             {8, U32(kEntry)},
                             {12, U32(kTarget)},
                             {16, Run(0x81, 10)},
                             {26, U8(0x0B)}})),
        list_change(AddToList{}),
        list_change(RemoveFromList{}),
        list_changed(ListAdded{}),
        list_changed(ListRemoved{}),
        V(ListRequest{kManagerList, kUser, kEntry},
          Layout(13, {{0, U32(55)}, {4, U8(1)}, {5, U32(kUser)}, {9, U32(kEntry)}})),
        UserAndEntry<PopularityRequest>(),
        V(PopularityReply{0x00012345}, Layout(8, {{0, U32(184)}, {4, U32(0x00012345)}})),
        V(SetWelcomeTexts{kUser, kEntry, "欢迎张三+hi"},
          Layout(27, {{0, U32(60)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(11)}, {16, welcome}})),
        V(WelcomeSetReply{1}, Layout(5, {{0, U32(188)}, {4, U8(1)}})),
        // the settings change reaches everybody as notice 51; the sender only gets its type back
        {"178 room settings acknowledgement",
         EncodeAck(msg::AnswerOf(msg::kRoomSettings)),
         Body{0xB2, 0, 0, 0},
         {}},
    };
}

// Two events with every field different, so both event order and field order show.
GiftEvents Events() {
    GiftEvents e;
    e.Current = {kUser, "张三", kTarget, "Lily", "联通", 511, 3, kDay1, "欢迎张三", 1};
    e.Previous = {0x24232221, "Bob", 0x34333231, "Amy", "room 9", 412, 5, kDay2, "hi", 2};
    return e;
}
std::string EventsBytes() {
    // Each event is 133 bytes: four zero bytes, then sender and receiver with 20-byte name fields,
    // a 20-byte room text, gift, quantity, time and a 40-byte message.
    auto event = [](uint32_t sender, std::string_view sender_name, uint32_t receiver,
                    std::string_view receiver_name, std::string_view room_text, uint32_t gift,
                    uint32_t quantity, uint64_t time, std::string_view message, uint8_t anonymous) {
        return Layout(133, {{0, Zeros(4)},
                            {4, U32(sender)},
                            {8, Text(sender_name, 20)},
                            {29, U32(receiver)},
                            {33, Text(receiver_name, 20)},
                            {54, Text(room_text, 20)},
                            {75, U32(gift)},
                            {79, U32(quantity)},
                            {83, U64(time)},
                            {91, Text(message, 40)},
                            {132, U8(anonymous)}});
    };
    // Current first, then previous: 2 × 133 = 266.
    return Layout(
        266, {{0, event(kUser, kZhangSanGbk, kTarget, "Lily", kUnicomGbk, 511, 3, kDay1Bits, kWelcomeGbk, 1)},
              {133, event(0x24232221, "Bob", 0x34333231, "Amy", "room 9", 412, 5, kDay2Bits, "hi", 2)}});
}

std::vector<Vector> Gifts() {
    // The message field, 41 bytes with its length, runs from 25 to 66, and the anonymous byte ends
    // the 67-byte body.
    SendGift gift;
    gift.UserId = kUser;
    gift.EntryId = kEntry;
    gift.ReceiverId = kTarget;
    gift.GroupId = 5;
    gift.GiftId = 609;
    gift.Quantity = 520;
    gift.Message = "欢迎张三";
    gift.Anonymous = 1;

    // kBigFireworks goes out as 1. The 100-byte message field takes 101 bytes, from 35 to 136.
    Fireworks fireworks;
    fireworks.UserId = kUser;
    fireworks.NickName = "张三";
    fireworks.EntryId = kEntry;
    fireworks.Type = kBigFireworks;
    fireworks.Style = 4;
    fireworks.Message = "Happy birthday";
    fireworks.RoomId = kRoom;
    fireworks.Anonymous = 3;

    // Coins and share are 64-bit amounts, and the body is 157 bytes.
    FireworksBloom bloom;
    bloom.BuyerId = kUser;
    bloom.BuyerName = "张三";
    bloom.AddresseeId = kTarget;
    bloom.Coins = kCoins;
    bloom.RoomNumber = kRoom;
    bloom.Message = "Happy birthday";
    bloom.Type = kBigFireworks;
    bloom.Style = 6;
    bloom.Share = kPoints;
    bloom.NotCredited = 2;

    // Putting and clearing a seal share one 21-byte layout.
    auto seal = [](auto r) {
        r.UserId = kUser;
        r.EntryId = kEntry;
        r.ReceiverId = kTarget;
        r.Put = 1;
        r.SealId = 0x19181716;
        return V(r, Layout(21, {{0, U32(decltype(r)::kType)},
                                {4, U32(kUser)},
                                {8, U32(kEntry)},
                                {12, U32(kTarget)},
                                {16, U8(1)},
                                {17, U32(0x19181716)}}));
    };
    // Both seal replies: 4 zero bytes after the type, a zero at 16, and kGiftsForbidden as 2 in
    // the last byte, 34 bytes.
    auto seal_reply = [](auto r) {
        r.ReceiverId = kTarget;
        r.SealId = 0x19181716;
        r.Coins = kCoins;
        r.Points = kPoints;
        r.Result = kGiftsForbidden;
        return V(r, Layout(34, {{0, U32(decltype(r)::kType)},
                                {4, Zeros(4)},
                                {8, U32(kTarget)},
                                {12, U32(0x19181716)},
                                {16, Zeros(1)},
                                {17, U64(kCoins)},
                                {25, U64(kPoints)},
                                {33, U8(2)}}));
    };
    // Both seal notices: sender, receiver and seal, 16 bytes.
    auto seal_notice = [](auto r) {
        r.SenderId = kUser;
        r.ReceiverId = kTarget;
        r.SealId = 0x19181716;
        return V(r, Layout(16, {{0, U32(decltype(r)::kType)},
                                {4, U32(kUser)},
                                {8, U32(kTarget)},
                                {12, U32(0x19181716)}}));
    };

    // The gift history request is 270 bytes like the reply and the broadcast, all zero after the
    // type. LuckyBonus writes its text's length, 5, at 16 and the text last, at 22. kGiftMissing
    // goes out as 3.
    return {
        V(GiftHistoryRequest{}, Layout(270, {{0, U32(8)}, {4, Zeros(266)}})),
        V(GiftHistoryReply{Events()}, Layout(270, {{0, U32(136)}, {4, EventsBytes()}})),
        V(GiftBroadcast{Events()}, Layout(270, {{0, U32(61)}, {4, EventsBytes()}})),
        V(gift, Layout(67, {{0, U32(26)},
                            {4, U32(kUser)},
                            {8, U32(kEntry)},
                            {12, U32(kTarget)},
                            {16, U8(5)},
                            {17, U32(609)},
                            {21, U32(520)},
                            {25, Text(kWelcomeGbk, 40)},
                            {66, U8(1)}})),
        V(GiftReply{kUser, kTarget, 609, 520, kCoins, kPoints, kGiftMissing}, Layout(37, {{0, U32(154)},
                                                                                          {4, U32(kUser)},
                                                                                          {8, U32(kTarget)},
                                                                                          {12, U32(609)},
                                                                                          {16, U32(520)},
                                                                                          {20, U64(kCoins)},
                                                                                          {28, U64(kPoints)},
                                                                                          {36, U8(3)}})),
        V(GiftCounter{kUser, kTarget, 609, 8, 10, 3, 1}, Layout(29, {{0, U32(27)},
                                                                     {4, U32(kUser)},
                                                                     {8, U32(kTarget)},
                                                                     {12, U32(609)},
                                                                     {16, U32(8)},
                                                                     {20, U32(10)},
                                                                     {24, U32(3)},
                                                                     {28, U8(1)}})),
        V(GiftReceived{kUser, 609, 520, kCoins, kPoints, 1}, Layout(33, {{0, U32(31)},
                                                                         {4, U32(kUser)},
                                                                         {8, U32(609)},
                                                                         {12, U32(520)},
                                                                         {16, U64(kCoins)},
                                                                         {24, U64(kPoints)},
                                                                         {32, U8(1)}})),
        V(LuckyBonus{kUser, 701, 1, "10,,3"}, Layout(27, {{0, U32(35)},
                                                          {4, U32(kUser)},
                                                          {8, Zeros(4)},
                                                          {12, U32(701)},
                                                          {16, U32(5)},
                                                          {20, U8(1)},
                                                          {21, Zeros(1)},
                                                          {22, "10,,3"}})),
        V(GiftMessages{1, kUser}, Layout(9, {{0, U32(36)}, {4, U8(1)}, {5, U32(kUser)}})),
        V(GiftGiven{kUser, kTarget, 1, 609, 3, 10}, Layout(25, {{0, U32(62)},
                                                                {4, U32(kUser)},
                                                                {8, U32(kTarget)},
                                                                {12, U8(1)},
                                                                {13, U32(609)},
                                                                {17, U32(3)},
                                                                {21, U32(10)}})),
        V(fireworks, Layout(141, {{0, U32(72)},
                                  {4, U32(kUser)},
                                  {8, Text(kZhangSanGbk, 20)},
                                  {29, U32(kEntry)},
                                  {33, U8(1)},
                                  {34, U8(4)},
                                  {35, Text("Happy birthday", 100)},
                                  {136, U32(kRoom)},
                                  {140, U8(3)}})),
        V(FireworksReply{kUser, kCoins, 1},
          Layout(17, {{0, U32(200)}, {4, U32(kUser)}, {8, U64(kCoins)}, {16, U8(1)}})),
        V(bloom, Layout(157, {{0, U32(69)},
                              {4, U32(kUser)},
                              {8, Text(kZhangSanGbk, 20)},
                              {29, U32(kTarget)},
                              {33, U64(kCoins)},
                              {41, U32(kRoom)},
                              {45, Text("Happy birthday", 100)},
                              {146, U8(1)},
                              {147, U8(6)},
                              {148, U64(kPoints)},
                              {156, U8(2)}})),
        V(MagicEmotion{kUser, kEntry, kTarget, 0x19181716},
          Layout(
              20,
              {{0, U32(45)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U32(kTarget)}, {16, U32(0x19181716)}})),
        V(MagicEmotionReply{kCoins, kPoints, kGiftMissing},
          Layout(33, {{0, U32(173)}, {4, Zeros(12)}, {16, U64(kCoins)}, {24, U64(kPoints)}, {32, U8(3)}})),
        V(MagicEmotionSent{kUser, kTarget, 0x19181716},
          Layout(16, {{0, U32(59)}, {4, U32(kUser)}, {8, U32(kTarget)}, {12, U32(0x19181716)}})),
        seal(PutSeal{}),
        seal(ClearSeal{}),
        seal_reply(SealPutReply{}),
        seal_reply(SealClearedReply{}),
        seal_notice(SealPut{}),
        seal_notice(SealedMe{}),
    };
}

std::vector<Vector> Games() {
    // Throwing and thrown dice share one layout, with each die a 32-bit word.
    auto dice = [](auto r) {
        r.UserId = kUser;
        r.Dice = {6, 2, 5};
        return V(
            r,
            Layout(20,
                   {{0, U32(decltype(r)::kType)}, {4, U32(kUser)}, {8, U32(6)}, {12, U32(2)}, {16, U32(5)}}));
    };
    // Several replies keep zero runs: 4 bytes after the type in the exchange reply, 12 in the game
    // start reply, and 4 at 12 in the game points reply.
    return {
        dice(ThrowDice{}),
        dice(DiceThrown{}),
        V(DiceReply{2, kUser, 1, kCoins},
          Layout(18, {{0, U32(152)}, {4, U8(2)}, {5, U32(kUser)}, {9, U8(1)}, {10, U64(kCoins)}})),
        V(ExchangePoints{kUser, kEntry, kPoints},
          Layout(20, {{0, U32(30)}, {4, U32(kUser)}, {8, U32(kEntry)}, {12, U64(kPoints)}})),
        V(ExchangeReply{0x1817161514131211, 0x2827262524232221, 0x3837363534333231, 0x4847464544434241, 1},
          Layout(41, {{0, U32(158)},
                      {4, Zeros(4)},
                      {8, U64(0x1817161514131211)},
                      {16, U64(0x2827262524232221)},
                      {24, U64(0x3837363534333231)},
                      {32, U64(0x4847464544434241)},
                      {40, U8(1)}})),
        V(GamePointsQuery{kUser}, Layout(8, {{0, U32(81)}, {4, U32(kUser)}})),
        V(GameStart{kUser, 0x00000017}, Layout(12, {{0, U32(82)}, {4, U32(kUser)}, {8, U32(0x17)}})),
        V(BuyGamePoints{kUser, 0x00000123}, Layout(12, {{0, U32(83)}, {4, U32(kUser)}, {8, U32(0x123)}})),
        V(GamePointsReply{kUser, 0x00000123, kCoins},
          Layout(24, {{0, U32(209)}, {4, U32(kUser)}, {8, U32(0x123)}, {12, Zeros(4)}, {16, U64(kCoins)}})),
        V(GameStartReply{0x19181716, 1},
          Layout(21, {{0, U32(210)}, {4, Zeros(12)}, {16, U32(0x19181716)}, {20, U8(1)}})),
        V(GamePointsBought{kUser, 0x00000064, 0x00000123, kCoins, 1}, Layout(25, {{0, U32(211)},
                                                                                  {4, U32(kUser)},
                                                                                  {8, U32(0x64)},
                                                                                  {12, U32(0x123)},
                                                                                  {16, U64(kCoins)},
                                                                                  {24, U8(1)}})),
        V(PresenceReward{kUser}, Layout(8, {{0, U32(87)}, {4, U32(kUser)}})),
    };
}

// One test per family, so a failure names the family and the trace names the message.
TEST(RoomVectors, SharedRecordsInsideTheirMessages) { Check(SharedRecords()); }
TEST(RoomVectors, SessionBodies) { Check(Session()); }
TEST(RoomVectors, MemberBodies) { Check(Members()); }
TEST(RoomVectors, ChatBodies) { Check(Chat()); }
TEST(RoomVectors, MicBodies) { Check(Mic()); }
TEST(RoomVectors, AdministrationBodies) { Check(Administration()); }
TEST(RoomVectors, GiftAndEffectBodies) { Check(Gifts()); }
TEST(RoomVectors, GameAndMoneyBodies) { Check(Games()); }

// A message added to the table without a vector fails here.
TEST(RoomVectors, EveryRoomMessageHasAVector) {
    // Collects each vector's type from the first byte of its expected body. Each type fits in one
    // byte, so that byte is the whole number.
    std::set<int> covered;
    // Each family builds its vectors again here; only their first bytes are used.
    for (auto family : {SharedRecords, Session, Members, Chat, Mic, Administration, Gifts, Games}) {
        for (const auto &v : family()) covered.insert(v.expected.at(0));
    }
    for (int t = 0; t < 256; ++t) {
        // Room requests lie in 2..88, and answers and notices in 130..216.
        const bool room_range = (t >= 2 && t <= 88) || (t >= 130 && t <= 216);
        // Only numbers that the table names need a vector, so gaps in the ranges are skipped.
        if (room_range && msg::Info(uint8_t(t)).name) {
            EXPECT_TRUE(covered.count(t)) << t;
        }
    }
}

}  // namespace
}  // namespace zv::room
