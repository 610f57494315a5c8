// The media relay on loopback: one publisher through zvserver's relay to N receivers (1, 10, 100),
// all through libNembra.so as the client loads it. The stream is 320x240 video at 15 frames/s (a
// 6000-byte key frame every 2 s, 300-byte delta frames between) and audio code 5 (170-byte frames
// every 70 ms), for 10 s per N. Reported:
//   delay_median_ms, delay_p99_ms, delay_max_ms: SendData to the receiver's data callback, every
//       frame of every receiver;
//   lost: frames sent x N minus frames delivered; expected: frames sent x N;
//   relay_cpu_pct: CPU of the relay's thread over the streaming time, % of one core;
//   relay_cpu_us_per_delivery: that CPU per frame delivered (flat when the cost is linear in N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/media/MDTClient.h"
#include "server/MediaRelay.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint32_t kChannel = 42;
constexpr auto kStream = 10s;
// Integer division gives 66,666 µs, so video runs a hair faster than 15 frames/s; the schedule
// below adds this gap to the planned time, so the error does not grow beyond that truncation.
constexpr auto kVideoGap = std::chrono::microseconds(1000000 / 15);
constexpr auto kAudioGap = 70ms;
// At 15 frames/s, one key frame every 30 video frames is one every 2 s.
constexpr int kKeyEvery = 30;

// Steady-clock nanoseconds; the stamp is written and read in this one process, so the difference
// is a true delay even though the epoch is arbitrary.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One per viewer: the atomic state and the mutex-guarded delays let the main thread read what the
// client callbacks write.
struct Receiver {
    std::atomic<int> state{0};
    std::mutex mutex;
    std::vector<double> delays_ms;

    // owner is the Receiver handed to CreateDTReceiver; the main thread waits until this stores 1.
    static int32_t OnState(int32_t, uint8_t s, int32_t, int32_t, void *owner) {
        static_cast<Receiver *>(owner)->state = s;
        return 0;
    }
    static int32_t OnData(int32_t, const uint8_t *data, int32_t length, void *owner, uint8_t, uint8_t,
                          uint32_t, uint32_t) {
        const int64_t now = NowNs();
        // A frame too short to hold the send stamp is dropped here and so counts as lost; every
        // frame this file sends is at least 170 bytes.
        if (length < 8) return 0;
        int64_t sent;
        // memcpy reads the 8-byte stamp without assuming the payload is aligned.
        std::memcpy(&sent, data, sizeof sent);
        auto *self = static_cast<Receiver *>(owner);
        std::lock_guard lock(self->mutex);
        // A stamp 1,500,000 ns older than now is stored as 1.5 ms.
        self->delays_ms.push_back(double(now - sent) / 1e6);
        return 0;
    }
};

// owner is the can_send atomic; streaming starts only once it holds 1.
int32_t OnSenderStatus(int32_t, uint8_t state, void *owner) {
    *static_cast<std::atomic<int> *>(owner) = state;
    return 0;
}

