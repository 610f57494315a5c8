// Glass to glass: what a member sees and hears of another, end to end. zvserver runs as its own
// process; one publisher and N viewers are the client program, each its own process with its own
// sound server, the stand-in camera and microphone, on one virtual display. The publisher goes on the
// mic (排麦 → 上公麦) and turns its sound on, as a user does.
//
// Video: each viewer's slot is read from the X server's frame buffer (the pixels on the screen, not a
// decoder's buffer) and the camera's stamp decoded; a new stamp's age is its glass-to-glass delay.
// Sound: each viewer's speakers (the monitor of its sound server's output) are recorded and the
// microphone's bursts found; a burst's onset minus its capture time is the sound's delay.
//
// Prints, per run: video delay median/p99, sound delay median/p99, frames shown against frames
// captured, frozen stretches (no new picture for more than 200 ms), and each process's CPU, first
// with nobody on the mic (the room at rest) and then while the publisher sends. Also the machine's
// load, as other work on the machine skews every figure.
//
// Usage: g2g_bench [--viewers 1,4] [--seconds 60] [--idle-seconds 20] [--size 2] [--rate 15] [--shots DIR]
//   --size: the room's video size index (2: 320*240), --rate: its frame rate (1..15), --shots: where
//   screenshots of the desktop at rest and while sending, and the viewers' recorded sound, go.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/MediaStamp.h"
#include "tests/e2e/DesktopSession.h"
#include "tests/e2e/RoomMember.h"
#include "tests/e2e/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;
using test::A11y;
using test::Node;
using test::RoomMember;

constexpr const char *kRoomName = "延迟测试";
constexpr const char *kRoomNumber = "5021";
constexpr const char *kPublisherNick = "主播";
constexpr uint32_t kPublisherId = 31001;
constexpr int kFrozenMs = 200;
constexpr double kRate = 11025;

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The whole machine: busy and total jiffies.
std::pair<double, double> MachineJiffies() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    double v, busy = 0, total = 0;
    for (int i = 0; i < 10 && in >> v; ++i) {
        total += v;
        if (i != 3 && i != 4) busy += v;  // idle, iowait
    }
    return {busy, total};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Percentiles {
    double median = -1, p99 = -1;
    size_t n = 0;
};
Percentiles Of(std::vector<double> v) {
    Percentiles p;
    p.n = v.size();
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    p.median = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    return p;
}

// CPU of a set of processes over a stretch of time.
class CpuWatch {
public:
    void Add(const std::string &name, pid_t pid) { procs_.push_back({name, pid, 0}); }
    void Start() {
        for (auto &p : procs_) p.start = ProcessCpuSeconds(p.pid);
        machine_ = MachineJiffies();
        wall_ = std::chrono::steady_clock::now();
        load_ = LoadAverage();
    }
    void Print(const char *title) const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        const auto [busy, total] = MachineJiffies();
        const double cores = double(std::thread::hardware_concurrency());
        std::printf("  %s, %.0f s; machine: %.0f %% of %g cores busy, load average %s -> %s\n", title, wall,
                    100 * (busy - machine_.first) / std::max(1.0, total - machine_.second), cores,
                    load_.c_str(), LoadAverage().c_str());
        for (const auto &p : procs_)
            std::printf("    %-12s %6.1f %% of one core\n", p.name.c_str(),
                        100 * (ProcessCpuSeconds(p.pid) - p.start) / wall);
    }

private:
    struct Proc {
        std::string name;
        pid_t pid;
        double start;
    };
    std::vector<Proc> procs_;
    std::pair<double, double> machine_{};
    std::chrono::steady_clock::time_point wall_{};
    std::string load_;
};

// One viewer's side of the measurement.
struct Watch {
    QRect picture;
    std::optional<stamp::Stamp> last;
    int64_t last_change_ms = -1;
    uint32_t first_frame = 0, last_frame = 0;
    size_t shown = 0, frozen = 0;
    int64_t longest_still_ms = 0;
    std::vector<double> video_ms;
    // sound: the earliest moment each recorded sample can have been heard
    std::unique_ptr<test::Speakers::Recording> recording;
    size_t recorded = 0;
    double clock_offset_ms = 1e300;  // monotonic ms of sample 0
};

struct Options {
    std::vector<int> viewers = {1, 4};
    int seconds = 60, idle_seconds = 20, size = 2, rate = 15;
    std::string shots;  // a folder for screenshots of the desktop, none when empty
};

