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

// Microseconds on the steady clock; its epoch is unspecified, so only the difference between two
// calls means anything.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A socket on one loopback address, sending datagrams of the transport's format.
struct Peer {
    // Stays -1 until the constructor's socket call. The socket is non-blocking, so recv in Await
    // and Drain returns at once when nothing is queued.
    int fd = -1;
    // Send pre-increments this, so the first datagram carries 1. Await matches answers on the
    // returned number.
    uint32_t sequence = 0;
    explicit Peer(uint32_t addr_host_order) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(addr_host_order);
        ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
    }
    ~Peer() { ::close(fd); }
    // Wraps body in one reliable datagram sent to loopback:port. The message type is read from
    // body[0], so body must not be empty. Returns the sequence used, which the caller hands to
    // Await.
    uint32_t Send(uint16_t port, const Body &body) {
        UDPPacket rec{};
        rec.Sequence = ++sequence;
        rec.MsgType = body[0];
        rec.SendState = SORVIK_STATE_RELIABLE;
        // Cast to 16 bits, so header plus body must fit a uint16_t and also the 2048-byte buffer
        // below.
        rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
        // Points into body, which must outlive the EncodeDatagram call.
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
        // Polls until the deadline. An empty or short read sleeps 100 µs before the next try. A
        // datagram with another sequence, such as a late answer to an earlier request, is
        // discarded. For example, patience 5'000'000 gives up five seconds after the call.
        const int64_t until = NowUs() + patience_us;
        uint8_t buf[2048];
        while (NowUs() < until) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got < ssize_t(SORVIK_HEADER_SIZE)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            uint32_t seq = 0;
            // The sequence is the four bytes at offset 1, copied as they are. On a match, only the
            // bytes after the header are returned.
            std::memcpy(&seq, buf + 1, 4);
            if (seq == sequence) return Body(buf + SORVIK_HEADER_SIZE, buf + got);
        }
        return std::nullopt;
    }
    // Empties the queue so stale answers do not pile up in front of the next request's. The loop
    // ends when recv returns 0 or -1, which includes EAGAIN on this non-blocking socket.
    void Drain() {
        uint8_t buf[2048];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
};

