// One publishing window and four receive windows (offscreen, one process) through the media relay of
// zvserver on loopback, with the synthetic camera and microphone, for a while. Prints the video delay
// from a camera frame's callback to its picture handed to a receive window's render library (median,
// 99th percentile), the sound delay from a microphone block's callback to the same block handed to a
// receive window's player (median), frames lost, and the CPU share of this process and of zvserver.
// Usage: av_bench [--seconds 60] [--fps 15]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <unordered_map>
#include <vector>

#include "client/media/AVDevices.h"
#include "client/media/RecvForm.h"
#include "client/media/SendForm.h"
#include "platform/Paths.h"
#include "server/MediaRelay.h"
#include "tests/e2e/ServerProcess.h"

namespace {

using namespace zv;

// Receive times come from here and are subtracted from the began values that OnSent reports, so
// those figures mean something only if began is taken on the same steady clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User plus system time of this whole process, all threads included, so the four receivers are
// counted together with the publisher.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Parses after the last ')' because the command name in parentheses may contain spaces. Counting
// the state field as 3, fields 14 and 15 are utime and stime in clock ticks, which _SC_CLK_TCK
// turns into seconds. An unreadable file gives 0.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // close + 2 skips the ") " before the state field.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Same nearest-rank rule as elsewhere, without scaling, because the delays are already in
// milliseconds.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Each kind, video or audio, keeps one Stream. sent_ns[i] is the start time OnSent reported for
// the i-th frame, or -1 for an index skipped over. The send and receive callbacks both touch it,
// hence the mutex.
struct Stream {
    std::mutex mutex;
    std::vector<int64_t> sent_ns;  // by index
};

}  // namespace