bool Run(const Options &o, int viewers) {
    char tmpl[] = "/tmp/g2g-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    const std::string dir = tmpl, data = dir + "/zvdata";
    fs::create_directories(data);
    auto admin = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--data", data});
        return test::RunServerCommand(args) == 0;
    };
    bool ok = admin({"account", "add", "--id", std::to_string(kPublisherId), "--password", "pw", "--group",
                     "3", "--nick", kPublisherNick});
    for (int i = 1; i <= viewers; ++i)
        ok = ok && admin({"account", "add", "--id", std::to_string(kPublisherId + uint32_t(i)), "--password",
                          "pw", "--group", "3", "--nick", "观众" + std::to_string(i)});
    ok = ok && admin({"room", "add", "--id", kRoomNumber, "--name", kRoomName, "--district", "1", "--server",
                      "127.0.0.1:0", "--video-size", std::to_string(o.size), "--frame-rate",
                      std::to_string(o.rate)});
    if (!ok) {
        std::fprintf(stderr, "could not set up the accounts and the room\n");
        return false;
    }
    test::ServerProcess server(data);
    const std::string web = server.Await(std::regex("web server listening on (http://[0-9.:]+)"));
    const std::string program = web.empty() ? "" : test::LayOutProgram(ZV_PROGRAM_DIR, dir + "/prog", web);
    if (program.empty()) {
        std::fprintf(stderr, "the server did not start or the program could not be laid out\n");
        return false;
    }
    test::Desktop desk(dir + "/desk");
    if (!desk.ok()) return false;
    setenv("DISPLAY", desk.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desk.bus().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    atspi_init();

    // one after the other: many programs starting at once on a busy machine time out their logins
    std::vector<std::unique_ptr<RoomMember>> members;
    for (int i = 0; i <= viewers; ++i) {
        const std::string name = i == 0 ? "publisher" : "viewer" + std::to_string(i);
        members.push_back(std::make_unique<RoomMember>(dir + "/" + name, program, desk, kRoomName));
        if (!members.back()->LogIn(std::to_string(kPublisherId + uint32_t(i)), "pw") ||
            !members.back()->EnterRoom(kRoomNumber)) {
            std::fprintf(stderr, "the %s could not log in and enter (logs under %s)\n", name.c_str(),
                         dir.c_str());
            return false;
        }
    }
    // the publisher on the right, the viewers from the left, each one's slots clear of the next window
    members[0]->PlaceRoomWindow(1040, 0);
    for (int i = 1; i <= viewers; ++i) members[size_t(i)]->PlaceRoomWindow((i - 1) * 250, 0);
    test::Eventually([&] { return members[1]->RoomWindow().topLeft() == QPoint(0, 0); }, 20000);

    CpuWatch cpu;
    cpu.Add("zvserver", server.pid());
    cpu.Add("Xvfb", desk.server_pid());
    cpu.Add("publisher", members[0]->program_.pid());
    for (int i = 1; i <= viewers; ++i)
        cpu.Add("viewer " + std::to_string(i), members[size_t(i)]->program_.pid());
    cpu.Add("this bench", getpid());

    std::printf("\n1 publisher + %d viewer%s, room video size %d, %d pictures a second\n", viewers,
                viewers > 1 ? "s" : "", o.size, o.rate);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past entering's own work
    cpu.Start();
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    cpu.Print("room at rest (nobody on the mic)");
    auto shot = [&](const std::string &what) {
        if (o.shots.empty()) return;
        fs::create_directories(o.shots);
        desk.Grab(QRect(0, 0, 2080, 1024))
            .save(QString::fromStdString(o.shots + "/g2g-" + std::to_string(viewers) + "-" + what + ".png"));
    };
    shot("rest");

    std::vector<Watch> watch(static_cast<size_t>(viewers));
    std::vector<std::vector<QRect>> slot_rects;
    for (int i = 1; i <= viewers; ++i) slot_rects.push_back(members[size_t(i)]->SlotPictures());
    if (!members[0]->PickFromMenu("排麦", 1)) {
        std::fprintf(stderr, "the publisher could not go on the mic\n");
        return false;
    }
    // each viewer's slot that shows the publisher's stamps
    const bool seen = test::Eventually(
        [&] {
            bool all = true;
            for (size_t v = 0; v < watch.size(); ++v) {
                if (!watch[v].picture.isEmpty()) continue;
                for (const QRect &r : slot_rects[v])
                    if (desk.ReadStamp(r)) watch[v].picture = r;
                all = all && !watch[v].picture.isEmpty();
            }
            return all;
        },
        60000);
    if (!seen) {
        std::fprintf(stderr, "a viewer never showed the publisher's stamped picture\n");
        return false;
    }
    for (size_t v = 0; v < watch.size(); ++v)
        watch[v].recording = std::make_unique<test::Speakers::Recording>(members[v + 1]->speakers);
    Node sound = members[0]->PublishingSwitch("声音开关");
    if (!A11y::Do(sound, "Toggle")) {
        std::fprintf(stderr, "the publisher's sound switch did not answer\n");
        return false;
    }
    A11y::Release(sound);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // sound on its way, pictures settled

    // the measured stretch
    cpu.Start();
    const int64_t begin_ms = stamp::MonotonicUs() / 1000, end_ms = begin_ms + int64_t(o.seconds) * 1000;
    for (int64_t now_ms = begin_ms; now_ms < end_ms; now_ms = stamp::MonotonicUs() / 1000) {
        for (Watch &w : watch) {
            const int64_t t_us = stamp::MonotonicUs();
            const auto s = desk.ReadStamp(w.picture);
            if (s && (!w.last || s->frame != w.last->frame)) {
                const int64_t t_ms = t_us / 1000;
                if (!w.last) {
                    w.first_frame = s->frame;
                } else if (stamp::FramesBetween(w.last->frame, s->frame) > 0) {
                    const int64_t still = t_ms - w.last_change_ms;
                    w.longest_still_ms = std::max(w.longest_still_ms, still);
                    if (still > kFrozenMs) ++w.frozen;
                }
                if (!w.last || stamp::FramesBetween(w.last->frame, s->frame) > 0) {
                    w.video_ms.push_back(double(stamp::ElapsedMs(uint32_t(t_ms), s->time_ms)));
                    ++w.shown;
                    w.last_frame = s->frame;
                    w.last = s;
                    w.last_change_ms = t_ms;
                }
            }
            const size_t n = w.recording->Count();
            if (n != w.recorded) {
                w.recorded = n;
                w.clock_offset_ms =
                    std::min(w.clock_offset_ms, double(t_us) / 1000 - double(n) * 1000 / kRate);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    shot("publishing");
    for (Watch &w : watch) {
        const int64_t still = end_ms - w.last_change_ms;
        w.longest_still_ms = std::max(w.longest_still_ms, still);
        if (w.last && still > kFrozenMs) ++w.frozen;
    }
    cpu.Print("publishing");

    std::vector<double> video, audio;
    size_t shown = 0, captured = 0, frozen = 0, bursts_heard = 0;
    int64_t longest = 0;
    for (Watch &w : watch) {
        video.insert(video.end(), w.video_ms.begin(), w.video_ms.end());
        shown += w.shown;
        if (w.shown) captured += size_t(stamp::FramesBetween(w.first_frame, w.last_frame)) + 1;
        frozen += w.frozen;
        longest = std::max(longest, w.longest_still_ms);
        const std::vector<int16_t> s = w.recording->Samples();
        if (!o.shots.empty())  // what the viewer's speakers played, 16-bit mono at 11025 Hz
            std::ofstream(o.shots + "/g2g-" + std::to_string(viewers) + "-viewer" +
                              std::to_string(&w - watch.data() + 1) + ".raw",
                          std::ios::binary)
                .write(reinterpret_cast<const char *>(s.data()), std::streamsize(s.size() * 2));
        for (const stamp::Burst &b : stamp::FindBursts(s.data(), s.size(), kRate)) {
            const double heard_ms = w.clock_offset_ms + double(b.onset) * 1000 / kRate;
            if (heard_ms < double(begin_ms) || heard_ms > double(end_ms)) continue;
            audio.push_back(heard_ms - double(stamp::BurstCaptureMs(int64_t(heard_ms), b.pitch)));
            ++bursts_heard;
        }
    }
    const Percentiles v = Of(video), a = Of(audio);
    std::printf("  video glass to glass: median %.0f ms, p99 %.0f ms (%zu pictures)\n", v.median, v.p99, v.n);
    std::printf("  sound capture to output: median %.0f ms, p99 %.0f ms (%zu bursts of %d sent)\n", a.median,
                a.p99, bursts_heard, viewers * o.seconds * 1000 / stamp::kBurstPeriodMs);
    std::printf(
        "  pictures shown %zu of %zu captured (%.1f %%), frozen stretches over %d ms: %zu, longest "
        "still %lld ms\n",
        shown, captured, captured ? 100.0 * double(shown) / double(captured) : 0.0, kFrozenMs, frozen,
        static_cast<long long>(longest));
    std::fflush(stdout);
    members.clear();
    fs::remove_all(dir);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--viewers") {
            o.viewers.clear();
            std::stringstream list(v);
            for (std::string item; std::getline(list, item, ',');) o.viewers.push_back(std::stoi(item));
        } else if (k == "--seconds") {
            o.seconds = std::stoi(v);
        } else if (k == "--idle-seconds") {
            o.idle_seconds = std::stoi(v);
        } else if (k == "--size") {
            o.size = std::stoi(v);
        } else if (k == "--rate") {
            o.rate = std::stoi(v);
        } else if (k == "--shots") {
            o.shots = v;
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    for (const char *tool : {"Xvfb", "dbus-daemon", "pulseaudio", "parec", "curl", "xdotool"})
        if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 2;
        }
    signal(SIGPIPE, SIG_IGN);
    // each run in a process of its own: the accessibility library stays bound to the first session
    // bus it met, and each run has its own
    bool ok = true;
    for (int n : o.viewers) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const bool done = Run(o, n);
            std::fflush(stdout);
            _exit(done ? 0 : 1);
        }
        int status = 1;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            ok = false;
    }
    return ok ? 0 : 1;
}
