// The chat server under abuse, run as its own process on loopback: while strangers send login
// attempts for unknown accounts and guest logins from many addresses of 127.0.0.0/8, a member logs
// in again and again and asks for the line; prints how long the member's answers took (median,
// 99th percentile), whether every member login succeeded, and the server's memory.
// Usage: abuse_load [--seconds 30] [--unknown 500] [--guests 500]   (attempts a second)
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "server/Store.h"
#include "tests/e2e/ServerProcess.h"
#include "transport/Sorvik.h"
#include "transport/Wire.h"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;
using Body = std::vector<uint8_t>;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A socket on one loopback address, sending datagrams of the transport's format.
struct Peer {
    int fd = -1;
    uint32_t sequence = 0;
    explicit Peer(uint32_t addr_host_order) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(addr_host_order);
        ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
    }
    ~Peer() { ::close(fd); }
    uint32_t Send(uint16_t port, const Body &body) {
        UDPPacket rec{};
        rec.Sequence = ++sequence;
        rec.MsgType = body[0];
        rec.SendState = SORVIK_STATE_RELIABLE;
        rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
        rec.Payload = const_cast<uint8_t *>(body.data());
        uint8_t datagram[2048];
        const size_t n = sorvik::EncodeDatagram(rec, datagram);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(fd, datagram, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        return rec.Sequence;
    }
    // The answer to a sequence, or nothing within the patience; other datagrams are dropped.
    std::optional<Body> Await(uint32_t sequence, int64_t patience_us) {
        const int64_t until = NowUs() + patience_us;
        uint8_t buf[2048];
        while (NowUs() < until) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got < ssize_t(SORVIK_HEADER_SIZE)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            uint32_t seq = 0;
            std::memcpy(&seq, buf + 1, 4);
            if (seq == sequence) return Body(buf + SORVIK_HEADER_SIZE, buf + got);
        }
        return std::nullopt;
    }
    void Drain() {
        uint8_t buf[2048];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
};

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))]) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 30, unknown_rate = 500, guest_rate = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--unknown") unknown_rate = std::max(0, std::atoi(argv[i + 1]));
        if (name == "--guests") guest_rate = std::max(0, std::atoi(argv[i + 1]));
    }
    const auto dir = std::filesystem::temp_directory_path() / ("abuse_load_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // the real hash cost: the point is that it no longer holds everybody up
        auto store = server::Store::Open((dir / "zvserver.db").string());
        server::SeedDemo(*store);
    }
    test::ServerProcess server(dir.string());
    const auto chat_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
    if (!chat_port) {
        std::fprintf(stderr, "abuse_load: zvserver did not start (log: %s.log)\n", dir.c_str());
        return 1;
    }

    // strangers: many loopback addresses (127.1.x.y), each a few attempts a second
    std::vector<std::unique_ptr<Peer>> strangers;
    for (uint32_t i = 0; i < 512; ++i) strangers.push_back(std::make_unique<Peer>(0x7F010000u + i + 1));
    Peer member(0x7F000001u);

    const long rss_start = RssKb(server.pid());
    std::vector<int64_t> login_us, line_us;
    int member_logins = 0, member_ok = 0, lines_asked = 0, lines_answered = 0, member_round = 0;
    const int64_t start = NowUs(), end = start + int64_t(seconds) * 1'000'000;
    int64_t next_unknown = start, next_guest = start, next_member = start;
    size_t turn = 0;
    uint32_t unknown_id = 700000;
    long rss_peak = rss_start;
    while (NowUs() < end) {
        const int64_t now = NowUs();
        while (unknown_rate && next_unknown <= now) {
            hall::LoginRequest q;
            q.UserId = unknown_id++;
            q.PasswordHash = MD5Hex("guess");
            strangers[turn++ % strangers.size()]->Send(chat_port, hall::Encode(q));
            next_unknown += 1'000'000 / unknown_rate;
        }
        while (guest_rate && next_guest <= now) {
            strangers[turn++ % strangers.size()]->Send(chat_port, hall::Encode(hall::LoginRequest{}));
            next_guest += 1'000'000 / guest_rate;
        }
        if (next_member <= now) {
            // the member: a login every second (what one address may), line queries in between,
            // each timed to its answer
            member.Drain();
            int64_t t0 = NowUs();
            if (member_round++ % 4 == 0) {
                hall::LoginRequest q;
                q.UserId = 10003;
                q.Account = "10003";
                q.PasswordHash = MD5Hex("user10003");
                const auto answer = member.Await(member.Send(chat_port, hall::Encode(q)), 5'000'000);
                ++member_logins;
                if (answer) {
                    login_us.push_back(NowUs() - t0);
                    const auto a = hall::DecodeLoginAnswer(answer->data(), answer->size());
                    if (a && a->Result == 0) ++member_ok;
                }
                t0 = NowUs();
            }
            const auto line = member.Await(member.Send(chat_port, hall::EncodeQueryLine()), 5'000'000);
            ++lines_asked;
            if (line) {
                ++lines_answered;
                line_us.push_back(NowUs() - t0);
            }
            next_member = NowUs() + 250'000;
            rss_peak = std::max(rss_peak, RssKb(server.pid()));
        }
        for (auto &s : strangers) s->Drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const long rss_end = RssKb(server.pid());
    std::printf("abuse_load: %d s of %d unknown-account logins/s and %d guest logins/s from 512 addresses\n",
                seconds, unknown_rate, guest_rate);
    std::printf("abuse_load: member logins %d of %d succeeded; login answer median %.2f ms, p99 %.2f ms\n",
                member_ok, member_logins, Percentile(login_us, 0.5), Percentile(login_us, 0.99));
    std::printf("abuse_load: line queries %d of %d answered; median %.2f ms, p99 %.2f ms\n", lines_answered,
                lines_asked, Percentile(line_us, 0.5), Percentile(line_us, 0.99));
    std::printf("abuse_load: zvserver memory %ld KB at the start, %ld KB peak, %ld KB at the end\n",
                rss_start, rss_peak, rss_end);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir.string() + ".log", ec);
    return member_ok == member_logins && lines_answered == lines_asked ? 0 : 1;
}