// Polls every 5 ms, so it can overrun the limit by about one sleep before returning false.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void BM_RelayFanOut(benchmark::State &state) {
    const int viewers = static_cast<int>(state.range(0));
    TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH);
    server::RelaySecret secret;
    // The same secret signs the publish key and every view key, as the relay is configured with it
    // too.
    secret.bytes.fill(3);
    const int64_t now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (auto _ : state) {
        server::MediaRelay relay;
        server::MediaRelayConfig config;
        config.address = kLoopback;
        config.secret = secret;
        std::string error;
        // SkipWithError returns void, so this ends the benchmark function.
        if (!relay.Start(config, error)) return state.SkipWithError(error.c_str());
        const uint16_t port = relay.bound().port;
        TMDTClient client;
        if (!client.Loaded()) return state.SkipWithError("libNembra.so not loaded");

        // unique_ptr keeps each Receiver at a fixed address, which the client holds as owner,
        // while the vector grows.
        std::vector<std::unique_ptr<Receiver>> receivers;
        std::vector<void *> handles;
        for (int i = 0; i < viewers; ++i) {
            auto r = std::make_unique<Receiver>();
            void *h = nullptr;
            client.CreateDTReceiver(r.get(), h);
            client.RecvConnect(h, kLoopback, port, kChannel, 1,
                               server::IssueRelayKey(secret, server::RelayRole::kView, kChannel, now_s, 3600),
                               &Receiver::OnState, &Receiver::OnData, 0);
            handles.push_back(h);
            receivers.push_back(std::move(r));
        }
        std::atomic<int> can_send{0};
        void *sender = nullptr;
        client.CreateDTSender(&can_send, sender);
        client.SenderConnect(
            sender, kLoopback, port, kChannel, 1, 0, 0,
            server::IssueRelayKey(secret, server::RelayRole::kPublish, kChannel, now_s, 3600),
            &OnSenderStatus, 0);
        // Every peer must be connected first, so frames sent before a viewer joined are not
        // counted as lost.
        const bool connected = WaitFor(
            [&] {
                return can_send == 1 && std::all_of(receivers.begin(), receivers.end(),
                                                    [](const auto &r) { return r->state == 1; });
            },
            10s);
        if (!connected) {
            state.SkipWithError("peers did not connect");
        } else {
            // One buffer serves all frames: only the first 8 bytes are restamped, and deltas and
            // audio send a prefix of it.
            std::vector<uint8_t> frame(6000, 0x5C);
            int sent = 0, video_n = 0;
            const auto start = Clock::now();
            const double cpu_start = relay.cpu_seconds();
            // Audio starts 10 ms after video so the two streams do not begin on the same instant.
            auto next_video = start, next_audio = start + 10ms;
            while (Clock::now() - start < kStream) {
                // The earlier deadline goes next; on a tie video wins.
                const bool video = next_video <= next_audio;
                std::this_thread::sleep_until(video ? next_video : next_audio);
                const int64_t t = NowNs();
                std::memcpy(frame.data(), &t, sizeof t);
                if (video) {
                    // video_n 0, 30, 60… are key frames, one every 2 s.
                    const bool key = video_n++ % kKeyEvery == 0;
                    client.SendData(sender, frame.data(), key ? 6000 : 300, 4, key ? 2 : 1);
                    // Advancing from the planned time, not from now, lets a late send be followed
                    // by an immediate catch-up instead of drifting.
                    next_video += kVideoGap;
                } else {
                    client.SendData(sender, frame.data(), 170, 5, 0);
                    next_audio += kAudioGap;
                }
                ++sent;
            }
            const double stream_s = std::chrono::duration<double>(Clock::now() - start).count();
            // CPU is read before the tail wait, so it covers only the streaming time.
            const double cpu_s = relay.cpu_seconds() - cpu_start;
            const size_t expected = size_t(sent) * size_t(viewers);
            const auto delivered = [&] {
                size_t n = 0;
                for (auto &r : receivers) {
                    std::lock_guard lock(r->mutex);
                    n += r->delays_ms.size();
                }
                return n;
            };
            // Frames still in flight get up to a second; the result is ignored because any
            // shortfall is reported as lost.
            WaitFor([&] { return delivered() >= expected; }, 1000ms);

            std::vector<double> all;
            for (auto &r : receivers) {
                std::lock_guard lock(r->mutex);
                all.insert(all.end(), r->delays_ms.begin(), r->delays_ms.end());
            }
            std::sort(all.begin(), all.end());
            const auto at = [&](double q) {
                // Index q·n clamped to the last: for 1,000 delays, q=0.99 takes index 990 and
                // q=0.5 index 500.
                return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * all.size()))];
            };
            state.counters["delay_median_ms"] = at(0.5);
            state.counters["delay_p99_ms"] = at(0.99);
            state.counters["delay_max_ms"] = all.empty() ? 0 : all.back();
            state.counters["expected"] = double(expected);
            state.counters["lost"] = double(expected) - double(all.size());
            state.counters["relay_cpu_pct"] = 100.0 * cpu_s / stream_s;
            // For example, 0.5 CPU seconds over 100,000 deliveries is 5 µs each.
            state.counters["relay_cpu_us_per_delivery"] = all.empty() ? 0 : cpu_s * 1e6 / double(all.size());
        }
        // Handles are freed each round, before client and relay leave scope.
        client.FreeDTSender(sender);
        for (void *h : handles) client.FreeDTReceiver(h);
    }
}
// The argument is the viewer count; real time is used because the run is paced by the wall clock,
// not by CPU work.
BENCHMARK(BM_RelayFanOut)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
