// The generated Wireshark dissector over a real session: zvserver as its own process, two members
// speaking to it through their own sockets (login, room entry, chat, a gift, a mic turn with media
// through the relay), every datagram that went either way written to a capture, and tshark reading it
// with the dissector. Skipped where tshark is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "components/NembraWire.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tools/dissector/Shape.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Walks each PATH directory in order, falling back to /usr/bin when PATH is unset, and returns the
// first tshark there that this process may execute. An empty result means none was found, and
// SetUp turns that into a skip.
std::string FindTshark() {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/tshark").c_str(), X_OK) == 0) return dir + "/tshark";
    return {};
}

// One end of a datagram as the capture records it. The address stays in network byte order so it
// can be copied straight into a sockaddr or an IP header, while the port is in host order. The
// ordering lets an Endpoint serve as a map key.
struct Endpoint {
    uint32_t addr = 0;  // network order
    uint16_t port = 0;
    bool operator<(const Endpoint &o) const { return std::tie(addr, port) < std::tie(o.addr, o.port); }
};

Endpoint ParseEndpoint(const std::string &text) {
    const auto colon = text.rfind(':');
    Endpoint e;
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &e.addr);
    e.port = uint16_t(std::stoi(text.substr(colon + 1)));
    return e;
}

// Every datagram that crossed one of the test's sockets, either way, with the time it did.
struct Captured {
    // Wall-clock microseconds from NowUs; WritePcap sorts on this and splits it into the record's
    // seconds and microseconds.
    int64_t us = 0;
    Endpoint from, to;
    Bytes bytes;
};

// Uses the system clock rather than the steady clock because these values become pcap timestamps,
// which count from the Unix epoch.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The sockets of the members, polled together so each datagram is written down when it arrives.
class Wire {
public:
    // Closes every socket made by Open, so the Wire must outlive the Members that hold its socket
    // indices.
    ~Wire() {
        for (auto &s : sockets_) ::close(s.fd);
    }
    // Binds a UDP socket to loopback with port 0 left in the zeroed sockaddr, so the kernel picks
    // a free port, then reads that port back with getsockname so the capture can name this end.
    // Returns the socket's index, which Send, Await, Forget and Self all take.
    int Open() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
        socklen_t len = sizeof me;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);
        // self keeps the address in network order and the port converted to host order, matching
        // Endpoint.
        sockets_.push_back({fd, {me.sin_addr.s_addr, ntohs(me.sin_port)}, {}});
        return int(sockets_.size() - 1);
    }
    // Sends one datagram and logs it with the time just after sendto; the entry is written
    // whatever sendto returned.
    void Send(int s, Endpoint to, const Bytes &bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = to.addr;
        a.sin_port = htons(to.port);
        ::sendto(sockets_[s].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        log_.push_back({NowUs(), sockets_[s].self, to, bytes});
    }
    // The first datagram on socket s that pick accepts (earlier ones stay queued), or none in time.
    template <class F>
    std::optional<Bytes> Await(int s, F &&pick, std::chrono::milliseconds patience = 20s) {
        // The deadline is fixed once. Each round first scans what is already queued, so a datagram
        // that arrived while waiting for something else is still found here.
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto &q = sockets_[s].queue;
            // Queued datagrams are tried in arrival order; only the first match is removed, and
            // the rest stay for later calls.
            for (auto it = q.begin(); it != q.end(); ++it)
                if (pick(*it)) {
                    Bytes found = std::move(*it);
                    q.erase(it);
                    return found;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            // Polls at most 100 ms at a time so the deadline is checked often. A Pump may bring
            // datagrams for other sockets too; they go to their own queues, not lost.
            Pump(std::min<int64_t>(left.count(), 100));
        }
    }
    // Takes in whatever arrives for a while.
    void Drain(std::chrono::milliseconds time) {
        // Pumps in 20 ms slices until the time is up, so late datagrams still reach the log; their
        // queues fill, but nothing here reads them.
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) Pump(20);
    }
    // Drops the queued datagrams of socket s; the log keeps them.
    void Forget(int s) { sockets_[s].queue.clear(); }
    Endpoint Self(int s) const { return sockets_[s].self; }
    // Every datagram sent and received, in the order the Wire handled them; WritePcap re-sorts
    // them by time.
    const std::vector<Captured> &log() const { return log_; }

