// Chat panes under load: one room window (offscreen) in a room of zvserver, run as its own process,
// while another member says numbered lines at a steady rate. Each line is timed from the datagram's
// arrival at the room session to the moment it is in the public pane's document. Prints lines lost,
// the median and 99th percentile of that time, the client's CPU share (its web engine processes
// included) and its resident memory.
// Usage: chat_pane_bench [--seconds 60] [--rate 50]
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "client/foundation/QtMessagePump.h"
#include "client/messaging/TransCenter.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/FormBigRoom.h"
#include "platform/Paths.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomSession.h"
#include "server/Store.h"
#include "server/room/RoomSettings.h"
#include "tests/e2e/ServerProcess.h"
#include "transport/Sorvik.h"
#include "transport/Wire.h"

namespace {

using namespace zv;
// kRoomId must agree with the "room 5000" log pattern awaited below.
constexpr uint32_t kRoomId = 5000, kViewer = 20000, kTalker = 20001;

// Microseconds on the steady clock, used both for arrival at the session and for sightings in the
// pane.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The talker speaks the datagram format itself from a socket of its own.
struct Talker {
    // entry and ticket come from the talker's EnterReply; every keepalive and chat line carries
    // them.
    int fd = -1;
    uint32_t sequence = 0, entry = 0, ticket = 0;
    // chat is the chat server's address, and room is the address of the room server.
    sockaddr_in chat{}, room{};