int main(int argc, char **argv) {
    int seconds = 60, fps = 15;
    // Every argument is compared, not just every second one. seconds is at least 5, so the
    // measured run is never shorter than the 3 s settle, and fps is clamped to 1..30.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(5, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--fps")) fps = std::clamp(std::atoi(argv[i + 1]), 1, 30);
    }
    // Set before QApplication and before the device library loads.
    setenv("ZV_SYNTHETIC_DEVICES", "camera,microphone,only", 1);
    // Offscreen only when the caller has not chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const auto data = std::filesystem::temp_directory_path() / ("av_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(data);
    {
        // Writes 32 copies of the text 5a, and secret below is filled with 0x5A bytes. The view
        // and publish keys issued from secret are meant for a relay that reads this file.
        std::ofstream f(data / "relay.secret");
        for (int i = 0; i < 32; ++i) f << "5a";
    }
    server::RelaySecret secret;
    secret.bytes.fill(0x5A);
    test::ServerProcess server(data.string());
    // The capture is host:port; the port is what follows the first ':'.
    const std::string relay = server.Await(std::regex("media relay listening on ([0-9.:]+)"));
    if (relay.empty()) {
        std::fprintf(stderr, "av_bench: zvserver did not start its relay\n");
        return 1;
    }
    const uint16_t port = uint16_t(std::stoi(relay.substr(relay.find(':') + 1)));
    // Wall-clock seconds, since the relay keys below are issued from now and stay valid for 3600
    // s.
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The same channel goes into the view keys, the receive block and the send parameters.
    constexpr uint32_t kChannel = 4242;

    SetProgramDirForTesting(ZV_PROGRAM_DIR);
    MessageQueue queue;
    // A window whose handler answers 0 to every message. Only its handle is needed, for the device
    // library.
    Window host(queue, [](uint32_t, uintptr_t, intptr_t) { return intptr_t(0); });
    if (!TAVDevices::Load(host.handle())) {
        std::fprintf(stderr, "av_bench: no device library\n");
        return 1;
    }
    Stream video, audio;
    std::mutex delays_mutex;
    std::vector<double> video_delays, audio_delays;
    // Per receiver slot: the pictures and sound blocks that slot has handled.
    std::vector<uint64_t> pictures(4), blocks(4);
    double cpu = 0, server_cpu = 0;
    uint64_t sent_video = 0, sent_audio = 0;
    {
        QWidget room;
        room.resize(500, 900);
        QWidget dock(&room);
        dock.setGeometry(0, 0, 240, 900);
        room.show();

        // the viewers first, so they see every frame from the first
        TReceiveBlock block;
        // One block is reused for all four viewers; only SlotIndex changes per viewer.
        block.WindowKind = 1;
        // The byte-reversed form of 0x7F000001.
        block.RelayAddr1 = 0x0100007F;
        block.RelayPort1 = port;
        block.ChannelValue = kChannel;
        block.PublishKey = server::IssueRelayKey(secret, server::RelayRole::kView, kChannel, now_s, 3600);
        std::vector<std::unique_ptr<TRecvForm>> viewers;
        for (int slot = 0; slot < 4; ++slot) {
            auto r = std::make_unique<TRecvForm>(queue, &dock);
            r->SetSlotIndex(slot);
            block.SlotIndex = slot;
            r->SetBlock(block, 0);
            r->SetSizeMode(0);
            r->show();
            // Holds this viewer's first sequence for audio [0] and video [1]. Later sequences
            // become indices relative to it, so the viewer's first frame is compared with
            // sent_ns[0].
            auto first = std::make_shared<std::array<int64_t, 2>>(std::array<int64_t, 2>{-1, -1});
            r->Core().OnHandled = [&, slot, first](uint8_t kind, uint32_t seq) {
                const int64_t now = NowNs();
                Stream &s = kind == kKindAudio ? audio : video;
                int64_t &base = (*first)[kind == kKindAudio ? 0 : 1];
                if (base < 0) base = seq;
                // Base 7 and seq 12 give index 5. A frame whose index has no start time yet is
                // still counted, but it is not timed.
                const uint64_t index = seq - uint64_t(base);
                int64_t began = -1;
                {
                    std::lock_guard lock(s.mutex);
                    if (index < s.sent_ns.size()) began = s.sent_ns[index];
                }
                std::lock_guard lock(delays_mutex);
                (kind == kKindAudio ? blocks : pictures)[size_t(slot)]++;
                if (began >= 0)
                    (kind == kKindAudio ? audio_delays : video_delays).push_back(double(now - began) / 1e6);
            };
            r->SetRecvUser(10002, 3, 0, 0, "发布者");
            r->SetMicMedia(true, true);
            viewers.push_back(std::move(r));
        }

        // SendParam is global, so it is filled before the send form is built.
        TSendParam &p = SendParam();
        p.LabelText = "发布者";
        p.RelayAddr1 = 0x0100007F;
        p.RelayPort1 = port;
        p.ChannelValue = kChannel;
        p.PublishKey = server::IssueRelayKey(secret, server::RelayRole::kPublish, kChannel, now_s, 3600);
        TSendForm send(queue, &dock);
        // Replaces the settings read, so the send core runs at the requested fps.
        send.Core().ReadSettings = [fps] { return TSendCore::TVideoSettings{0, fps}; };
        // Grows sent_ns with -1 for any gap, so each value sits at the index the send core
        // reported.
        send.Core().OnSent = [&](uint8_t kind, uint64_t index, int64_t began) {
            Stream &s = kind == kKindAudio ? audio : video;
            std::lock_guard lock(s.mutex);
            if (s.sent_ns.size() <= index) s.sent_ns.resize(index + 1, -1);
            s.sent_ns[index] = began;
        };
        send.SetDockedPosition({0, 0});
        send.StartSend(0);
        // Checking the audio button turns sound on for the publisher.
        send.pbAudio->setChecked(true);

        // a few seconds to settle, then the measured run
        // the GUI thread sleeps while nothing happens, as in the program
        auto run_for = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        QElapsedTimer t;
        t.start();
        // Delays from the first 3 s are dropped. The counters are instead snapshotted, and the
        // differences are taken later.
        run_for(3000);
        {
            std::lock_guard lock(delays_mutex);
            video_delays.clear();
            audio_delays.clear();
        }
        const double cpu0 = CpuSeconds(), server0 = ProcessCpuSeconds(server.pid());
        const uint64_t video0 = send.Core().VideoFramesSent(), audio0 = send.Core().AudioFramesSent();
        std::vector<uint64_t> pictures0, blocks0;
        {
            std::lock_guard lock(delays_mutex);
            pictures0 = pictures;
            blocks0 = blocks;
        }
        t.restart();
        run_for(seconds * 1000);
        const double wall = double(t.elapsed()) / 1000;
        // A share of one core: 6 CPU seconds over 60 s of wall time gives 0.1, printed as 10 %.
        cpu = (CpuSeconds() - cpu0) / wall;
        server_cpu = (ProcessCpuSeconds(server.pid()) - server0) / wall;
        sent_video = send.Core().VideoFramesSent() - video0;
        sent_audio = send.Core().AudioFramesSent() - audio0;
        // Stopped while the forms still exist; they are destroyed when this block ends.
        send.StopSend();
        // Held to the end of the block, while the receive callbacks may still run.
        std::lock_guard lock(delays_mutex);
        for (size_t i = 0; i < 4; ++i) {
            pictures[i] -= pictures0[i];
            blocks[i] -= blocks0[i];
        }
    }
    // Unloaded only after every form using the device library has gone.
    TAVDevices::Unload();

    std::printf("%d s, %d frames a second asked, picture %s\n", seconds, fps, "from the camera's first size");
    std::printf("sent: %llu pictures, %llu sound blocks\n", (unsigned long long)sent_video,
                (unsigned long long)sent_audio);
    // Lost is sent minus handled, floored at 0, because the send and receive counters are
    // snapshotted at slightly different moments.
    for (size_t i = 0; i < 4; ++i)
        std::printf(
            "receiver %zu: %llu pictures drawn (%lld lost), %llu sound blocks played (%lld lost)\n", i,
            (unsigned long long)pictures[i], std::max(0LL, (long long)sent_video - (long long)pictures[i]),
            (unsigned long long)blocks[i], std::max(0LL, (long long)sent_audio - (long long)blocks[i]));
    std::printf("video delay: median %.1f ms, 99th percentile %.1f ms (%zu pictures)\n",
                Percentile(video_delays, 0.5), Percentile(video_delays, 0.99), video_delays.size());
    std::printf("sound delay: median %.1f ms (%zu blocks)\n", Percentile(audio_delays, 0.5),
                audio_delays.size());
    std::printf("CPU: publisher and four receivers %.1f %% of one core; zvserver %.1f %%\n", cpu * 100,
                server_cpu * 100);
    std::filesystem::remove_all(data);
    return 0;
}
