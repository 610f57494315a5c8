// Room load: many simulated members in one room of zvserver, run as its own process on loopback.
// Each member has a socket of its own and speaks the datagram format directly (no transport threads
// per member): it logs in to the chat server, enters the room, keeps alive every 5 s, and some of them
// say chat lines that everybody must hear. Prints how long entering took, what was lost, the time
// from a line's request to its delivery at the last member (median, 99th percentile), and the server's
// CPU share.
// Runs twice by default, to compare the storage set-ups: SQLite with every server in one process, then
// PostgreSQL (a throw-away cluster with its default durability) with chat/hall, rooms and relay as three
// processes on 127.0.0.1, .2 and .3.
// Usage: room_load [--members 2000] [--seconds 60] [--lines 20] [--backend sqlite|postgresql|both]
// (lines: chat lines a second)
// room_load --storm [--members 2000] [--inside 200] [--addresses 250] [--lines 20]: a restart storm on
// SQLite with the real password-hash cost: --inside members chat in the room while --members log in from
// --addresses loopback addresses all at once and enter, each asking again after a second without an
// answer as the transport does. Prints how long until every one was in, how many "wrong password"
// answers correct passwords got, and the chat delivery to the members inside during the storm.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "server/Database.h"
#include "server/Passwords.h"
#include "server/Store.h"
#include "server/room/RoomSettings.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/PgCluster.h"
#include "transport/Sorvik.h"
#include "transport/Wire.h"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;
using Body = std::vector<uint8_t>;

constexpr uint32_t kRoomId = 5000, kFirstId = 100001;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
    int members = 2000, seconds = 60, lines = 20;
    std::string backend = "both";
    bool storm = false;
    int inside = 200, addresses = 250;
};

Options Parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--storm") {
            o.storm = true;
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            break;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (name == "--members")
            o.members = std::max(2, v);
        else if (name == "--seconds")
            o.seconds = std::max(1, v);
        else if (name == "--lines")
            o.lines = std::max(1, v);
        else if (name == "--backend")
            o.backend = argv[i + 1];
        else if (name == "--inside")
            o.inside = std::max(2, v);
        else if (name == "--addresses")
            o.addresses = std::max(1, v);
    }
    return o;
}

struct Member {
    int fd = -1;
    uint32_t id = 0, entry = 0, ticket = 0;
    uint32_t sequence = 0;
    bool logged_in = false, entered = false;
    uint64_t lines_heard = 0;
    int64_t asked_us = 0;  // when the pending login or entry was last sent
    bool busy = false;     // the last entry was refused as busy
};