    // Same framing as a reliable datagram: the type is taken from body[0], so body must not be
    // empty.
    void Send(const sockaddr_in &to, const std::vector<uint8_t> &body) {
        UDPPacket rec{};
        rec.Sequence = ++sequence;
        rec.MsgType = body[0];
        rec.SendState = SORVIK_STATE_RELIABLE;
        rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
        rec.Payload = const_cast<uint8_t *>(body.data());
        uint8_t datagram[2048];
        const size_t n = sorvik::EncodeDatagram(rec, datagram);
        ::sendto(fd, datagram, n, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    // Matches on message type, not on sequence; datagrams of other types are discarded.
    // MSG_DONTWAIT makes each read non-blocking even though the socket itself blocks.
    std::optional<std::vector<uint8_t>> Await(uint8_t type, int ms) {
        const int64_t end = NowUs() + ms * 1000;
        while (NowUs() < end) {
            uint8_t in[2048];
            const ssize_t got = ::recv(fd, in, sizeof in, MSG_DONTWAIT);
            if (got < ssize_t(SORVIK_HEADER_SIZE)) {
                ::usleep(1000);
                continue;
            }
            // The message type sits at header byte 9.
            if (in[9] == type) return std::vector<uint8_t>(in + SORVIK_HEADER_SIZE, in + got);
        }
        return std::nullopt;
    }
    // Empties the queue of answers and room broadcasts the talker never reads.
    void Drain() {
        uint8_t in[2048];
        while (::recv(fd, in, sizeof in, MSG_DONTWAIT) > 0) {
        }
    }
};

// With port 0, binding picks any free port on loopback.
sockaddr_in Address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The password hash matches the "pw" given to the seeded accounts. Returns true only for an answer
// with Result 0 that arrives within 5 s.
bool Login(Talker &t, uint32_t id) {
    hall::LoginRequest q;
    q.UserId = id;
    q.Account = std::to_string(id);
    q.PasswordHash = MD5Hex("pw");
    t.Send(t.chat, hall::Encode(q));
    const auto a = t.Await(msg::kLoginAnswer, 5000);
    const auto r = a ? hall::DecodeLoginAnswer(a->data(), a->size()) : std::nullopt;
    return r && r->Result == 0;
}

// This process and every process below it (the web engine's): CPU seconds and resident kB.
std::pair<double, long> Usage() {
    // The first pass maps every numeric /proc entry to its parent pid. The second pass walks each
    // pid's ancestors and keeps only those that reach this process. It sums utime and stime and
    // the resident pages. Entries that vanish between the passes are skipped.
    const long tick = sysconf(_SC_CLK_TCK);
    std::map<int, int> parent;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    const int self = getpid();
    double cpu = 0;
    long rss_kb = 0;
    for (const auto &[pid, ppid] : parent) {
        int p = pid;
        while (p > 1 && p != self) p = parent.count(p) ? parent[p] : 1;
        if (p != self) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; rest >> w;) f.push_back(w);
        if (f.size() > 21) {
            // The fields are numbered from the state field as f[0], so f[11] and f[12] are proc
            // fields 14 and 15, utime and stime, and f[21] is field 24, the resident page count.
            cpu += double(std::stoll(f[11]) + std::stoll(f[12])) / double(tick);
            rss_kb += std::stol(f[21]) * (sysconf(_SC_PAGESIZE) / 1024);
        }
    }
    return {cpu, rss_kb};
}

// Nearest rank, with microseconds turned into milliseconds; an empty vector gives 0.
double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))]) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    // Both values are at least 1. A rate of 50 gives one line every 20 ms.
    int seconds = 60, rate = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (k == "--rate") rate = std::max(1, std::atoi(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // When running as root, the web engine's sandbox is turned off for this run.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs shared OpenGL contexts set before QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    const auto dir = std::filesystem::temp_directory_path() / ("chat_pane_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // Accounts, room and settings are written here, and this scope closes the store before the
        // server process opens the same file.
        auto store = server::Store::Open((dir / "zvserver.db").string(), server::StoreOptions{1});
        server::SeedDemo(*store);
        for (uint32_t id : {kViewer, kTalker}) {
            server::AccountFields f;
            f.password_md5 = MD5Hex("pw");
            f.group = 3;
            f.nickname = id == kViewer ? "看客" : "话痨";
            store->AddAccount(id, f);
        }
        server::RoomFields room;
        room.name = "bench";
        room.server_addr = "127.0.0.1";
        // Port 0 leaves the choice to the server; the port in use is read from its log below.
        room.server_port = 0;
        store->AddRoom(kRoomId, room);
        auto settings = server::LoadRoomSettings(*store, kRoomId);
        // Saved before the server starts, together with the rest of the room's record.
        settings.record.ChatIntervalMs = 0;
        server::SaveRoomSettings(*store, kRoomId, settings);
    }
    test::ServerProcess server(dir.string(), {"--hash-iterations", "1"});
    const auto chat_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("chat server listening on [0-9.]+:([0-9]+)"))));
    const auto room_port =
        uint16_t(std::stoi("0" + server.Await(std::regex("room 5000 server listening on [0-9.]+:([0-9]+)"))));
    if (!chat_port || !room_port) {
        std::fprintf(stderr, "chat_pane_bench: zvserver did not start\n");
        return 1;
    }

    // the viewer: a session with the chat server, then the room window entering
    Talker viewer_login, talker;
    // Both sockets are bound to any free port. viewer_login only gives the viewer a chat-server
    // session; the room window opens its own.
    for (Talker *t : {&viewer_login, &talker}) {
        t->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in any = Address(0);
        ::bind(t->fd, reinterpret_cast<const sockaddr *>(&any), sizeof any);
        t->chat = Address(chat_port);
        t->room = Address(room_port);
    }
    if (!Login(viewer_login, kViewer) || !Login(talker, kTalker)) {
        std::fprintf(stderr, "chat_pane_bench: login failed\n");
        return 1;
    }
    // Where the transport library and program files are found; set before the window opens a
    // session.
    TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
    SetProgramDirForTesting(ZV_PROGRAM_DIR);
    MessageQueue queue;
    TQtMessagePump pump(queue);
    TTransCenter center;
    TRoomControlCenter rooms(&center);
    TFormBigRoom window(queue, center, queue, &rooms, nullptr);
    window.SettingDir = (dir / "Setting").string();
    std::mutex arrivals_mutex;
    std::map<int, int64_t> arrived;  // line number -> arrival at the session
    // Wraps the existing handler. The arrival time is stored once per line number, because emplace
    // keeps the first. The message is then passed on so the pane still shows it.
    auto chain = window.Session().OnChatLine;
    window.Session().OnChatLine = [&, chain](const room::ChatMessage &m) {
        // The number follows "|L" and ends at 'E': atoi on "12E …" gives 12.
        const size_t l = m.Text.find("|L");
        if (l != std::string::npos) {
            std::lock_guard lock(arrivals_mutex);
            arrived.emplace(std::atoi(m.Text.c_str() + l + 2), NowUs());
        }
        chain(m);
    };
    TRoomLoginParam p;
    p.UserId = kViewer;
    p.UserGroup = 3;
    p.PasswordHash = MD5Hex("pw");
    p.RoomId = kRoomId;
    // The address in network byte order, unlike the host-order port beside it.
    p.ServerAddr = htonl(INADDR_LOOPBACK);
    p.ServerPort = room_port;
    window.resize(1024, 738);
    window.show();
    window.OpenRoom(p);
    QElapsedTimer wait;
    wait.start();
    // Pumps events for up to 20 s until the session reports InRoom; whether it did is checked
    // after the talker has entered.
    while (window.Session().LoginState() != TRoomLoginState::InRoom && wait.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    room::EnterRequest enter;
    enter.UserId = kTalker;
    enter.PasswordHash = MD5Hex("pw");
    // The talker enters the room by hand, and its reply carries the entry id and ticket.
    talker.Send(talker.room, room::Encode(enter));
    const auto reply = talker.Await(msg::kEnterAnswer, 5000);
    const auto entered = reply ? room::Decode<room::EnterReply>(*reply) : std::nullopt;
    if (window.Session().LoginState() != TRoomLoginState::InRoom || !entered ||
        entered->Result != room::kEntered) {
        std::fprintf(stderr, "chat_pane_bench: entering failed\n");
        return 1;
    }
    talker.entry = entered->EntryId;
    talker.ticket = entered->ServerTicket;
    wait.restart();
    // Waits up to 10 s for the talker to appear in the window's member list; a timeout here does
    // not stop the run.
    while (!window.Session().Member(kTalker) && wait.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    // the pane is asked every 20 ms for its newest lines; a number seen for the first time is timed
    std::map<int, int64_t> shown;
    const QRegularExpression number("L(\\d+)E");
    QWebEngineView *pane = window.pnlChat->wbPublic;
    QTimer poll;
    poll.setInterval(20);
    bool asking = false;
    // asking keeps only one script in flight. Each result stores the first time each number is
    // seen. At 50 lines a second, one line arrives per 20 ms poll, so only a stall long enough for
    // more than 80 new lines to arrive leaves some unseen.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asking) return;
        asking = true;
        pane->page()->runJavaScript(
            "Array.from(document.querySelectorAll('div.ChatMsg')).slice(-80).map(function(d){return "
            "d.textContent;}).join('\\n')",
            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
                const int64_t now = NowUs();
                auto it = number.globalMatch(v.toString());
                while (it.hasNext()) shown.emplace(it.next().captured(1).toInt(), now);
                asking = false;
            });
    });
    poll.start();

    const auto [cpu_start, rss_start] = Usage();
    (void)rss_start;
    const int64_t start = NowUs(), end = start + int64_t(seconds) * 1'000'000;
    // Integer division: a rate of 50 gives 20000 µs between lines.
    const int64_t every_us = 1'000'000 / rate;
    int64_t next = start, next_keepalive = start;
    int sent = 0;
    // the talker runs on a timer of the same event loop, so the loop sleeps between its lines
    QEventLoop loop;
    QTimer talk;
    talk.setInterval(5);
    // Every 5 ms, the talker sends the lines that have fallen due, sometimes several at once. A
    // keepalive goes out every 5 s. The loop quits once the end time is reached.
    QObject::connect(&talk, &QTimer::timeout, [&] {
        const int64_t now = NowUs();
        if (now >= end) return loop.quit();
        if (next_keepalive <= now) {
            talker.Send(talker.room, room::Encode(room::KeepAlive{kTalker, talker.entry}));
            next_keepalive += 5'000'000;
        }
        while (next <= now) {
            room::ChatMessage c;
            c.ServerTicket = talker.ticket;
            c.SenderId = kTalker;
            c.EntryId = talker.entry;
            c.RoomId = kRoomId;
            c.UserType = 3;
            // The number sits between "|L" and "E" both in the text that arrives and in the pane's
            // text, so the two regex-free and regex reads agree.
            c.Text = "宋体|L" + std::to_string(sent++) + "E 今晚的歌真好听[12.gif]";
            talker.Send(talker.room, room::Encode(c));
            next += every_us;
        }
        talker.Drain();
    });
    talk.start();
    loop.exec();
    talk.stop();
    // The wall time covers the sending only.
    const double wall = double(NowUs() - start) / 1e6;
    // Taken before the 2-s tail, so the tail's CPU is left out; the resident size is from this
    // moment.
    const auto [cpu_end, rss_kb] = Usage();
    const int64_t tail = NowUs();
    while (NowUs() - tail < 2'000'000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    poll.stop();

    std::vector<int64_t> delays;
    int lost = 0, not_arrived = 0;
    {
        std::lock_guard lock(arrivals_mutex);
        // A line missing from arrived counts as never arrived, and one missing from shown counts
        // as never shown. Only lines with both times are timed, and any negative difference is
        // counted as 0.
        for (int i = 0; i < sent; ++i) {
            const auto a = arrived.find(i);
            const auto s = shown.find(i);
            if (a == arrived.end()) ++not_arrived;
            if (s == shown.end()) ++lost;
            if (a != arrived.end() && s != shown.end())
                delays.push_back(std::max<int64_t>(0, s->second - a->second));
        }
    }
    std::printf("chat_pane_bench: %d lines at %d a second for %.0f s; %d never arrived, %d never shown\n",
                sent, rate, wall, not_arrived, lost);
    std::printf("chat_pane_bench: arrival to pane document: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0));
    std::printf("chat_pane_bench: client CPU %.1f %% of one core (web engine included), resident %.0f MB\n",
                100.0 * (cpu_end - cpu_start) / wall, double(rss_kb) / 1024.0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir.string() + ".log", ec);
    // Only lines never shown decide the exit code.
    return lost == 0 ? 0 : 1;
}
