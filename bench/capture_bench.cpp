// The capture and render libraries at the client's load, one run each (see the counters):
// - Capture: the test-pattern camera at 320x240, 15 frames per second, to the video callback. The
//   delay is measured from the moment a frame reaches the library's data sink to the callback
//   (copy, queue, worker hand-off); CPU is the whole process's (source, conversion, library,
//   trace lines to /dev/null) as a share of one core.
// - Render: 20 video handles drawing 240x180 frames at 15 per second into memory windows that scale
//   them (nearest neighbour) into 232x208 surfaces; CPU of the whole process and frames dropped.
// Targets: capture under 1 ms median delay and 3 % of a core; render under 10 % with none dropped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/Ludrex.h"
#include "capture/LudrexInternal.h"
#include "render/Pavimo.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::mutex g_mutex;
std::unordered_map<uint64_t, Clock::time_point> g_arrived;  // by start time
std::vector<double> g_delays_us;
std::atomic<int> g_frames{0};

void OnProbe(uint64_t start) {
    std::lock_guard lock(g_mutex);
    g_arrived[start] = Clock::now();
}

void OnFrame(const uint8_t *, int32_t length, uint32_t low, uint32_t high, intptr_t) {
    const auto now = Clock::now();
    std::lock_guard lock(g_mutex);
    auto it = g_arrived.find(uint64_t{high} << 32 | low);
    if (it == g_arrived.end() || length != 320 * 240 * 3) return;
    g_delays_us.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
    g_arrived.erase(it);
    ++g_frames;
}

// The trace lines go to standard output; here they go to /dev/null, at their usual cost.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_CaptureTestPattern320x240At15(benchmark::State &state) {
    for (auto _ : state) {
        g_delays_us.clear();
        g_frames = 0;
        zv::capture::SetSampleProbe(&OnProbe);
        QuietStdout quiet;
        LudrexInstance *capture = CreateLudrex(&OnFrame, nullptr, nullptr, nullptr, 0);
        SelectCapDev(capture, 0, -1);
        SetVideoCapDevProperty(capture, 320, 240, 15);
        Run(capture);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past start-up
        {
            std::lock_guard lock(g_mutex);
            g_delays_us.clear();
        }
        const int frames0 = g_frames;
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        const int frames = g_frames - frames0;
        Stop(capture);
        DestroyLudrex(capture);
        zv::capture::SetSampleProbe(nullptr);
        std::lock_guard lock(g_mutex);
        state.counters["frames"] = frames;
        state.counters["fps"] = frames / wall;
        state.counters["delay_median_us"] = Percentile(g_delays_us, 0.5);
        state.counters["delay_p99_us"] = Percentile(g_delays_us, 0.99);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_CaptureTestPattern320x240At15)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A window drawing into memory: nearest-neighbour scaling into its surface.
struct MemoryWindow {
    ZvWindow zv{};
    std::vector<uint8_t> surface;
    std::atomic<int> drawn{0};
    MemoryWindow() {
        zv.present = [](ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t, int32_t,
                        int32_t w, int32_t h) {
            auto *m = reinterpret_cast<MemoryWindow *>(self);
            m->surface.resize(static_cast<size_t>(w) * h * 3);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *src_row = rgb + static_cast<size_t>(y * height / h) * width * 3;
                uint8_t *dst = &m->surface[static_cast<size_t>(y) * w * 3];
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t *p = src_row + static_cast<size_t>(x * width / w) * 3;
                    dst[3 * x] = p[0], dst[3 * x + 1] = p[1], dst[3 * x + 2] = p[2];
                }
            }
            ++m->drawn;
        };
    }
};

void BM_Render20HandlesAt15(benchmark::State &state) {
    constexpr int kHandles = 20, kWidth = 240, kHeight = 180, kSeconds = 6;
    for (auto _ : state) {
        std::vector<MemoryWindow> windows(kHandles);
        std::vector<PavimoVideo *> handles;
        for (auto &w : windows) {
            PavimoVideo *h = CreateVideoHandle();
            InitVideo(h, kWidth, kHeight);
            SetWindow(h, &w.zv, 0, 0, 232, 208);
            VideoStart(h);
            handles.push_back(h);
        }
        std::vector<uint8_t> frame(kWidth * kHeight * 3);
        for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(k * 7);
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        int sent = 0;
        for (auto next = t0; next < t0 + std::chrono::seconds(kSeconds);
             next += std::chrono::microseconds(66667)) {
            std::this_thread::sleep_until(next);
            for (PavimoVideo *h : handles) ShowVideo(h, frame.data());
            ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frames drawn
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        int drawn = 0;
        for (auto &w : windows) drawn += w.drawn;
        for (PavimoVideo *h : handles) DestroyVideoHandle(h);
        state.counters["frames_sent"] = sent * kHandles;
        state.counters["frames_dropped"] = sent * kHandles - drawn;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_Render20HandlesAt15)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    setenv("ZV_SYNTHETIC_DEVICES", "camera,only", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