// A TCP connection from one loopback address to the web server.
int WebConnection(uint32_t from_host_order, uint16_t port) {
    // A blocking socket bound to from_host_order before connect, so the server sees that address
    // as the client. Returns -1 when connect fails, and callers then skip that slot.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(from_host_order);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A normal page, fetched whole: the time to its last byte, or -1.
int64_t FetchPageUs(uint16_t port) {
    // Timing starts before connecting, so the figure includes the handshake. Reading stops when
    // the server closes (the request asks Connection: close) or after 5 s without a byte. The
    // fetch counts only if the text contains Version=; otherwise it returns -1.
    const int64_t t0 = NowUs();
    const int fd = WebConnection(0x7F000001u, port);
    if (fd < 0) return -1;
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string rq = "GET /Version.xml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, size_t(n));
    ::close(fd);
    return all.find("Version=") != std::string::npos ? NowUs() - t0 : -1;
}

// Reads the VmRSS line; atol skips the spaces after the label and stops at the kB unit. Returns 0
// when the file or line is missing, for example after the process has exited.
long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Nearest rank on a sorted copy, rounded to the closest index. With 10 samples, p=0.99 gives
// 8.91+0.5, which is index 9, the largest; p=1.0 always picks the maximum. The result is divided
// by 1000, so microsecond samples come out in milliseconds. An empty vector gives 0.
double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))]) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    // Flags are read in pairs; an unknown flag skips itself and its value. A rate of 0 turns that
    // kind of stranger off, and seconds is at least 1.
    int seconds = 30, unknown_rate = 500, guest_rate = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--unknown") unknown_rate = std::max(0, std::atoi(argv[i + 1]));
        if (name == "--guests") guest_rate = std::max(0, std::atoi(argv[i + 1]));
    }
    // One directory per process id, so runs at the same time do not share a database.
    const auto dir = std::filesystem::temp_directory_path() / ("abuse_load_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // the real hash cost: the point is that it no longer holds everybody up
        auto store = server::Store::Open((dir / "zvserver.db").string());
        // The block ends store's lifetime before the server process starts on the same directory.
        server::SeedDemo(*store);
    }
    test::ServerProcess server(dir.string());
    // The "0" prefix turns an empty match into 0 instead of making stoi throw, so a server that
    // never printed the line ends the run here.
    const auto chat_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
    if (!chat_port) {
        std::fprintf(stderr, "abuse_load: zvserver did not start (log: %s.log)\n", dir.c_str());
        return 1;
    }

    // An empty match gives port 0. Every page fetch then fails, and the exit code becomes 1.
    const auto web_port = uint16_t(
        std::stoi("0" + server.Await(std::regex("web server listening on http://[0-9.]+:([0-9]+)"))));
    // web strangers: 200 connections that say nothing and 20 that trickle a byte now and then
    std::vector<int> idle, tricklers;
    for (uint32_t i = 0; i < 200; ++i)
        if (const int fd = WebConnection(0x7F020000u + i % 50 + 1, web_port); fd >= 0) idle.push_back(fd);
    for (uint32_t i = 0; i < 20; ++i)
        if (const int fd = WebConnection(0x7F030000u + i + 1, web_port); fd >= 0) {
            ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
            tricklers.push_back(fd);
        }
    int64_t next_trickle = NowUs();
    std::vector<int64_t> page_us;
    int pages_asked = 0;

    // strangers: many loopback addresses (127.1.x.y), each a few attempts a second
    std::vector<std::unique_ptr<Peer>> strangers;
    for (uint32_t i = 0; i < 512; ++i) strangers.push_back(std::make_unique<Peer>(0x7F010000u + i + 1));
    Peer member(0x7F000001u);

    const long rss_start = RssKb(server.pid());
    std::vector<int64_t> login_us, line_us;
    int member_logins = 0, member_ok = 0, lines_asked = 0, lines_answered = 0, member_round = 0;
    const int64_t start = NowUs(), end = start + int64_t(seconds) * 1'000'000;
    // The stranger schedules advance by fixed steps, so after a late pass they send the backlog at
    // once and keep their average rate. next_member is instead reset from the end of each round.
    int64_t next_unknown = start, next_guest = start, next_member = start;
    size_t turn = 0;
    // Counts up, so no unknown-account id repeats within a run.
    uint32_t unknown_id = 700000;
    long rss_peak = rss_start;
    while (NowUs() < end) {
        const int64_t now = NowUs();
        // Integer division: 500 a second gives a step of 2000 µs, and 300 gives 3333 µs.
        while (unknown_rate && next_unknown <= now) {
            hall::LoginRequest q;
            q.UserId = unknown_id++;
            q.PasswordHash = MD5Hex("guess");
            strangers[turn++ % strangers.size()]->Send(chat_port, hall::Encode(q));
            next_unknown += 1'000'000 / unknown_rate;
        }
        while (guest_rate && next_guest <= now) {
            // A default-constructed LoginRequest is what this run sends as a guest login.
            strangers[turn++ % strangers.size()]->Send(chat_port, hall::Encode(hall::LoginRequest{}));
            next_guest += 1'000'000 / guest_rate;
        }
        if (next_member <= now) {
            // the member: a login every second (what one address may), line queries in between,
            // each timed to its answer
            member.Drain();
            int64_t t0 = NowUs();
            // Checked on the value before the increment: rounds 0, 4, 8… log in. At one round per
            // 250 ms, that is one login a second.
            if (member_round++ % 4 == 0) {
                hall::LoginRequest q;
                q.UserId = 10003;
                q.Account = "10003";
                q.PasswordHash = MD5Hex("user10003");
                // A login counts as asked even when no answer comes within 5 s. A timeout
                // therefore leaves member_ok short and the exit code 1. Only answered logins are
                // timed.
                const auto answer = member.Await(member.Send(chat_port, hall::Encode(q)), 5'000'000);
                ++member_logins;
                if (answer) {
                    login_us.push_back(NowUs() - t0);
                    const auto a = hall::DecodeLoginAnswer(answer->data(), answer->size());
                    // A decoded Result of 0 is what this program counts as success.
                    if (a && a->Result == 0) ++member_ok;
                }
                // Restarted so the line query's time leaves out the login just made.
                t0 = NowUs();
            }
            const auto line = member.Await(member.Send(chat_port, hall::EncodeQueryLine()), 5'000'000);
            ++lines_asked;
            if (line) {
                ++lines_answered;
                line_us.push_back(NowUs() - t0);
            }
            // Tested after the increment, so rounds numbered 1, 5, 9… fetch a page: one a second,
            // each in the round after a login.
            if (member_round % 4 == 2) {
                ++pages_asked;
                if (const int64_t us = FetchPageUs(web_port); us >= 0) page_us.push_back(us);
            }
            // Set from now rather than from the previous slot, so a slow answer stretches the
            // period instead of queuing rounds.
            next_member = NowUs() + 250'000;
            // Sampled only here, about four times a second, so a shorter spike between samples is
            // not seen.
            rss_peak = std::max(rss_peak, RssKb(server.pid()));
        }
        // Every 2 s, each trickler sends one byte. A failed send means the connection was cut, so
        // it is reopened from its own address and the request line is sent again. A reconnect that
        // fails leaves -1, which is skipped from then on.
        if (next_trickle <= now) {
            for (int &fd : tricklers)  // a cut trickler comes back
                if (fd >= 0 && ::send(fd, "X", 1, MSG_NOSIGNAL) != 1) {
                    ::close(fd);
                    // fd refers into the vector, so the pointer difference is the element's index:
                    // element 4 reconnects from 127.3.0.5.
                    fd = WebConnection(0x7F030000u + uint32_t(&fd - tricklers.data()) + 1, web_port);
                    if (fd >= 0) ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
                }
            next_trickle = now + 2'000'000;
        }
        // Answers to strangers are never awaited, only drained on each pass so their receive
        // queues stay empty.
        for (auto &s : strangers) s->Drain();
        // Keeps the loop from spinning; any stranger attempts that fall due during the sleep go
        // out together on the next pass.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read after the loop, before any descriptor is closed.
    const long rss_end = RssKb(server.pid());
    std::printf("abuse_load: %d s of %d unknown-account logins/s and %d guest logins/s from 512 addresses\n",
                seconds, unknown_rate, guest_rate);
    std::printf("abuse_load: member logins %d of %d succeeded; login answer median %.2f ms, p99 %.2f ms\n",
                member_ok, member_logins, Percentile(login_us, 0.5), Percentile(login_us, 0.99));
    std::printf("abuse_load: line queries %d of %d answered; median %.2f ms, p99 %.2f ms\n", lines_answered,
                lines_asked, Percentile(line_us, 0.5), Percentile(line_us, 0.99));
    std::printf(
        "abuse_load: web pages %zu of %d answered beside %zu idle and %zu trickling connections; "
        "median %.2f ms, max %.2f ms\n",
        page_us.size(), pages_asked, idle.size(), tricklers.size(), Percentile(page_us, 0.5),
        Percentile(page_us, 1.0));
    std::printf("abuse_load: zvserver memory %ld KB at the start, %ld KB peak, %ld KB at the end\n",
                rss_start, rss_peak, rss_end);
    for (int fd : idle) ::close(fd);
    for (int fd : tricklers)
        if (fd >= 0) ::close(fd);
    std::error_code ec;
    // The error_code overloads do not throw, so a failed cleanup does not change the exit code.
    std::filesystem::remove_all(dir, ec);
    // The server's log lies beside the directory as dir.log, the file named in the start-up
    // failure message.
    std::filesystem::remove(dir.string() + ".log", ec);
    // 0 only when every member login succeeded, every line query was answered and every page was
    // fetched.
    return member_ok == member_logins && lines_answered == lines_asked && int(page_us.size()) == pages_asked
               ? 0
               : 1;
}