private:
    // Waits up to ms for any socket to become readable, then reads at most one datagram from each
    // ready socket. MSG_DONTWAIT keeps a spurious wakeup from blocking. Each datagram is logged
    // from its sender to this socket and then queued there; a timeout or poll error simply
    // returns.
    void Pump(int64_t ms) {
        std::vector<pollfd> fds;
        for (auto &s : sockets_) fds.push_back({s.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), int(ms)) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // 65536 bytes holds any UDP payload whole, so no datagram is truncated.
            uint8_t buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) continue;
            Bytes b(buf, buf + n);
            log_.push_back({NowUs(), {from.sin_addr.s_addr, ntohs(from.sin_port)}, sockets_[i].self, b});
            sockets_[i].queue.push_back(std::move(b));
        }
    }

    // One member socket: its descriptor, its own bound endpoint, and the datagrams received but
    // not yet taken by Await.
    struct Socket {
        int fd;
        Endpoint self;
        std::deque<Bytes> queue;
    };
    std::vector<Socket> sockets_;
    std::vector<Captured> log_;
};

// A member's control conversation: the transport's 17-byte header, requests answered by type + 128.
class Member {
public:
    // Each Member opens its own socket on the shared Wire, so its traffic lands in the same log as
    // everything else.
    Member(Wire &wire) : wire_(wire), socket_(wire.Open()) {}

    // Sends a request and waits for its answer. The answer's type byte (offset 9) must be
    // msg::AnswerOf the request's type, and its sequence must equal this request's. There are up
    // to four attempts of 3 s each, all reusing one sequence number; the first goes with state 0
    // and resends with state 1. Returns the answer body after the 17-byte header, or nullopt. body
    // must not be empty, since body[0] is its type.
    std::optional<Bytes> Ask(Endpoint server, const Bytes &body) {
        const uint32_t seq = ++sequence_;
        for (int attempt = 0; attempt < 4; ++attempt) {
            wire_.Send(socket_, server, Datagram(seq, body, attempt ? 1 : 0));
            const uint8_t answer = msg::AnswerOf(body[0]);
            auto got = wire_.Await(
                socket_,
                [&](const Bytes &d) { return d.size() >= 18 && d[9] == answer && Sequence(d) == seq; }, 3s);
            if (got) return Bytes(got->begin() + 17, got->end());
        }
        return std::nullopt;
    }
    // A one-way message with state 2 and a fresh sequence; nothing waits for a reply.
    void Tell(Endpoint server, const Bytes &body) {
        wire_.Send(socket_, server, Datagram(++sequence_, body, 2));
    }
    // A datagram built by hand, however wrong.
    void Raw(Endpoint server, const Bytes &datagram) { wire_.Send(socket_, server, datagram); }
    // Waits up to Await's default 20 s for any datagram of the given type, whatever its sequence,
    // so it suits notices the server pushes unasked. Returns the body without the header.
    std::optional<Bytes> Notice(uint8_t type) {
        auto got = wire_.Await(socket_, [&](const Bytes &d) { return d.size() >= 18 && d[9] == type; });
        if (got) return Bytes(got->begin() + 17, got->end());
        return std::nullopt;
    }

    // Builds the header: byte 0 is 1, bytes 1–4 the sequence, byte 9 the type copied from the
    // body's first byte, byte 10 the state, and bytes 11–12 the total length including the header;
    // other bytes stay zero. Multi-byte values are copied in host byte order. A 40-byte body gives
    // a total of 57.
    static Bytes Datagram(uint32_t seq, const Bytes &body, uint8_t state) {
        Bytes d(17, 0);
        d[0] = 1;
        std::memcpy(&d[1], &seq, 4);
        d[9] = body[0];
        d[10] = state;
        const uint16_t total = uint16_t(17 + body.size());
        std::memcpy(&d[11], &total, 2);
        d.insert(d.end(), body.begin(), body.end());
        return d;
    }

private:
    // Reads the sequence back from bytes 1–4 exactly as Datagram wrote it.
    static uint32_t Sequence(const Bytes &d) {
        uint32_t s;
        std::memcpy(&s, &d[1], 4);
        return s;
    }

    Wire &wire_;
    int socket_;
    uint32_t sequence_ = 0;
};