// Sends one datagram of the transport's format (reliable requests get their answer from the server's
// transport; nothing here retransmits: a loss shows in the figures).
void Send(Member &m, sockaddr_in to, const Body &body, bool reliable, bool again = false) {
    UDPPacket rec{};
    rec.Sequence = again ? m.sequence : ++m.sequence;  // a retransmission keeps its number
    rec.MsgType = body[0];
    rec.SendState = again      ? SORVIK_STATE_RETRANSMIT
                    : reliable ? SORVIK_STATE_RELIABLE
                               : SORVIK_STATE_UNRELIABLE;
    rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
    rec.Payload = const_cast<uint8_t *>(body.data());
    uint8_t datagram[2048];
    const size_t n = sorvik::EncodeDatagram(rec, datagram);
    ::sendto(m.fd, datagram, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Every datagram waiting for the members within timeout_ms, handed over as (member, type, body, size).
template <class OnDatagram>
void Drain(int ep, std::vector<Member> &members, int timeout_ms, OnDatagram on) {
    epoll_event events[256];
    const int n = epoll_wait(ep, events, 256, timeout_ms);
    for (int k = 0; k < n; ++k) {
        Member &m = members[events[k].data.u64];
        uint8_t buf[2048];
        for (;;) {
            const ssize_t got = ::recv(m.fd, buf, sizeof buf, 0);
            if (got < ssize_t(SORVIK_HEADER_SIZE)) break;
            on(m, buf[9], buf + SORVIK_HEADER_SIZE, size_t(got) - SORVIK_HEADER_SIZE);
        }
    }
}

// The number a timed chat line carries after its "|"; nullopt for any other line.
std::optional<size_t> LineNumber(const uint8_t *body, size_t size) {
    const auto c = room::Decode<room::ChatMessage>(body, size);
    const size_t bar = c ? c->Text.find('|') : std::string::npos;
    if (bar == std::string::npos) return std::nullopt;
    return size_t(std::strtoul(c->Text.c_str() + bar + 1, nullptr, 10));
}

sockaddr_in Address(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

double CpuSeconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return 0;
    char buf[2048];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    // fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))]) / 1000.0;
}

struct Figures {
    double entries_per_s = 0, deliveries_per_s = 0, median_ms = 0, p99_ms = 0, cpu_percent = 0;
    bool whole = false;
};

// One run; hosts: PostgreSQL and three processes, else SQLite and one.
Figures RunOnce(const Options &opt, bool hosts) {
    Figures fig;
    const char *label = hosts ? "postgresql, 3 processes" : "sqlite, 1 process";
    std::unique_ptr<testing::PgCluster> cluster;
    if (hosts) {
        cluster = std::make_unique<testing::PgCluster>(true);
        if (!cluster->available()) {
            std::fprintf(stderr, "room_load: %s\n", cluster->why().c_str());
            return fig;
        }
    }
    // a data folder with the members and a room that seats them all, chat without an interval
    const auto dir = std::filesystem::temp_directory_path() /
                     ("room_load_" + std::to_string(getpid()) + (hosts ? "_pg" : "_sqlite"));
    std::filesystem::create_directories(dir);
    const std::string database = hosts ? cluster->Address() : (dir / "zvserver.db").string();
    {
        auto store = server::Store::Open(database, server::StoreOptions{1});
        server::SeedDemo(*store);
        for (int i = 0; i < opt.members; ++i) {
            server::AccountFields f;
            f.password_md5 = MD5Hex("pw");
            f.group = 3;
            store->AddAccount(kFirstId + uint32_t(i), f);
        }
        server::RoomFields room;
        room.name = "load";
        room.server_addr = hosts ? "127.0.0.2" : "127.0.0.1";
        room.server_port = 0;
        store->AddRoom(kRoomId, room);
        auto settings = server::LoadRoomSettings(*store, kRoomId);
        settings.record.MaxUsers = 65535;
        settings.record.ChatIntervalMs = 0;
        server::SaveRoomSettings(*store, kRoomId, settings);
    }
    std::vector<std::unique_ptr<test::ServerProcess>> servers;
    uint16_t chat_port = 0, room_port = 0;
    if (!hosts) {
        servers.push_back(std::make_unique<test::ServerProcess>(
            dir.string(), std::vector<std::string>{"--hash-iterations", "1"}));
        chat_port = uint16_t(
            std::stoi("0" + servers[0]->Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
        room_port = uint16_t(
            std::stoi("0" + servers[0]->Await(std::regex("room 5000 server listening on [0-9.]+:([0-9]+)"))));
    } else {
        auto on = [&](const char *host, const char *roles) {
            return std::vector<std::string>{"--hash-iterations", "1",  "--database", database,
                                            "--address",         host, "--roles",    roles};
        };
        servers.push_back(
            std::make_unique<test::ServerProcess>((dir / "h3").string(), on("127.0.0.3", "relay")));
        servers.back()->Await(std::regex("(media relay listening)"));
        servers.push_back(
            std::make_unique<test::ServerProcess>((dir / "h1").string(), on("127.0.0.1", "chat,hall,web")));
        chat_port = uint16_t(
            std::stoi("0" + servers.back()->Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
        std::filesystem::create_directories(dir / "h2");
        std::filesystem::copy_file(dir / "h3" / "relay.secret", dir / "h2" / "relay.secret");
        servers.push_back(
            std::make_unique<test::ServerProcess>((dir / "h2").string(), on("127.0.0.2", "rooms")));
        room_port = uint16_t(std::stoi(
            "0" + servers.back()->Await(std::regex("room 5000 server listening on [0-9.]+:([0-9]+)"))));
    }
    if (!chat_port || !room_port) {
        std::fprintf(stderr, "room_load: zvserver did not start (logs: %s*.log)\n", dir.c_str());
        return fig;
    }
    auto cpu_seconds = [&] {
        double total = 0;
        for (const auto &s : servers) total += CpuSeconds(s->pid());
        return total;
    };
    const sockaddr_in chat = Address(chat_port),
                      room_addr = Address(room_port, hosts ? 0x7f000002 : INADDR_LOOPBACK);

    std::vector<Member> members(size_t(opt.members));
    const int ep = epoll_create1(0);
    std::unordered_map<int, size_t> by_fd;
    for (size_t i = 0; i < members.size(); ++i) {
        Member &m = members[i];
        m.id = kFirstId + uint32_t(i);
        m.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // a few members per source address: the chat server rations logins per address
        const uint32_t source = 0x7f010000 + uint32_t(i / 8);
        const sockaddr_in any = Address(0, source);
        ::bind(m.fd, reinterpret_cast<const sockaddr *>(&any), sizeof any);
        int buffer = 1 << 20;
        ::setsockopt(m.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, m.fd, &ev);
        by_fd[m.fd] = i;
    }

    // what the room says: lines carry their number; each is timed when the last member has it
    struct Line {
        int64_t sent_us = 0, last_us = 0;
        int heard = 0;
    };
    std::vector<Line> lines;
    size_t entered = 0, logged_in = 0, login_answers = 0;
    int64_t last_entry_us = 0;
    uint64_t keepalive_answers = 0, refused_lines = 0;

    auto drain = [&](int timeout_ms) {
        Drain(ep, members, timeout_ms, [&](Member &m, uint8_t type, const uint8_t *body, size_t size) {
            if (type == msg::kLoginAnswer) {
                ++login_answers;
                const auto a = hall::DecodeLoginAnswer(body, size);
                if (a && a->Result == 0 && !m.logged_in) {
                    m.logged_in = true;
                    ++logged_in;
                    room::EnterRequest q;
                    q.UserId = m.id;
                    q.PasswordHash = MD5Hex("pw");
                    Send(m, room_addr, room::Encode(q), true);
                }
            } else if (type == msg::kEnterAnswer) {
                const auto r = room::Decode<room::EnterReply>(body, size);
                if (r && r->Result == room::kEntered && !m.entered) {
                    m.entered = true;
                    m.entry = r->EntryId;
                    m.ticket = r->ServerTicket;
                    ++entered;
                    last_entry_us = NowUs();
                }
            } else if (type == msg::kKeepAliveAnswer) {
                ++keepalive_answers;
            } else if (type == msg::kChatAnswer) {
                if (const auto r = room::Decode<room::ChatReply>(body, size); r && r->Result != 0)
                    ++refused_lines;
            } else if (type == msg::kChat) {
                const auto number = LineNumber(body, size);
                if (!number || *number >= lines.size()) return;
                ++m.lines_heard;
                ++lines[*number].heard;
                lines[*number].last_us = NowUs();
            }
        });
    };

    // entering: as fast as the answers come, with at most a window of logins waiting (the chat server
    // refuses a flood past its password-check queue); each login is followed at once by the room entry
    const int64_t enter_start = NowUs();
    size_t sent_logins = 0;
    int64_t last_progress = enter_start;
    size_t answers_seen = 0;
    constexpr size_t kLoginWindow = 64;
    while (entered < members.size() && NowUs() - enter_start < 60'000'000) {
        if (login_answers + entered != answers_seen)
            answers_seen = login_answers + entered, last_progress = NowUs();
        // a lost answer must not stall the window for good
        const size_t lost = size_t((NowUs() - last_progress) / 1'000'000);
        while (sent_logins < members.size() && sent_logins < login_answers + kLoginWindow + lost / 2) {
            Member &m = members[sent_logins++];
            hall::LoginRequest q;
            q.UserId = m.id;
            q.Account = std::to_string(m.id);
            q.PasswordHash = MD5Hex("pw");
            Send(m, chat, hall::Encode(q), true);
        }
        if (sent_logins == members.size() && NowUs() - last_progress > 5'000'000) break;
        drain(5);
    }
    const double enter_s = double(std::max(last_entry_us, enter_start + 1) - enter_start) / 1e6;
    std::printf("room_load [%s]: %zu of %zu members logged in, %zu entered in %.2f s (%.0f entries/s)\n",
                label, logged_in, members.size(), entered, enter_s, double(entered) / enter_s);
    fig.entries_per_s = double(entered) / enter_s;
    // the entry notices of the late arrivals settle
    const int64_t settle = NowUs();
    while (NowUs() - settle < 2'000'000) drain(10);

    // the steady state: keep-alives every 5 s per member, chat lines at the asked rate
    const double cpu_start = cpu_seconds();
    const int64_t start = NowUs(), end = start + int64_t(opt.seconds) * 1'000'000;
    const int64_t line_every_us = 1'000'000 / opt.lines;
    const int64_t keepalive_every_us = 5'000'000 / int64_t(members.size());
    int64_t next_line = start, next_keepalive = start;
    size_t keepalive_turn = 0, speaker_turn = 0;
    while (NowUs() < end) {
        const int64_t now = NowUs();
        while (next_keepalive <= now) {
            Member &m = members[keepalive_turn++ % members.size()];
            if (m.entered) Send(m, room_addr, room::Encode(room::KeepAlive{m.id, m.entry}), true);
            next_keepalive += keepalive_every_us;
        }
        while (next_line <= now) {
            Member &m = members[(speaker_turn++ * 7919) % members.size()];
            room::ChatMessage c;
            c.ServerTicket = m.ticket;
            c.SenderId = m.id;
            c.EntryId = m.entry;
            c.RoomId = kRoomId;
            c.UserType = 3;
            c.Text = "宋体|" + std::to_string(lines.size());
            lines.push_back({NowUs(), 0, 0});
            Send(m, room_addr, room::Encode(c), true);
            next_line += line_every_us;
        }
        drain(1);
    }
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = double(NowUs() - start) / 1e6;
    const int64_t tail = NowUs();
    while (NowUs() - tail < 2'000'000) drain(10);  // the last lines on their way

    const int audience = int(entered);
    std::vector<int64_t> delays;
    uint64_t missing = 0;
    for (const auto &l : lines) {
        missing += uint64_t(std::max(0, audience - l.heard));
        if (l.heard == audience) delays.push_back(l.last_us - l.sent_us);
    }
    const uint64_t expected = uint64_t(lines.size()) * uint64_t(audience);
    std::printf(
        "room_load [%s]: %zu lines to %d members (%.0f datagrams/s out of the server), %llu of %llu "
        "deliveries "
        "missing, %llu lines refused\n",
        label, lines.size(), audience, double(expected) / wall, (unsigned long long)missing,
        (unsigned long long)expected, (unsigned long long)refused_lines);
    std::printf(
        "room_load [%s]: request to last member: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu whole "
        "lines)\n",
        label, Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0), delays.size());
    std::printf("room_load [%s]: keep-alive answers %llu; zvserver CPU %.1f %% of one core over %.0f s\n",
                label, (unsigned long long)keepalive_answers, 100.0 * cpu / wall, wall);
    for (auto &m : members) ::close(m.fd);
    ::close(ep);
    fig.deliveries_per_s = double(expected - missing) / wall;
    fig.median_ms = Percentile(delays, 0.5);
    fig.p99_ms = Percentile(delays, 0.99);
    fig.cpu_percent = 100.0 * cpu / wall;
    fig.whole = missing == 0 && entered == members.size();
    servers.clear();
    std::error_code ec;
    for (const char *sub : {"", "/h1", "/h2", "/h3"})
        std::filesystem::remove(dir.string() + sub + ".log", ec);
    std::filesystem::remove_all(dir, ec);
    return fig;
}

// The restart storm (see the head of the file).
int Storm(const Options &opt) {
    const auto dir = std::filesystem::temp_directory_path() / ("room_storm_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string database = (dir / "zvserver.db").string();
    const int total = opt.inside + opt.members;
    {
        auto store = server::Store::Open(database, server::StoreOptions{1});
        server::SeedDemo(*store);
        for (int i = 0; i < total; ++i) {
            server::AccountFields f;
            f.password_md5 = MD5Hex("pw");
            f.group = 3;
            store->AddAccount(kFirstId + uint32_t(i), f);
        }
        server::RoomFields room;
        room.name = "storm";
        room.server_addr = "127.0.0.1";
        store->AddRoom(kRoomId, room);
        auto settings = server::LoadRoomSettings(*store, kRoomId);
        settings.record.MaxUsers = 65535;
        settings.record.ChatIntervalMs = 0;
        server::SaveRoomSettings(*store, kRoomId, settings);
    }
    {
        // every member's password costs the real check: one hash made at full cost, shared by all
        auto db = server::OpenDatabase(database);
        auto update = db->Prepare("UPDATE accounts SET password = ?1 WHERE id >= ?2");
        update->BindText(1, server::HashSecret(MD5Hex("pw"), server::kDefaultHashIterations));
        update->BindInt(2, kFirstId);
        while (update->Step()) {
        }
    }
    test::ServerProcess server(dir.string());
    const uint16_t chat_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
    const uint16_t room_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("room 5000 server listening on [0-9.]+:([0-9]+)"))));
    if (!chat_port || !room_port) {
        std::fprintf(stderr, "room_load: zvserver did not start (log: %s.log)\n", dir.c_str());
        return 1;
    }
    const sockaddr_in chat = Address(chat_port), room_addr = Address(room_port);
    std::vector<Member> members(static_cast<size_t>(total));
    const int ep = epoll_create1(0);
    for (size_t i = 0; i < members.size(); ++i) {
        Member &m = members[i];
        m.id = kFirstId + uint32_t(i);
        m.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // the members inside on addresses of their own; the storm spread over the asked addresses
        const bool storming = int(i) >= opt.inside;
        const uint32_t source = storming ? 0x7f020000 + uint32_t((int(i) - opt.inside) % opt.addresses)
                                         : 0x7f010000 + uint32_t(i / 8);
        const sockaddr_in any = Address(0, source);
        ::bind(m.fd, reinterpret_cast<const sockaddr *>(&any), sizeof any);
        int buffer = 1 << 20;
        ::setsockopt(m.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, m.fd, &ev);
    }
    struct Line {
        int64_t sent_us = 0, last_us = 0;
        int heard = 0;
    };
    std::vector<Line> lines;
    uint64_t wrong_password = 0, busy_entries = 0, unanswered_asks = 0;
    size_t entered = 0;
    int64_t last_entry_us = 0;
    auto ask_login = [&](Member &m, bool again) {
        hall::LoginRequest q;
        q.UserId = m.id;
        q.Account = std::to_string(m.id);
        q.PasswordHash = MD5Hex("pw");
        Send(m, chat, hall::Encode(q), true, again);
        m.asked_us = NowUs();
    };
    auto ask_entry = [&](Member &m, bool again) {
        room::EnterRequest q;
        q.UserId = m.id;
        q.PasswordHash = MD5Hex("pw");
        Send(m, room_addr, room::Encode(q), true, again);
        m.asked_us = NowUs();
    };
    auto drain = [&](int timeout_ms) {
        Drain(ep, members, timeout_ms, [&](Member &m, uint8_t type, const uint8_t *body, size_t size) {
            if (type == msg::kLoginAnswer) {
                const auto a = hall::DecodeLoginAnswer(body, size);
                if (a && a->Result == 1) ++wrong_password;
                if (a && a->Result == 0 && !m.logged_in) {
                    m.logged_in = true;
                    ask_entry(m, false);
                }
            } else if (type == msg::kEnterAnswer) {
                const auto r = room::Decode<room::EnterReply>(body, size);
                if (!r) return;
                m.busy = r->Result == room::kEnterServerFull;
                if (r->Result == room::kEnterWrongPassword) ++wrong_password;
                if (r->Result == room::kEnterServerFull) {
                    ++busy_entries;
                    m.asked_us = NowUs() - 1'000'000 + 200'000;  // asked again a little later
                }
                if (r->Result == room::kEntered && !m.entered) {
                    m.entered = true;
                    m.entry = r->EntryId;
                    m.ticket = r->ServerTicket;
                    ++entered;
                    last_entry_us = NowUs();
                }
            } else if (type == msg::kChat) {
                const auto number = LineNumber(body, size);
                if (!number || int(&m - members.data()) >= opt.inside || *number >= lines.size()) return;
                ++lines[*number].heard;
                lines[*number].last_us = NowUs();
            }
        });
    };
    // a member without its answer asks again after a second, as the transport does
    auto retry = [&](size_t from, size_t to) {
        const int64_t now = NowUs();
        for (size_t i = from; i < to; ++i) {
            Member &m = members[i];
            if (m.entered || now - m.asked_us < 1'000'000) continue;
            ++unanswered_asks;
            // unanswered: the same request again; refused as busy: a new one
            if (m.logged_in)
                ask_entry(m, !m.busy);
            else
                ask_login(m, true);
            m.busy = false;
        }
    };

    // the members inside come in first, a few at a time
    const int64_t warm = NowUs();
    for (size_t i = 0; i < size_t(opt.inside); ++i) ask_login(members[i], false);
    while (entered < size_t(opt.inside) && NowUs() - warm < 120'000'000) {
        retry(0, size_t(opt.inside));
        drain(5);
    }
    std::printf("room_load storm: %zu of %d members inside after %.1f s\n", entered, opt.inside,
                double(NowUs() - warm) / 1e6);
    wrong_password = busy_entries = unanswered_asks = 0;

    // the storm, while the members inside chat and keep alive
    const double cpu_start = CpuSeconds(server.pid());
    const int64_t start = NowUs();
    for (size_t i = size_t(opt.inside); i < members.size(); ++i) ask_login(members[i], false);
    const int64_t line_every_us = 1'000'000 / opt.lines;
    int64_t next_line = start, next_keepalive = start;
    size_t speaker_turn = 0, keepalive_turn = 0;
    while (entered < members.size() && NowUs() - start < 180'000'000) {
        const int64_t now = NowUs();
        while (next_line <= now) {
            Member &m = members[(speaker_turn++ * 7919) % size_t(opt.inside)];
            room::ChatMessage c;
            c.ServerTicket = m.ticket;
            c.SenderId = m.id;
            c.EntryId = m.entry;
            c.RoomId = kRoomId;
            c.UserType = 3;
            c.Text = "宋体|" + std::to_string(lines.size());
            lines.push_back({NowUs(), 0, 0});
            Send(m, room_addr, room::Encode(c), true);
            next_line += line_every_us;
        }
        while (next_keepalive <= now) {
            Member &m = members[keepalive_turn++ % members.size()];
            if (m.entered) Send(m, room_addr, room::Encode(room::KeepAlive{m.id, m.entry}), true);
            next_keepalive += 5'000'000 / int64_t(members.size());
        }
        retry(size_t(opt.inside), members.size());
        drain(1);
    }
    const double storm_s = double(std::max(last_entry_us, start) - start) / 1e6;
    const double cpu = CpuSeconds(server.pid()) - cpu_start;
    const int64_t tail = NowUs();
    while (NowUs() - tail < 1'000'000) drain(10);
    std::vector<int64_t> delays;
    uint64_t missing = 0;
    for (const auto &l : lines) {
        missing += uint64_t(std::max(0, opt.inside - l.heard));
        if (l.heard >= opt.inside) delays.push_back(l.last_us - l.sent_us);
    }
    std::printf(
        "room_load storm: %zu of %d storming members in, the last after %.1f s; %llu \"wrong "
        "password\" answers; %llu busy entries; %llu requests asked again\n",
        entered - size_t(opt.inside), opt.members, storm_s, (unsigned long long)wrong_password,
        (unsigned long long)busy_entries, (unsigned long long)unanswered_asks);
    std::printf(
        "room_load storm: chat to the %d inside: %zu lines, %llu deliveries missing, median %.2f ms, "
        "p99 %.2f ms, max %.2f ms; zvserver CPU %.0f %% of one core\n",
        opt.inside, lines.size(), (unsigned long long)missing, Percentile(delays, 0.5),
        Percentile(delays, 0.99), Percentile(delays, 1.0), 100.0 * cpu / std::max(storm_s, 0.001));
    for (auto &m : members) ::close(m.fd);
    ::close(ep);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir.string() + ".log", ec);
    return entered == members.size() && wrong_password == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char **argv) {
    const Options opt = Parse(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (opt.storm) return Storm(opt);
    std::vector<std::pair<const char *, Figures>> runs;
    if (opt.backend != "postgresql") runs.emplace_back("sqlite, 1 process", RunOnce(opt, false));
    if (opt.backend != "sqlite") runs.emplace_back("postgresql, 3 processes", RunOnce(opt, true));
    std::printf("\n%-24s %12s %16s %11s %11s %9s\n", "set-up", "entries/s", "deliveries/s", "median ms",
                "p99 ms", "CPU %");
    bool whole = true;
    for (const auto &[name, f] : runs) {
        std::printf("%-24s %12.0f %16.0f %11.2f %11.2f %9.1f%s\n", name, f.entries_per_s, f.deliveries_per_s,
                    f.median_ms, f.p99_ms, f.cpu_percent, f.whole ? "" : "  (incomplete)");
        whole &= f.whole;
    }
    return whole ? 0 : 1;
}
