// The media codecs as publishing and receiving use them, through the same bindings:
//   video: 240x180 and 320x240 moving pattern at 64000 bit/s and 25 frames/s: median encode and
//          decode ms per frame, PSNR of the decoded picture, bytes per frame;
//   audio code 5: CPU ms per second of audio to encode and to decode, and the delay from a PCM
//          chunk in to its compressed bytes out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "client/media/AVCode.h"
#include "platform/DynLib.h"
#include "tests/components/acm_session.h"
#include "tests/components/media_signals.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional milliseconds, so encode times under one
// millisecond keep their fraction.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's samples in their order. For an even
// count it picks the upper middle (4 values give index 2), and an empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Only the calling thread's CPU time is counted, so waiting does not enter the audio figures. For
// example, 2 s and 500000000 ns give 2500 ms.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One iteration is one frame; 250 frames are 10 s of video at 25 frames/s.
void BM_Video(benchmark::State &state) {
    // The size comes from each Args pair, at 3 bytes per pixel: 240x180 needs 129600 bytes.
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int bytes = width * height * 3;
    // All 250 pictures are made before timing starts, so drawing the pattern never counts as codec
    // time.
    const int frames = static_cast<int>(state.max_iterations);
    std::vector<std::vector<uint8_t>> pictures(static_cast<size_t>(frames), std::vector<uint8_t>(bytes));
    for (int t = 0; t < frames; ++t) testing::MovingPattern(t, width, height, pictures[t].data());

    // The library path is set before the codec objects are built, because their Created() is
    // checked right after.
    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
    TVEnCode encoder;
    TVDeCode decoder;
    if (!encoder.Created() || !decoder.Created() || !encoder.InitVEncoder(width, height, 64000, 25)) {
        state.SkipWithError("codec library missing");
        return;
    }
    decoder.InitVDecoder();
    // The encoder is told this same capacity, so its output cannot exceed the buffer it writes
    // into.
    std::vector<uint8_t> encoded(kCodecBufferBytes), decoded(kCodecBufferBytes);
    std::vector<double> enc_ms, dec_ms, total_ms, psnr;
    double encoded_bytes = 0;
    int keys = 0, t = 0;
    // Each frame is encoded and then decoded at once, so the decoder sees frames in the order they
    // were encoded.
    for (auto _ : state) {
        const auto &picture = pictures[t++];
        int32_t key = 0, decoded_key = 0;
        const auto a = Clock::now();
        const int32_t n = encoder.VEncode(picture.data(), bytes, kCodecBufferBytes, encoded.data(), key);
        const auto b = Clock::now();
        const int32_t m = decoder.VDecode(encoded.data(), n, decoded.data(), decoded_key);
        const auto c = Clock::now();
        // With UseManualTime, the reported time is encode plus decode only; PSNR and bookkeeping
        // stay outside it.
        state.SetIterationTime(std::chrono::duration<double>(c - a).count());
        // The decoder must return a whole RGB picture, or PSNR would compare buffers of different
        // sizes. The break keeps the samples taken so far.
        if (n <= 0 || m != bytes) {
            state.SkipWithError("frame lost");
            break;
        }
        enc_ms.push_back(Ms(b - a));
        dec_ms.push_back(Ms(c - b));
        total_ms.push_back(Ms(c - a));
        psnr.push_back(testing::Psnr(decoded.data(), picture.data(), static_cast<size_t>(bytes)));
        encoded_bytes += n;
        keys += key;
    }
    // Nothing was measured (setup failed or the first frame was lost), so no counters are set.
    if (psnr.empty()) return;
    const double count = static_cast<double>(psnr.size());
    double psnr_sum = 0;
    for (double p : psnr) psnr_sum += p;
    state.counters["enc_ms_med"] = Median(enc_ms);
    state.counters["dec_ms_med"] = Median(dec_ms);
    state.counters["enc+dec_ms_med"] = Median(total_ms);
    state.counters["psnr_db"] = psnr_sum / count;
    state.counters["psnr_min_db"] = *std::min_element(psnr.begin(), psnr.end());
    state.counters["bytes_per_frame"] = encoded_bytes / count;
    // Mean bytes per frame × 25 frames/s × 8 bits / 1000. For example, 320 bytes per frame gives
    // 64 kbit/s, the rate the encoder was given.
    state.counters["kbit_per_s"] = encoded_bytes / count * 25 * 8 / 1000;
    state.counters["key_frames"] = keys;
}
BENCHMARK(BM_Video)
    ->Args({240, 180})
    ->Args({320, 240})
    ->Iterations(250)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Audio code 5: 11025 Hz stereo PCM in 3072-byte chunks, as the capture delivers it.
constexpr int kCode = 5, kRate = 11025, kChannels = 2, kChunkBytes = 3072, kSeconds = 10;
// 3072 bytes / (2 bytes × 2 channels) = 768 frames per chunk.
constexpr int kChunkFrames = kChunkBytes / (2 * kChannels);

// DriverProc is looked up only if the library was acquired. Otherwise proc stays null and each
// audio benchmark skips. The PCM and compressed formats for code 5 are filled either way.
struct Driver {
    Driver() : library(ZV_QUORRA_PATH) {
        if (library.Acquire()) proc = reinterpret_cast<DriverProcFn>(library.Symbol("DriverProc"));
        AudioFormatsForCode(kCode, pcm, compressed);
    }
    LibraryLoader library;
    DriverProcFn proc = nullptr;
    WaveFormat68 pcm{}, compressed{};
};

using Frames = std::vector<std::vector<uint8_t>>;