// The capture as tshark reads it: raw IPv4 packets (link type 228) holding UDP datagrams. moved: ports
// to write in place of others.
void WritePcap(const std::string &path, std::vector<Captured> packets,
               const std::map<uint16_t, uint16_t> &moved = {}) {
    // Rewrites ports on the by-value copy, leaving the Wire's log alone. Both ends of each
    // datagram are checked, so the server's replies move along with the requests.
    for (Captured &c : packets)
        for (Endpoint *e : {&c.from, &c.to})
            if (const auto to = moved.find(e->port); to != moved.end()) e->port = to->second;
    // Orders by timestamp; stable_sort keeps datagrams logged in the same microsecond in log
    // order.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Captured &a, const Captured &b) { return a.us < b.us; });
    std::ofstream f(path, std::ios::binary);
    auto put = [&](const void *p, size_t n) { f.write(static_cast<const char *>(p), std::streamsize(n)); };
    // The pcap global header: magic, version 2.4, zero time zone and accuracy, snapshot length and
    // link type. All are written in host byte order, and a reader learns that order from how the
    // magic reads back.
    const uint32_t magic = 0xA1B2C3D4, snaplen = 65535, link = 228, zero = 0;
    const uint16_t major = 2, minor = 4;
    put(&magic, 4), put(&major, 2), put(&minor, 2), put(&zero, 4), put(&zero, 4), put(&snaplen, 4),
        put(&link, 4);
    // IP identification counts up from 1 across the file, one per packet.
    uint16_t id = 0;
    for (const Captured &c : packets) {
        // 28 bytes are a 20-byte IPv4 header without options followed by an 8-byte UDP header. The
        // UDP checksum stays zero, which over IPv4 means no checksum was computed.
        Bytes ip(28, 0);
        const uint16_t total = uint16_t(28 + c.bytes.size()), udp_len = uint16_t(8 + c.bytes.size());
        // 0x45 is IPv4 with a five-word header; byte 8 is the TTL, and protocol 17 at byte 9 is
        // UDP.
        ip[0] = 0x45;
        ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total);
        ip[4] = uint8_t(++id >> 8), ip[5] = uint8_t(id);
        ip[8] = 64;
        ip[9] = 17;
        // Endpoint addresses are already in network order, so they are copied as they are.
        std::memcpy(&ip[12], &c.from.addr, 4);
        std::memcpy(&ip[16], &c.to.addr, 4);
        // The IPv4 header checksum is the ones'-complement sum of the first 20 bytes as ten 16-bit
        // words, taken while the checksum field is still zero. Carries are folded back in and the
        // result is inverted into bytes 10–11.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
        // Ports and the UDP length are written big-endian byte by byte, as the wire format
        // requires.
        ip[20] = uint8_t(c.from.port >> 8), ip[21] = uint8_t(c.from.port);
        ip[22] = uint8_t(c.to.port >> 8), ip[23] = uint8_t(c.to.port);
        ip[24] = uint8_t(udp_len >> 8), ip[25] = uint8_t(udp_len);
        ip.insert(ip.end(), c.bytes.begin(), c.bytes.end());
        // Record header: the timestamp as seconds and microseconds, then captured and original
        // length, both the whole IP packet since nothing is cut.
        const uint32_t sec = uint32_t(c.us / 1000000), usec = uint32_t(c.us % 1000000),
                       len = uint32_t(ip.size());
        put(&sec, 4), put(&usec, 4), put(&len, 4), put(&len, 4), put(ip.data(), ip.size());
    }
}

