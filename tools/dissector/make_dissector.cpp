// Writes the Wireshark dissector (Lua) of the control datagrams and the media relay's packets from
// the code that speaks them: the message table, every record's Fields description and the relay's
// packet codec. Run by the build; the output is never edited by hand.
//
//   make_dissector RUNTIME.lua OUT.lua
//
// Fails (and so fails the build) when the catalogue below misses a message of the table, when a
// record's layout disagrees with the table's size, or when the media layout disagrees with the codec.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "components/NembraWire.h"
#include "protocol/HallFields.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tools/dissector/Shape.h"

namespace zv::dissector {
namespace {

using namespace zv::room;

// Which way a record travels: to the server, from it, or both (a request relayed as a notice).
enum Way { kDerived = 0, kToServer = 1, kFromServer = 2 };

template <uint8_t Type, class Record, int W = kDerived>
struct Entry {};

template <class T>
using Room = Entry<T::kType, T>;

// Every record of the message table: the room's carry their number, the hall's are named here.
using Catalogue = std::tuple<
    // chat server and hall server
    Entry<msg::kLogin, hall::LoginRequest>, Entry<msg::kLogout, hall::LogoutRequest>,
    Entry<msg::kUserInfo, hall::UserInfoRequest>, Entry<msg::kUpdateProfile, hall::ProfileRequest>,
    Entry<msg::kOpenSafeBox, hall::OpenSafeBoxRequest>,
    Entry<msg::kSafeBoxTransfer, hall::SafeBoxTransferRequest>, Entry<msg::kQueryLine, hall::LineQuery>,
    Entry<msg::kHeartbeat, hall::HeartbeatRequest>, Entry<msg::kInstallReport, hall::InstallReport>,
    Entry<msg::kLoginAnswer, hall::LoginAnswer>, Entry<msg::kUserInfoAnswer, hall::UserInfoAnswer>,
    Entry<msg::kProfileAnswer, hall::Word>, Entry<msg::kSafeBoxAnswer, hall::SafeBoxAnswer>,
    Entry<msg::kSafeBoxTransferAnswer, hall::SafeBoxTransferAnswer>,
    Entry<msg::kLineAnswer, hall::LineAnswer>, Entry<msg::kHeartbeatAnswer, hall::Word>,
    Entry<msg::kServerNotice, hall::Notice>, Entry<msg::kRoomLocation, hall::RoomLocationRequest>,
    Entry<msg::kOnlineCount, hall::Word>, Entry<msg::kRelayList, hall::Word>,
    Entry<msg::kRoomCheck, hall::Word>, Entry<msg::kRoomLocationAnswer, hall::RoomLocationAnswer>,
    Entry<msg::kOnlineCountAnswer, hall::Count16>, Entry<msg::kRelayListAnswer, hall::RelayList>,
    Entry<msg::kRoomCheckAnswer, hall::Word>,
    // room
    Room<EnterRequest>, Room<EnterReply>, Room<LeaveRequest>, Room<KeepAlive>, Room<KeepAliveReply>,
    Room<MemberListRequest>, Room<MicOrderRequest>, Room<WelcomeRequest>, Room<WelcomeReply>,
    Room<LevelNamesRequest>, Room<LevelNamesReply>, Room<RightsRequest>, Room<RightsReply>,
    Room<BalanceNotice>, Room<ChannelNotice>, Room<UserEntered>, Room<UserLeft>, Room<UserState>,
    Room<UserValue>, Room<OnlineStatus>, Room<MemberBatch>, Room<CastleRequest>, Room<CastleReply>,
    Room<CastleChanged>, Room<ChatMessage>, Room<ChatReply>, Room<Shake>, Room<Acclaim>, Room<AcclaimReply>,
    Room<Acclaimed>, Room<MicRequest>, Room<MicReply>, Room<LeaveMic>, Room<PrivateMicAsk>,
    Room<PrivateMicLink>, Room<PrivateMicInvite>, Room<EndPrivateMic>, Room<InviteReply>,
    Entry<msg::kPrivateMicAnswer, PrivateMicAnswer, kToServer>,
    Entry<msg::kPrivateMicAnswer, PrivateMicGrant, kFromServer>, Room<MediaSwitch>, Room<MicOrderNotice>,
    Room<PublishGrant>, Room<OffMic>, Room<LockRoom>, Room<LockReply>, Room<ClearKicked>, Room<ClearBanned>,
    Room<ViewAddress>, Room<ViewHardware>, Room<AddressReply>, Room<HardwareReply>, Room<ViewCoins>,
    Room<CoinsReply>, Room<Manage>, Room<Managed>, Room<RoomSettings>, Room<RoomChanged>, Room<SetUserFlags>,
    Room<AddToList>, Room<RemoveFromList>, Room<ListAdded>, Room<ListRemoved>, Room<ListRequest>,
    Room<ListReply>, Room<PopularityRequest>, Room<PopularityReply>, Room<SetWelcomeTexts>,
    Room<WelcomeSetReply>, Room<GiftHistoryRequest>, Room<GiftHistoryReply>, Room<SendGift>, Room<GiftReply>,
    Room<GiftCounter>, Room<GiftReceived>, Room<LuckyBonus>, Room<GiftMessages>, Room<GiftBroadcast>,
    Room<GiftGiven>, Room<Fireworks>, Room<FireworksReply>, Room<FireworksBloom>, Room<MagicEmotion>,
    Room<MagicEmotionReply>, Room<MagicEmotionSent>, Room<PutSeal>, Room<ClearSeal>, Room<SealPutReply>,
    Room<SealClearedReply>, Room<SealPut>, Room<SealedMe>, Room<ThrowDice>, Room<DiceReply>, Room<DiceThrown>,
    Room<ExchangePoints>, Room<ExchangeReply>, Room<GamePointsQuery>, Room<GameStart>, Room<BuyGamePoints>,
    Room<GamePointsReply>, Room<GameStartReply>, Room<GamePointsBought>, Room<PresenceReward>>;

// A record shared by two numbers is laid out once, under its own name.
template <class T>
struct Unwrapped {
    using type = T;
};
template <uint8_t X, class L>
struct Unwrapped<Numbered<X, L>> {
    using type = L;
};

struct Described {
    uint8_t type = 0;
    int way = 0;
    Layout layout;
    size_t encoded_size = 0;  // the body of a default record
};

template <uint8_t Type, class Record, int W>
Described Describe(Entry<Type, Record, W>) {
    using L = typename Unwrapped<Record>::type;
    Described d;
    d.type = Type;
    d.way = W;
    d.layout = Shape::Of(L{});
    d.encoded_size = wire::Encode(Type, L{}).size();
    return d;
}

std::vector<Described> DescribeAll() {
    return std::apply([](auto... e) { return std::vector<Described>{Describe(e)...}; }, Catalogue{});
}

// ---- media relay packets, checked against the codec

struct MediaField {
    const char *name;
    size_t offset, width;
    std::function<void(nembra::Packet &, uint32_t)> set;
    std::function<uint32_t(const nembra::Packet &)> get;
};
#define ZV_MEDIA_FIELD(label, member, offset, width)                                                   \
    MediaField {                                                                                       \
        label, offset, width, [](nembra::Packet &p, uint32_t v) { p.member = decltype(p.member)(v); }, \
            [](const nembra::Packet &p) { return uint32_t(p.member); }                                 \
    }

struct MediaPacket {
    nembra::Type type;
    const char *name;
    size_t size;  // the data packet's header; it carries a piece after it
    std::vector<MediaField> fields;
};

std::vector<MediaPacket> MediaPackets() {
    using nembra::Type;
    const auto cookie = ZV_MEDIA_FIELD("cookie", cookie, 8, 4);
    return {
        {Type::kHello,
         "HELLO",
         nembra::kHelloSize,
         {ZV_MEDIA_FIELD("key", key, 8, 4), ZV_MEDIA_FIELD("session", session, 12, 4),
          ZV_MEDIA_FIELD("role", role, 16, 1), ZV_MEDIA_FIELD("wants", wants, 17, 1)}},
        {Type::kWelcome,
         "WELCOME",
         nembra::kWelcomeSize,
         {ZV_MEDIA_FIELD("session", session, 8, 4), ZV_MEDIA_FIELD("cookie", cookie, 12, 4),
          ZV_MEDIA_FIELD("result", result, 16, 1)}},
        {Type::kData,
         "DATA",
         nembra::kDataHeaderSize,
         {cookie, ZV_MEDIA_FIELD("source", session, 12, 4), ZV_MEDIA_FIELD("kind", kind, 16, 1),
          ZV_MEDIA_FIELD("format", format, 17, 1), ZV_MEDIA_FIELD("seq", seq, 18, 4),
          ZV_MEDIA_FIELD("time", timestamp, 22, 4), ZV_MEDIA_FIELD("total", total, 26, 4),
          ZV_MEDIA_FIELD("index", index, 30, 2), ZV_MEDIA_FIELD("count", count, 32, 2)}},
        {Type::kWant, "WANT", nembra::kWantSize, {cookie, ZV_MEDIA_FIELD("wants", wants, 12, 1)}},
        {Type::kPing,
         "PING",
         nembra::kPingSize,
         {cookie, ZV_MEDIA_FIELD("time", value, 12, 4), ZV_MEDIA_FIELD("wants", wants, 16, 1)}},
        {Type::kPong, "PONG", nembra::kPongSize, {cookie, ZV_MEDIA_FIELD("time", value, 12, 4)}},
        {Type::kBye, "BYE", nembra::kByeSize, {cookie}},
        {Type::kReset, "RESET", nembra::kResetSize, {cookie}},
        {Type::kProbe, "PROBE", nembra::kProbeSize, {ZV_MEDIA_FIELD("nonce", value, 8, 4)}},
        {Type::kProbeAck, "PROBE_ACK", nembra::kProbeSize, {ZV_MEDIA_FIELD("nonce", value, 8, 4)}},
    };
}

uint32_t ReadLe(const std::vector<uint8_t> &b, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t(b.at(at + i)) << (8 * i);
    return v;
}

// Each described field is where the codec writes it and reads it back.
void CheckMedia(const MediaPacket &m) {
    nembra::Packet p;
    p.type = m.type;
    p.channel = 0x0C0C0C0C;
    uint32_t distinct = 1;
    // one-byte fields take 1 or 2, which every one of them accepts
    for (const auto &f : m.fields) f.set(p, f.width == 4 ? 0x01020304u * distinct++ : 1 + distinct++ % 2);
    std::vector<uint8_t> bytes;
    if (m.type == nembra::Type::kData) {
        nembra::FrameInfo info{p.channel, p.cookie, p.session,  nembra::kVideoKey,
                               p.format,  p.seq,    p.timestamp};
        const std::vector<uint8_t> frame(3000, 7);
        const auto pieces = nembra::SplitFrame(info, frame.data(), uint32_t(frame.size()));
        bytes = *pieces.at(1);
        p.kind = nembra::kVideoKey;
        p.total = 3000;
        p.index = 1;
        p.count = uint16_t(pieces.size());
    } else {
        bytes = nembra::Encode(p);
        if (bytes.size() != m.size)
            throw std::runtime_error(std::string(m.name) + ": size differs from the codec");
    }
    const auto back = nembra::Parse(bytes.data(), bytes.size());
    if (!back) throw std::runtime_error(std::string(m.name) + ": the codec refuses its own packet");
    if (ReadLe(bytes, 4, 4) != p.channel || bytes[3] != uint8_t(m.type))
        throw std::runtime_error(std::string(m.name) + ": common header moved");
    for (const auto &f : m.fields)
        if (ReadLe(bytes, f.offset, f.width) != f.get(p) || f.get(*back) != f.get(p))
            throw std::runtime_error(std::string(m.name) + "." + f.name + ": not where the codec puts it");
}

// ---- Lua output

std::string Quote(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char *OpName(Op op) {
    switch (op) {
        case Op::U8: return "u8";
        case Op::U16: return "u16";
        case Op::U32: return "u32";
        case Op::I32: return "i32";
        case Op::I64: return "i64";
        case Op::DateTime: return "datetime";
        case Op::Ipv4: return "ipv4";
        case Op::Chars: return "chars";
        case Op::Text: return "text";
        case Op::TextAtEnd: return "textatend";
        case Op::ShortString: return "shortstring";
        case Op::Pad: return "pad";
        case Op::Bytes: return "bytes";
        case Op::BodyLength: return "bodylength";
        case Op::TailLength16: return "taillength16";
        case Op::TailLength32: return "taillength32";
        case Op::Tail: return "tail";
        case Op::Count8: return "count8";
        case Op::Count16: return "count16";
        case Op::Count32: return "count32";
        case Op::Items: return "items";
    }
    return "?";
}

// "Room.BlackList[2]" -> "room.black_list" (one filter field for every element)
std::string Abbrev(const std::string &name) {
    std::string out;
    bool skip = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '[') skip = true;
        if (skip) {
            if (c == ']') skip = false;
            continue;
        }
        if (c >= 'A' && c <= 'Z') {
            const bool start = out.empty() || out.back() == '.';
            const bool after_lower = i > 0 && ((name[i - 1] >= 'a' && name[i - 1] <= 'z') ||
                                               (name[i - 1] >= '0' && name[i - 1] <= '9'));
            const bool before_lower = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
            const bool after_upper = i > 0 && name[i - 1] >= 'A' && name[i - 1] <= 'Z';
            if (!start && (after_lower || (after_upper && before_lower))) out += '_';
            out += char(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

void WriteLayout(std::ostream &o, const Layout &l, const std::string &prefix, int indent) {
    const std::string pad(size_t(indent), ' ');
    o << "{record = " << Quote(l.record) << ", fields = {\n";
    for (const Field &f : l.fields) {
        std::string abbrev = f.name.empty() ? "" : prefix + "." + Abbrev(f.name);
        std::string label = f.name;
        if (f.op == Op::TailLength16 || f.op == Op::TailLength32) {
            abbrev += "_length";
            label += " length";
        } else if (f.op == Op::Count8 || f.op == Op::Count16 || f.op == Op::Count32) {
            abbrev += "_count";
            label += " count";
        } else if (f.op == Op::BodyLength) {
            abbrev = prefix + ".body_length";
            label = "body length";
        }
        // one filter field serves every element of an array; the element shows its place after the value
        std::string where;
        if (label.find('[') != std::string::npos) {
            where = label.substr(0, label.find(' '));
            label = std::regex_replace(label, std::regex("\\[[0-9]+\\]"), "");
        }
        o << pad << "  {op = \"" << OpName(f.op) << "\", width = " << f.width << ", name = " << Quote(label)
          << ", abbrev = " << Quote(abbrev);
        if (!where.empty()) o << ", where = " << Quote(where);
        if (f.entry) {
            o << ", entry_size = " << f.entry_size << ", entry = ";
            WriteLayout(o, *f.entry, abbrev, indent + 2);
        }
        o << "},\n";
    }
    o << pad << "}}";
}

std::string ServiceOf(msg::Service s) {
    if (s & msg::kChatService) return "chat";
    if (s & msg::kHallService) return "hall";
    if (s & msg::kRoomService) return "room";
    return "";
}

int Generate(const std::string &runtime_path, const std::string &out_path) {
    std::vector<Described> records = DescribeAll();

    // every message of the table has its record, and each record the table's size
    std::map<uint8_t, std::vector<const Described *>> by_type;
    for (const auto &d : records) by_type[d.type].push_back(&d);
    for (int t = 0; t < 256; ++t) {
        const auto &info = msg::Info(uint8_t(t));
        if (!info.name) {
            if (by_type.count(uint8_t(t)))
                throw std::runtime_error("record for a type the table lacks: " + std::to_string(t));
            continue;
        }
        if (!by_type.count(uint8_t(t)) && info.size != 4)
            throw std::runtime_error(std::string("no record for message ") + info.name + " (" +
                                     std::to_string(t) + ")");
        for (const Described *d : by_type[uint8_t(t)])
            if (d->encoded_size != info.size)
                throw std::runtime_error(std::string(info.name) + ": the record lays out " +
                                         std::to_string(d->encoded_size) + " bytes, the table says " +
                                         std::to_string(info.size));
    }

    std::ostringstream o;
    o << "-- Wireshark dissector of the Zavira control datagrams and media relay packets.\n"
         "-- Generated by tools/dissector/make_dissector from the message table and the records of "
         "protocol/\n"
         "-- and the relay codec of components/; do not edit, rebuild instead.\n\n";

    // layouts, one per record
    std::map<std::string, int> layout_ids;
    o << "local LAYOUTS = {\n";
    for (const auto &d : records) {
        if (layout_ids.count(d.layout.record)) continue;
        const int id = int(layout_ids.size()) + 1;
        layout_ids[d.layout.record] = id;
        o << "  [" << id << "] = ";
        WriteLayout(o, d.layout, "zavira." + Abbrev(d.layout.record), 2);
        o << ",\n";
    }
    o << "}\n\n";

    // the message table
    o << "local MESSAGES = {\n";
    for (int t = 0; t < 256; ++t) {
        const auto &info = msg::Info(uint8_t(t));
        if (!info.name) continue;
        // a request's answer is served where the request is
        std::string service = ServiceOf(info.service);
        if (!info.request && t >= 128 && msg::Info(uint8_t(t - 128)).name)
            service = ServiceOf(msg::Info(uint8_t(t - 128)).service);
        if (service.empty())
            service = info.receiver == msg::Receiver::Room     ? "room"
                      : info.receiver == msg::Receiver::Client ? "chat"
                                                               : "hall";
        int to = 0, from = 0;
        for (const Described *d : by_type[uint8_t(t)]) {
            const int id = layout_ids[d->layout.record];
            int way = d->way;
            if (way == kDerived)
                way = (info.request ? kToServer : 0) |
                      (!info.request || info.receiver != msg::Receiver::None ? kFromServer : 0);
            if (way & kToServer) to = id;
            if (way & kFromServer) from = id;
        }
        const bool both = info.request && info.receiver != msg::Receiver::None;
        o << "  [" << t << "] = {name = " << Quote(info.name) << ", size = " << info.size
          << ", min_size = " << info.min_size << ", request = " << (info.request ? "true" : "false")
          << ", relayed = " << (both ? "true" : "false")
          << ", reliable = " << (info.reliable ? "true" : "false") << ", service = " << Quote(service)
          << ", to_server = " << to << ", from_server = " << from << "},\n";
    }
    o << "}\n\n";

    // the relay's packets
    o << "local MEDIA = {\n";
    for (const auto &m : MediaPackets()) {
        CheckMedia(m);
        o << "  [" << int(m.type) << "] = {name = " << Quote(m.name) << ", size = " << m.size
          << ", data = " << (m.type == nembra::Type::kData ? "true" : "false") << ", fields = {";
        for (const auto &f : m.fields)
            o << "{name = " << Quote(f.name) << ", offset = " << f.offset << ", width = " << f.width << "}, ";
        o << "}},\n";
    }
    o << "}\n";
    o << "local MEDIA_MAX_DATAGRAM = " << nembra::kMaxDatagram << "\n";
    o << "local MAX_BODY = " << kMaxBody << "\n\n";

    std::ifstream runtime(runtime_path, std::ios::binary);
    if (!runtime) throw std::runtime_error("cannot read " + runtime_path);
    o << runtime.rdbuf();

    const std::string tmp = out_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << o.str();
        if (!out) throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) throw std::runtime_error("cannot write " + out_path);
    return 0;
}

}  // namespace
}  // namespace zv::dissector

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: make_dissector RUNTIME.lua OUT.lua\n";
        return 2;
    }
    try {
        return zv::dissector::Generate(argv[1], argv[2]);
    } catch (const std::exception &e) {
        std::cerr << "make_dissector: " << e.what() << "\n";
        return 1;
    }
}