// Each call opens a fresh session, so encoder state never carries over between passes. Only whole
// 3072-byte chunks are fed: 7000 bytes give two chunks and the last 856 bytes are dropped. A chunk
// whose Convert fails adds no frame. cpu_ms covers the convert loop only, not Open.
Frames EncodeAll(Driver &d, const std::vector<int16_t> &pcm, double *cpu_ms = nullptr) {
    testing::AcmSession session(d.proc);
    session.Open(d.pcm, d.compressed);
    Frames frames;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
    const double start = ThreadCpuMs();
    for (size_t at = 0; at + kChunkBytes <= pcm.size() * 2; at += kChunkBytes)
        if (session.Convert(bytes + at, kChunkBytes))
            frames.emplace_back(session.Output(), session.Output() + session.OutputLength());
    if (cpu_ms) *cpu_ms = ThreadCpuMs() - start;
    return frames;
}

// bytes is reset on each pass, so it reports one pass, while largest spans all passes. CPU is
// averaged over passes, then divided by the 10 s of audio.
void BM_AudioEncode(benchmark::State &state) {
    Driver d;
    if (!d.proc) return state.SkipWithError("driver library missing");
    const auto pcm = testing::Chord(kRate, kChannels, kSeconds * kRate);
    double cpu_ms = 0, total_cpu = 0, bytes = 0;
    size_t largest = 0;
    for (auto _ : state) {
        const Frames frames = EncodeAll(d, pcm, &cpu_ms);
        total_cpu += cpu_ms;
        bytes = 0;
        for (const auto &f : frames)
            bytes += static_cast<double>(f.size()), largest = std::max(largest, f.size());
    }
    state.counters["cpu_ms_per_audio_s"] = total_cpu / static_cast<double>(state.iterations()) / kSeconds;
    state.counters["bytes_per_s"] = bytes / kSeconds;
    state.counters["largest_frame_bytes"] = static_cast<double>(largest);
}
BENCHMARK(BM_AudioEncode)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AudioDecode(benchmark::State &state) {
    Driver d;
    if (!d.proc) return state.SkipWithError("driver library missing");
    // Encoding happens once, outside the loop. Each pass then decodes the same frames in a new
    // session, so every pass starts from a fresh decoder.
    const Frames frames = EncodeAll(d, testing::Chord(kRate, kChannels, kSeconds * kRate));
    double total_cpu = 0;
    for (auto _ : state) {
        testing::AcmSession session(d.proc);
        session.Open(d.compressed, d.pcm);
        const double start = ThreadCpuMs();
        for (const auto &f : frames) session.Convert(f.data(), f.size());
        total_cpu += ThreadCpuMs() - start;
    }
    state.counters["cpu_ms_per_audio_s"] = total_cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_AudioDecode)->Iterations(5)->Unit(benchmark::kMillisecond);

// A click at the end of one chunk: how many chunk periods pass before the compressed bytes that
// carry it come out (decoded at once to find it). Also checks that no header packet is sent.
void BM_AudioDelay(benchmark::State &state) {
    Driver d;
    if (!d.proc) return state.SkipWithError("driver library missing");
    // Twenty silent chunks come before the click. The loop allows 40 more chunks and stops as soon
    // as the click is found.
    constexpr int kClickChunk = 20;
    std::vector<int16_t> chunk(kChunkFrames * kChannels);
    int delay_chunks = -1, header_packets = 0;
    for (auto _ : state) {
        testing::AcmSession encoder(d.proc), decoder(d.proc);
        encoder.Open(d.pcm, d.compressed);
        decoder.Open(d.compressed, d.pcm);
        delay_chunks = -1;
        for (int i = 0; i < kClickChunk + 40 && delay_chunks < 0; ++i) {
            // The chunk is cleared on every pass. At chunk 20 only its last 8 frames, on both
            // channels, are set to 24000.
            std::fill(chunk.begin(), chunk.end(), 0);
            if (i == kClickChunk)
                for (int k = 1; k <= 8; ++k)
                    for (int c = 0; c < kChannels; ++c) chunk[(kChunkFrames - k) * kChannels + c] = 24000;
            if (!encoder.Convert(chunk.data(), kChunkBytes)) continue;
            const uint8_t *f = encoder.Output();
            // The output is walked as packets, each a 2-byte little-endian length and then its
            // payload. Bit 0 of the payload's first byte counts as a header. For example, length
            // bytes 0x10 0x00 put the next packet 18 bytes on.
            for (uint32_t at = 0; at + 2 < encoder.OutputLength(); at += 2 + (f[at] | f[at + 1] << 8))
                header_packets += f[at + 2] & 1;
            if (!decoder.Convert(f, encoder.OutputLength())) continue;
            const auto *pcm = reinterpret_cast<const int16_t *>(decoder.Output());
            // Any decoded sample beyond ±4000 marks the click. The delay is the chunk index minus
            // 20, so 0 means the click came out with its own chunk.
            for (uint32_t s = 0; s < decoder.OutputLength() / 2; ++s)
                if (pcm[s] > 4000 || pcm[s] < -4000) delay_chunks = i - kClickChunk;
        }
    }
    // 1000 × 768 / 11025 ≈ 69.66 ms per chunk. An unfound click leaves delay_chunks at -1, which
    // makes delay_ms negative.
    const double chunk_ms = 1000.0 * kChunkFrames / kRate;
    state.counters["chunk_ms"] = chunk_ms;
    state.counters["delay_chunks"] = delay_chunks;
    state.counters["delay_ms"] = delay_chunks * chunk_ms;
    state.counters["header_packets_sent"] = header_packets;
}
BENCHMARK(BM_AudioDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