// status is the tool's exit code, or -1 when it did not exit normally; out and err hold everything
// it wrote to stdout and stderr.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the command through the shell with stdout and stderr redirected to files in dir, then reads
// both back. Each argument is wrapped in single quotes, and any single quote inside it becomes
// '\'' so the shell passes it through unchanged.
ToolRun RunTool(const std::vector<std::string> &args, const std::string &dir) {
    const std::string out = dir + "/tool.out", err = dir + "/tool.err";
    // a home of its own: an installed copy of the dissector or the user's preferences stay out of it
    std::string command = "env HOME='" + dir + "' XDG_CONFIG_HOME='" + dir + "' ";
    for (const auto &a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += q + "' ";
    }
    command += "> '" + out + "' 2> '" + err + "'";
    ToolRun r;
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    r.out.assign(std::istreambuf_iterator<char>(o), {});
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

// Splits on sep keeping empty fields. getline drops a trailing empty field, so one is added back
// when the line ends with sep: "a\t\tb\t" gives "a", "", "b", "". Rows therefore keep the full
// column count even when the last field is empty.
std::vector<std::string> Split(const std::string &line, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::stringstream s(line);
    while (std::getline(s, part, sep)) parts.push_back(part);
    if (!line.empty() && line.back() == sep) parts.push_back("");
    return parts;
}

// The columns tshark prints for each frame, in this order. CheckSession's enum indexes the same
// positions, so the list and the enum must change together.
const std::vector<std::string> kSessionFields = {"frame.number",
                                                 "_ws.col.Protocol",
                                                 "_ws.col.Info",
                                                 "zavira.name",
                                                 "zavira.direction",
                                                 "zavira.login_request.user_id",
                                                 "zavira.room_location_answer.server_port",
                                                 "zavira.enter_reply.room.name",
                                                 "zavira.enter_reply.user.nick_name",
                                                 "zavira.chat_message.text",
                                                 "zavira.chat_message.font_size",
                                                 "zavira.send_gift.gift_id",
                                                 "zavira.send_gift.message",
                                                 "zavira.gift_reply.quantity",
                                                 "zavira.publish_grant.channel",
                                                 "zavira.publish_grant.granted",
                                                 "zavira_media.kind",
                                                 "zavira_media.total",
                                                 "zavira.member_batch.users.nick_name",
                                                 "_ws.expert.message"};

// Every datagram recognised with its message's name, and the values the members sent.
void CheckSession(const std::vector<std::vector<std::string>> &rows, size_t datagrams, uint16_t room_port,
                  uint16_t channel) {
    // One row per datagram means tshark printed exactly one line per frame, none lost or split.
    ASSERT_EQ(rows.size(), datagrams) << "one row per datagram";
    enum {
        kNumber,
        kProtocol,
        kInfo,
        kName,
        kDirection,
        kLoginUser,
        kRoomPort,
        kRoomName,
        kNick,
        kChatText,
        kFontSize,
        kGiftId,
        kGiftMessage,
        kGiftQuantity,
        kGrantChannel,
        kGranted,
        kMediaKind,
        kMediaTotal,
        kBatchNick,
        kExpert
    };
    // Counts frames per kind: "name direction" for control frames, the first word of Info for
    // media frames, plus a few extra tallies added below.
    std::map<std::string, int> seen;
    int malformed = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), size_t(kExpert + 1)) << row[0];
        SCOPED_TRACE("frame " + row[kNumber] + ": " + row[kInfo]);
        EXPECT_TRUE(row[kProtocol] == "Zavira" || row[kProtocol] == "Zavira media") << "not recognised";
        EXPECT_EQ(row[kInfo].find("unknown"), std::string::npos);
        EXPECT_EQ(row[kExpert].find("Lua Error"), std::string::npos) << row[kExpert];
        // Frames whose Info starts with "Malformed" must carry an expert message; their other
        // columns are not checked.
        if (row[kInfo].rfind("Malformed", 0) == 0) {
            ++malformed;
            EXPECT_FALSE(row[kExpert].empty());
            continue;
        }
        EXPECT_TRUE(row[kProtocol] == "Zavira media" || !row[kName].empty());
        ++seen[row[kProtocol] == "Zavira" ? row[kName] + " " + row[kDirection]
                                          : row[kInfo].substr(0, row[kInfo].find(' '))];
        // Each value is checked only in frames that carry it, since an empty column means that
        // message has no such field.
        if (!row[kLoginUser].empty()) EXPECT_TRUE(row[kLoginUser] == "30001" || row[kLoginUser] == "30002");
        if (!row[kRoomPort].empty()) EXPECT_EQ(row[kRoomPort], std::to_string(room_port));
        if (!row[kRoomName].empty()) EXPECT_EQ(row[kRoomName], "抓包测试");
        if (!row[kNick].empty()) EXPECT_TRUE(row[kNick] == "甲" || row[kNick] == "乙");
        if (!row[kChatText].empty()) {
            EXPECT_EQ(row[kChatText], "宋体|大家好，欢迎光临");
            EXPECT_EQ(row[kFontSize], "12");
            ++seen["chat text"];
        }
        if (!row[kGiftId].empty()) {
            EXPECT_EQ(row[kGiftId], "401");
            EXPECT_EQ(row[kGiftMessage], "生日快乐");
        }
        if (!row[kGiftQuantity].empty()) EXPECT_EQ(row[kGiftQuantity], "3");
        if (row[kGranted] == "1") {  // the mic's end comes as a grant of nothing
            EXPECT_EQ(row[kGrantChannel], std::to_string(channel));
            ++seen["grant"];
        }
        // A DATA frame is either a piece of the 3000-byte picture (kind 2) or the 200-byte sound
        // (kind 0). Each piece reports the whole frame's size as total.
        if (row[kInfo].rfind("DATA", 0) == 0) {
            EXPECT_TRUE((row[kMediaKind] == "2" && row[kMediaTotal] == "3000") ||
                        (row[kMediaKind] == "0" && row[kMediaTotal] == "200"));
            ++seen[row[kMediaKind] == "2" ? "video piece" : "audio piece"];
        }
        if (!row[kBatchNick].empty()) EXPECT_NE(row[kBatchNick].find("乙"), std::string::npos);
    }
    // The three hand-broken datagrams: the cut chat, the lying header and the short bye.
    EXPECT_EQ(malformed, 3);
    for (const char *want :
         {"login to server", "login answer from server", "room location answer from server",
          "enter room to server", "enter answer from server", "member batch from server", "chat to server",
          "chat from server", "chat answer from server", "send gift to server",
          "send gift answer from server", "mic request to server", "publish grant from server",
          "leave mic to server", "leave answer from server", "HELLO", "WELCOME", "BYE"})
        EXPECT_TRUE(seen.count(want)) << want;
    EXPECT_EQ(seen["chat text"], 3) << "the request and its relay to both members";
    EXPECT_EQ(seen["grant"], 1);
    EXPECT_EQ(seen["video piece"], 6) << "three pieces from the publisher, three to the viewer";
    EXPECT_EQ(seen["audio piece"], 2);
}

// Each test gets a temporary directory, where P builds paths, and is skipped when tshark is
// absent. ZV_DISSECTOR names the Lua script tshark loads and must exist.
class DissectorTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        tshark_ = FindTshark();
        if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
        ASSERT_TRUE(std::filesystem::exists(ZV_DISSECTOR)) << ZV_DISSECTOR;
    }
    // tshark's fields of every frame, one row each. On free ports only the heuristics find the
    // datagrams (tried before the dissectors of whatever else registered those ports); on the default
    // ports they are off, so the ports alone must do.
    std::vector<std::vector<std::string>> Fields(const std::string &pcap, bool heuristics,
                                                 const std::vector<std::string> &fields) {
        // tshark reads the capture with name resolution off, loads the dissector as a Lua script,
        // and prints the chosen fields tab-separated. occurrence=a with aggregator | joins every
        // occurrence of a repeated field into one column, so a batch of nicknames stays in one
        // cell.
        std::vector<std::string> args = {
            tshark_, "-n",          "-r", pcap,           "-X", std::string("lua_script:") + ZV_DISSECTOR,
            "-T",    "fields",      "-E", "separator=\t", "-E", "occurrence=a",
            "-E",    "aggregator=|"};
        if (heuristics)
            args.insert(args.end(), {"-o", "udp.try_heuristic_first:TRUE"});
        else
            args.insert(args.end(),
                        {"--disable-heuristic", "zavira_udp", "--disable-heuristic", "zavira_media_udp"});
        for (const auto &f : fields) args.insert(args.end(), {"-e", f});
        // RunTool gives tshark the temporary directory as HOME, so no user plugins or preferences
        // take part.
        const ToolRun r = RunTool(args, P(""));
        EXPECT_EQ(r.status, 0) << r.err;
        // Any mention of Lua on stderr fails the run even when the exit status is 0.
        EXPECT_EQ(r.err.find("Lua"), std::string::npos) << r.err;
        std::vector<std::vector<std::string>> rows;
        std::stringstream s(r.out);
        for (std::string line; std::getline(s, line);) rows.push_back(Split(line, '\t'));
        return rows;
    }
    std::string tshark_;
};

// Shape::Of names fields by member path: nested records are joined with dots and array elements
// are indexed, as in "Room.BlackList[5]". A trailing list of records appears as an Items op
// carrying the entry size and the entry's own shape.
TEST(DissectorShape, NamesEveryFieldAfterItsMember) {
    const auto layout = dissector::Shape::Of(room::EnterReply{});
    EXPECT_EQ(layout.record, "EnterReply");
    std::vector<std::string> names;
    for (const auto &f : layout.fields) names.push_back(f.name);
    for (const char *want :
         {"UserId", "Room.Name", "Room.BlackList[5]", "User.State.MicState", "Channels[3].ChannelKey"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    const auto batch = dissector::Shape::Of(room::MemberBatch{});
    ASSERT_EQ(batch.fields.back().op, dissector::Op::Items);
    EXPECT_EQ(batch.fields.back().entry_size, room::UserRecord::kSize);
    EXPECT_EQ(batch.fields.back().entry->record, "UserRecord");
}

TEST_F(DissectorTest, ReadsARealSessionFieldByFieldAndMarksTheMalformed) {
    const std::string data = P("zvdata");
    for (const char *id : {"30001", "30002"})
        ASSERT_EQ(test::RunServerCommand({"account", "add", "--id", id, "--password", "pw", "--group", "3",
                                          "--nick", id[4] == '1' ? "甲" : "乙", "--gold", "100000", "--data",
                                          data}),
                  0);
    ASSERT_EQ(test::RunServerCommand({"room", "add", "--id", "5001", "--name", "抓包测试", "--district", "1",
                                      "--server", "127.0.0.1:0", "--data", data}),
              0);
    // Reads the server's "<name> listening on <addr:port>" lines into a map by name. It stops once
    // the media relay and the room's server are known, or when Await returns an empty line; all
    // four endpoints are then required.
    test::ServerProcess server(data);
    std::map<std::string, Endpoint> at;
    for (std::string line; (line = server.Await(std::regex("^(.* listening on [0-9.:]+)"))).size();) {
        const auto on = line.find(" listening on ");
        at[line.substr(0, on)] = ParseEndpoint(line.substr(on + 14));
        if (at.count("media relay") && at.count("room 5001 server")) break;
    }
    ASSERT_TRUE(at.count("chat server") && at.count("hall server") && at.count("room 5001 server") &&
                at.count("media relay"));

    Wire wire;
    Member a(wire), b(wire);
    struct Inside {
        Endpoint room;
        room::EnterReply reply;
    };
    // Brings one member in as a client would: log in at the chat server, ask the hall server where
    // room 5001 is, check the room there, then send the enter request. Any unanswered step gives
    // nullopt. The room's endpoint comes from the location answer, not from the server's log
    // lines.
    auto enter = [&](Member &m, uint32_t id) -> std::optional<Inside> {
        hall::LoginRequest login;
        login.UserId = id;
        login.Account = std::to_string(id);
        login.PasswordHash = MD5Hex("pw");
        const auto answer = m.Ask(at["chat server"], hall::Encode(login));
        if (!answer) return std::nullopt;
        const auto where = m.Ask(at["hall server"], hall::Encode(hall::RoomLocationRequest{5001, 0}));
        if (!where) return std::nullopt;
        const auto located = hall::DecodeRoomLocationAnswer(where->data(), where->size());
        const Endpoint room{located->ServerAddr, located->ServerPort};
        if (!m.Ask(room, hall::EncodeRoomCheck(5001))) return std::nullopt;
        room::EnterRequest q;
        q.UserId = id;
        q.PasswordHash = MD5Hex("pw");
        q.Mac = "0011223344AA";
        const auto entered = m.Ask(room, room::Encode(q));
        if (!entered) return std::nullopt;
        return Inside{room, *room::Decode<room::EnterReply>(*entered)};
    };
    // Both members enter, but only a's result is checked against kEntered.
    const auto in_a = enter(a, 30001), in_b = enter(b, 30002);
    ASSERT_TRUE(in_a && in_b);
    ASSERT_EQ(in_a->reply.Result, room::kEntered);
    const Endpoint room_at = in_a->room;
    // b requests the member list and waits for a batch, so the capture holds a member batch that
    // names b.
    b.Tell(room_at, room::Encode(room::MemberListRequest{}));
    ASSERT_TRUE(b.Notice(msg::kMemberBatch));

    // a Chinese chat line to everybody, seen by the other member
    room::ChatMessage chat;
    // The ticket and entry id from a's enter reply tie the chat to a's session.
    chat.ServerTicket = in_a->reply.ServerTicket;
    chat.SenderId = 30001;
    chat.EntryId = in_a->reply.EntryId;
    chat.RoomId = 5001;
    chat.FontSize = 12;
    chat.Text = "宋体|大家好，欢迎光临";
    // Ask waits for a's chat answer; b then receives the relayed chat as a notice.
    ASSERT_TRUE(a.Ask(room_at, room::Encode(chat)));
    ASSERT_TRUE(b.Notice(msg::kChat));

    // a gift for the other member
    room::SendGift gift;
    gift.UserId = 30001;
    gift.EntryId = in_a->reply.EntryId;
    gift.ReceiverId = 30002;
    gift.GiftId = 401;
    gift.Quantity = 3;
    gift.Message = "生日快乐";
    const auto given = a.Ask(room_at, room::Encode(gift));
    ASSERT_TRUE(given);
    EXPECT_EQ(room::Decode<room::GiftReply>(*given)->Result, room::kGiftDone);

    // a mic turn: the grant, then a key frame and a sound through the relay to the other member
    ASSERT_TRUE(a.Ask(room_at, room::Encode(room::MicRequest{30001, in_a->reply.EntryId, room::kMicPublic})));
    const auto granted = a.Notice(msg::kPublishGrant);
    ASSERT_TRUE(granted);
    const auto grant = *room::Decode<room::PublishGrant>(*granted);
    ASSERT_EQ(grant.Granted, room::kMicPublic);
    const Endpoint relay{grant.Addr1, grant.Port1};
    const int publisher = wire.Open(), viewer = wire.Open();
    // Opens a relay session on socket s. It sends HELLO with the channel, key, role and a session
    // id derived from the socket index, then waits for a WELCOME (type byte at offset 3). Returns
    // the cookie if the result is kAccepted, nullopt otherwise.
    auto hello = [&](int s, uint32_t channel, uint32_t key, nembra::Role role) -> std::optional<uint32_t> {
        nembra::Packet p;
        p.type = nembra::Type::kHello;
        p.channel = channel;
        p.key = key;
        p.session = 0x5E550000u + uint32_t(s);
        p.role = role;
        p.wants = nembra::kWantAudio | nembra::kWantVideo;
        wire.Send(s, relay, nembra::Encode(p));
        const auto welcome = wire.Await(
            s, [](const Bytes &d) { return d.size() > 3 && d[3] == uint8_t(nembra::Type::kWelcome); });
        if (!welcome) return std::nullopt;
        const auto w = nembra::Parse(welcome->data(), welcome->size());
        if (!w || w->result != nembra::kAccepted) return std::nullopt;
        return w->cookie;
    };
    // The viewer watches the channel in b's enter reply at the granted slot, or at slot 0 when the
    // slot is past the three entries.
    const room::ChannelEntry &channel = in_b->reply.Channels[grant.Slot < 3 ? grant.Slot : 0];
    // Each key is XORed with the complement of its holder's own server ticket: the viewer's with
    // b's, the publisher's with a's.
    const auto viewing =
        hello(viewer, channel.ChannelId, channel.ChannelKey ^ ~in_b->reply.ServerTicket, nembra::Role::kView);
    const auto publishing =
        hello(publisher, grant.Channel, grant.Key ^ ~in_a->reply.ServerTicket, nembra::Role::kPublish);
    ASSERT_TRUE(viewing && publishing);
    const Bytes picture(3000, 0x5A), sound(200, 0x33);
    // Sends a 3000-byte key frame, then 200 bytes of sound. SplitFrame cuts each into relay
    // pieces: three for the picture and one for the sound, as the wait below and CheckSession
    // expect.
    for (const auto &frame :
         {std::make_pair(nembra::kVideoKey, &picture), std::make_pair(nembra::kAudio, &sound)}) {
        nembra::FrameInfo info{grant.Channel,
                               *publishing,
                               0x5E550000u + uint32_t(publisher),
                               uint8_t(frame.first),
                               uint8_t(frame.first == nembra::kAudio ? 5 : 2),
                               0,
                               40};
        for (const auto &piece :
             nembra::SplitFrame(info, frame.second->data(), uint32_t(frame.second->size())))
            wire.Send(publisher, relay, *piece);
    }
    // the relay hands the viewer every piece: three of the picture and the sound
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(wire.Await(viewer, [](const Bytes &d) {
            return d.size() > 3 && d[3] == uint8_t(nembra::Type::kData);
        })) << i;
    // Each relay session ends with a BYE carrying its own channel and cookie.
    for (const auto &[s, cookie] :
         {std::make_pair(publisher, *publishing), std::make_pair(viewer, *viewing)}) {
        nembra::Packet bye;
        bye.type = nembra::Type::kBye;
        bye.channel = s == publisher ? grant.Channel : channel.ChannelId;
        bye.cookie = cookie;
        wire.Send(s, relay, nembra::Encode(bye));
    }
    a.Tell(room_at, room::Encode(room::LeaveMic{30001, in_a->reply.EntryId}));

    // what the server drops: a chat cut below its shortest body, a header that lies about its length,
    // and a relay packet of the wrong size
    Bytes cut = Member::Datagram(900, room::Encode(chat), 0);
    // Keeps only 20 body bytes and sets byte 11 to the new total, 37, so the length field matches
    // what is sent.
    cut.resize(17 + 20);
    cut[11] = uint8_t(cut.size());
    a.Raw(room_at, cut);
    Bytes lying = Member::Datagram(901, room::Encode(room::LeaveRequest{30001, in_a->reply.EntryId}), 0);
    // The leave request keeps its full body, but its length field now claims 5 bytes more than are
    // sent.
    lying[11] += 5;
    a.Raw(room_at, lying);
    Bytes short_bye = nembra::Encode(nembra::Packet{nembra::Type::kBye});
    // A BYE sent from the publisher's socket, cut to 10 bytes.
    short_bye.resize(10);
    wire.Send(publisher, relay, short_bye);

    // A real leave that is answered. Drain then gathers stragglers so both captures hold every
    // datagram.
    ASSERT_TRUE(a.Ask(room_at, room::Encode(room::LeaveRequest{30001, in_a->reply.EntryId})));
    wire.Drain(300ms);

    // as captured on the free ports, and as if zvserver had served on its default ones
    const std::map<uint16_t, uint16_t> defaults = {{at["chat server"].port, 8190},
                                                   {at["hall server"].port, 3000},
                                                   {room_at.port, 8201},
                                                   {relay.port, 8300}};
    // Writes the same log twice: on the real ports with heuristics on, and on the moved ports with
    // heuristics off. Both must pass the same checks.
    for (const bool on_defaults : {false, true}) {
        SCOPED_TRACE(on_defaults ? "default ports" : "free ports");
        const std::string pcap = P(on_defaults ? "defaults.pcap" : "session.pcap");
        WritePcap(pcap, wire.log(), on_defaults ? defaults : std::map<uint16_t, uint16_t>{});
        CheckSession(Fields(pcap, !on_defaults, kSessionFields), wire.log().size(), room_at.port,
                     grant.Channel);
    }

    // every cut and every flipped byte of every datagram: tshark stays up and the dissector raises no error
    std::vector<Captured> damaged;
    // A fixed seed makes the damaged capture identical on every run.
    std::mt19937 random(45);
    for (const Captured &c : wire.log()) {
        // Cuts at lengths from 0 up to short of the full size, stepping by a fortieth of the size
        // but at least 1. A 200-byte datagram gets cuts at 0, 5, …, 195.
        for (size_t len = 0; len < c.bytes.size(); len += std::max<size_t>(1, c.bytes.size() / 40)) {
            Captured cut_one = c;
            cut_one.bytes.resize(len);
            damaged.push_back(cut_one);
        }
        for (int i = 0; i < 8 && !c.bytes.empty(); ++i) {
            Captured flipped = c;
            // XOR with a value from 1 to 255, so the chosen byte always changes.
            flipped.bytes[random() % flipped.bytes.size()] ^= uint8_t(1 + random() % 255);
            damaged.push_back(flipped);
        }
    }
    const std::string damaged_pcap = P("damaged.pcap");
    WritePcap(damaged_pcap, damaged);
    // -V prints the full tree of every frame, so a failure in any field's dissection shows up in
    // stdout.
    const ToolRun r =
        RunTool({tshark_, "-n", "-r", damaged_pcap, "-X", std::string("lua_script:") + ZV_DISSECTOR, "-o",
                 "udp.try_heuristic_first:TRUE", "-V"},
                P(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Lua Error"), std::string::npos);
    EXPECT_EQ(r.err.find("Lua"), std::string::npos) << r.err;
    // At least one damaged frame must be marked Malformed.
    EXPECT_NE(r.out.find("Malformed"), std::string::npos);
}

}  // namespace
}  // namespace zv
