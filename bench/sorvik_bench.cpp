// Request/response round trips over loopback, 1 and 64 in flight:
//   udp    - two plain sockets, blocking receive, echo (the floor)
//   enet   - ENet reliable packets, one channel, echoed by a service thread
//   sorvik - two library instances; the server answers inside its callback, the client sends the next
//            request from inside its response callback
// Prints round trips per second, median and 99th percentile round-trip time, the context switches of
// the whole process per round trip (wake-ups: the figure that load on the machine moves least), then
// the ratios, and the CPU an idle instance uses.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/Sorvik.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each request is this many bytes in all three transports; only its first four bytes carry the
// request index, the rest stay zero.
constexpr size_t kPayload = 32;
// Already in network byte order, so it goes straight into sin_addr.s_addr and into SendTo.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// One request in flight waits a full round trip per answer, so it gets a tenth of the round trips:
// 20000 against 200000 with 64 in flight.
size_t RoundTrips(int in_flight) { return in_flight == 1 ? 20000 : 200000; }

// One repetition's figures; for the idle benchmark median_us carries CPU milliseconds per second
// instead of a latency.
struct Result {
    double per_second = 0, median_us = 0, p99_us = 0, switches = 0;
};

// Adds voluntary and involuntary switches of the whole process, so echo threads and library
// threads are counted too.
long ContextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}
// Every repetition of every run; the summary takes the median of each figure.
std::map<std::string, std::vector<Result>> g_results;

// Takes its argument by value because it sorts it. For an even count it returns the upper middle
// element: with two values, index 1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A key that never ran yields nothing, so filtered-out benchmarks drop out of the summary; each
// figure gets its own median, so one row may mix repetitions.
std::optional<Result> Summary(const std::string &key) {
    auto it = g_results.find(key);
    if (it == g_results.end()) return std::nullopt;
    std::vector<double> rate, median, p99, switches;
    for (const Result &r : it->second) {
        rate.push_back(r.per_second);
        median.push_back(r.median_us);
        p99.push_back(r.p99_us);
        switches.push_back(r.switches);
    }
    return Result{Median(rate), Median(median), Median(p99), Median(switches)};
}

// Collects one run: request i leaves at sent[i], its answer is back at done[i].
struct Run {
    // Both vectors are sized up front and indexed by request number, so answers may arrive in any
    // order.
    explicit Run(size_t n) : sent(n), rtt_us(n) {}
    std::vector<Clock::time_point> sent;
    std::vector<double> rtt_us;
    Clock::time_point start, end;
    long switches_at_start = 0;

    void Begin() {
        switches_at_start = ContextSwitches();
        start = Clock::now();
    }

    // The index must already have its send time in sent; the result is the time since then, in
    // microseconds.
    void Answered(size_t i) {
        rtt_us[i] = std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count();
    }

    // A run with missing answers is reported as an error instead of summarised, because unanswered
    // slots still hold a round-trip time of zero.
    void Report(benchmark::State &state, const std::string &name, size_t completed) {
        if (completed < rtt_us.size()) {
            state.SkipWithError(("only " + std::to_string(completed) + " round trips completed").c_str());
            return;
        }
        // After sorting, 20000 round trips put the median at element 10000 and the 99th percentile
        // at element 19800.
        std::sort(rtt_us.begin(), rtt_us.end());
        Result r;
        // Throughput uses wall time between Begin and end, not the sum of round trips, so
        // overlapping requests raise it.
        r.per_second = double(rtt_us.size()) / std::chrono::duration<double>(end - start).count();
        r.median_us = rtt_us[rtt_us.size() / 2];
        r.p99_us = rtt_us[rtt_us.size() * 99 / 100];
        r.switches = double(ContextSwitches() - switches_at_start) / double(rtt_us.size());
        state.counters["switches_per_rt"] = r.switches;
        state.counters["rt_per_s"] = r.per_second;
        state.counters["median_us"] = r.median_us;
        state.counters["p99_us"] = r.p99_us;
        // Keyed as name and in-flight count, such as "udp/64", the form PrintSummary looks up.
        g_results[name + "/" + std::to_string(state.range(0))].push_back(r);
    }
};

// Binding to loopback port 0 lets the kernel pick a free port, which getsockname then reads back.
int UdpSocket(uint16_t *port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    // The two-second receive timeout lets the echo thread and the client loop give up on a lost
    // datagram instead of blocking forever.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

void SendUdp(int fd, uint16_t port, const void *data, size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kLoopback;
    to.sin_port = htons(port);
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

void BM_UdpPingPong(benchmark::State &state) {
    const int in_flight = int(state.range(0));
    const size_t n = RoundTrips(in_flight);
    uint16_t server_port, client_port;
    int server = UdpSocket(&server_port), client = UdpSocket(&client_port);
    // Sends every datagram back to the client's port unchanged, index bytes included.
    std::thread echo([&] {
        uint8_t buffer[2048];
        for (;;) {
            ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got <= 0) return;  // shut down, or nothing for 2 s
            SendUdp(server, client_port, buffer, size_t(got));
        }
    });

    for (auto _ : state) {
        Run run(n);
        uint8_t message[kPayload] = {};
        size_t next = 0, completed = 0;
        // One buffer is reused: the index goes into its first four bytes and the send time is
        // recorded before the datagram leaves.
        auto send_next = [&] {
            uint32_t i = uint32_t(next++);
            std::memcpy(message, &i, sizeof i);
            run.sent[i] = Clock::now();
            SendUdp(client, server_port, message, sizeof message);
        };
        run.Begin();
        // Primes the window; afterwards each answer sends exactly one new request until n have
        // gone, keeping in_flight requests outstanding.
        for (int i = 0; i < in_flight; ++i) send_next();
        uint8_t buffer[2048];
        while (completed < n) {
            // A timeout or a datagram too short for an index ends the run early; Report then marks
            // it incomplete.
            if (::recv(client, buffer, sizeof buffer, 0) < ssize_t(sizeof(uint32_t))) break;
            uint32_t i;
            std::memcpy(&i, buffer, sizeof i);
            run.Answered(i);
            ++completed;
            if (next < n) send_next();
        }
        run.end = Clock::now();
        run.Report(state, "udp", completed);
    }
    ::shutdown(server, SHUT_RDWR);
    echo.join();
    ::close(server);
    ::close(client);
}

void BM_EnetPingPong(benchmark::State &state) {
    const int in_flight = int(state.range(0));
    const size_t n = RoundTrips(in_flight);
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    ENetHost *server = nullptr;
    // Tries ports 47100 to 47199 until a host is created. The loop increments once more after
    // success, so binding 47100 leaves 47101, which the decrement turns back into 47100.
    for (address.port = 47100; !server && address.port < 47200; ++address.port)
        server = enet_host_create(&address, 1, 1, 0, 0);
    --address.port;
    ENetHost *client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!server || !client) {
        state.SkipWithError("ENet host");
        return;
    }
    std::atomic<bool> stop{false};
    // A 50 ms service timeout lets the echo thread see the stop flag; each received packet is
    // copied into a new reliable packet and flushed at once.
    std::thread echo([&] {
        ENetEvent event;
        while (!stop) {
            if (enet_host_service(server, &event, 50) <= 0) continue;
            if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
            ENetPacket *reply =
                enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
            enet_peer_send(event.peer, 0, reply);
            enet_packet_destroy(event.packet);
            enet_host_flush(server);
        }
    });
    ENetPeer *peer = enet_host_connect(client, &address, 1, 0);
    ENetEvent event;
    bool connected = false;
    // Services the client until the connect event arrives or three seconds pass; other events are
    // discarded.
    for (auto deadline = Clock::now() + 3s; !connected && Clock::now() < deadline;)
        connected = enet_host_service(client, &event, 100) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;

    for (auto _ : state) {
        if (!connected) {
            state.SkipWithError("ENet connect");
            break;
        }
        Run run(n);
        uint8_t message[kPayload] = {};
        size_t next = 0, completed = 0;
        auto send_next = [&] {
            uint32_t i = uint32_t(next++);
            std::memcpy(message, &i, sizeof i);
            run.sent[i] = Clock::now();
            enet_peer_send(peer, 0, enet_packet_create(message, sizeof message, ENET_PACKET_FLAG_RELIABLE));
        };
        run.Begin();
        for (int i = 0; i < in_flight; ++i) send_next();
        // Flushing after the first batch and after each later send puts packets on the wire
        // without waiting for the next service call.
        enet_host_flush(client);
        // A stalled run ends after 60 seconds and Report marks it incomplete.
        auto deadline = Clock::now() + 60s;
        while (completed < n && Clock::now() < deadline) {
            if (enet_host_service(client, &event, 100) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            uint32_t i;
            std::memcpy(&i, event.packet->data, sizeof i);
            enet_packet_destroy(event.packet);
            run.Answered(i);
            ++completed;
            if (next < n) {
                send_next();
                enet_host_flush(client);
            }
        }
        run.end = Clock::now();
        run.Report(state, "enet", completed);
    }
    // Disconnects without waiting for acknowledgement, then joins the echo thread before
    // destroying the hosts it services.
    enet_peer_disconnect_now(peer, 0);
    stop = true;
    echo.join();
    enet_host_destroy(client);
    enet_host_destroy(server);
}

// Shared by the benchmark thread and the library's callback thread, which is why next and
// completed are atomic.
struct SorvikClient {
    Run *run = nullptr;
    size_t n = 0;
    uint16_t server_port = 0;
    std::atomic<size_t> next{0}, completed{0};
    std::mutex mutex;
    std::condition_variable done;

    // The atomic increment gives each request a unique index even when the benchmark thread and a
    // callback call this together; indices at or past n are dropped, so callbacks after the last
    // request send nothing.
    void SendNext(void *instance) {
        size_t i = next++;
        if (i >= n) return;
        uint8_t message[kPayload] = {};
        run->sent[i] = Clock::now();
        // The request index travels in the argument that OnResponse later reads back as
        // packet->UserValue.
        SendTo(instance, kLoopback, server_port, 7, message, sizeof message, 3, uint32_t(i), 0, 0, 1);
    }

    // Sending from inside the callback lets the next request leave as soon as an answer arrives.
    static void OnResponse(void *instance, int32_t code, void *context, const UDPPacket *packet) {
        auto *self = static_cast<SorvikClient *>(context);
        self->run->Answered(packet->UserValue);
        // Notifying under the mutex means the waiter either sees completed equal to n in its
        // predicate or is already waiting when the notification comes.
        if (++self->completed == self->n) {
            std::lock_guard lock(self->mutex);
            self->done.notify_all();
        }
        self->SendNext(instance);
    }
};

// Echoes the payload to the sender's address and port, passing the request's Sequence back in the
// reply.
void AnswerRequest(void *instance, int32_t code, void *context, const UDPPacket *packet) {
    SendTo(instance, packet->PeerAddr, packet->PeerPort, uint8_t(packet->MsgType + 128), packet->Payload,
           uint16_t(packet->TotalLength - SORVIK_HEADER_SIZE), 0, 0, 0, packet->Sequence, 0);
}

void BM_SorvikRequestResponse(benchmark::State &state) {
    const int in_flight = int(state.range(0));
    SorvikClient client;
    client.n = RoundTrips(in_flight);
    void *server = CreateUPDMessage();
    void *instance = CreateUPDMessage();
    Initialize(server, &AnswerRequest, nullptr, 0);
    // The client's context is the SorvikClient, whose callback records each answer and sends the
    // next request.
    Initialize(instance, &SorvikClient::OnResponse, &client, 0);
    client.server_port = GetPort(server);

    for (auto _ : state) {
        Run run(client.n);
        client.run = &run;
        // Counters are reset before Begin so every repetition numbers its requests from zero.
        client.next = 0;
        client.completed = 0;
        run.Begin();
        for (int i = 0; i < in_flight; ++i) client.SendNext(instance);
        {
            std::unique_lock lock(client.mutex);
            // The predicate covers spurious wake-ups and a notification that came before the wait
            // began; after 60 seconds an incomplete run goes to Report.
            client.done.wait_for(lock, 60s, [&] { return client.completed == client.n; });
        }
        run.end = Clock::now();
        size_t completed = client.completed;
        FreeUPDMessage(instance);  // no callback may touch run after this
        instance = nullptr;
        run.Report(state, "sorvik", completed);
    }
    FreeUPDMessage(instance);
    FreeUPDMessage(server);
}

// CPU used by instances that sit idle (after traffic), in ms per second of wall time.
void BM_SorvikIdle(benchmark::State &state) {
    // The two instances first exchange 100 requests, then 200 ms pass so the measurement sees only
    // idle behaviour.
    void *a = CreateUPDMessage(), *b = CreateUPDMessage();
    Initialize(a, &AnswerRequest, nullptr, 0);
    Initialize(
        b, [](void *, int32_t, void *, const UDPPacket *) {}, nullptr, 0);
    uint8_t message[kPayload] = {};
    for (int i = 0; i < 100; ++i) SendTo(b, kLoopback, GetPort(a), 7, message, sizeof message, 3, 0, 0, 0, 1);
    std::this_thread::sleep_for(200ms);
    for (auto _ : state) {
        // CPU time of the whole process in milliseconds, covering every thread, the libraries'
        // included.
        auto cpu = [] {
            timespec t;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
        };
        double before = cpu();
        std::this_thread::sleep_for(2s);
        // Dividing by the two seconds slept gives milliseconds of CPU per second of wall time.
        state.counters["cpu_ms_per_s"] = (cpu() - before) / 2;
        g_results["idle"].push_back({0, (cpu() - before) / 2, 0});
    }
    FreeUPDMessage(a);
    FreeUPDMessage(b);
}

// One iteration per run, since each already performs thousands of round trips; real time, because
// the work is spread over several threads.
BENCHMARK(BM_UdpPingPong)->Arg(1)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnetPingPong)->Arg(1)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SorvikRequestResponse)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SorvikIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the table of medians, then each Sorvik figure divided by the UDP or ENet one: a latency
// ratio above 1 means Sorvik is slower, a throughput ratio above 1 that it is faster.
void PrintSummary() {
    // The repetition count shown is that of the first key in the map.
    std::printf("\nmedian over %zu repetition(s)\n",
                g_results.empty() ? 0 : g_results.begin()->second.size());
    std::printf("%-10s %9s %14s %11s %11s %12s\n", "", "in flight", "round trips/s", "median us", "p99 us",
                "switches/rt");
    for (const char *name : {"udp", "enet", "sorvik"})
        for (int in_flight : {1, 64})
            if (auto r = Summary(std::string(name) + "/" + std::to_string(in_flight)))
                std::printf("%-10s %9d %14.0f %11.1f %11.1f %12.2f\n", name, in_flight, r->per_second,
                            r->median_us, r->p99_us, r->switches);
    std::printf("\n");
    for (int in_flight : {1, 64})
        for (const char *base : {"udp", "enet"}) {
            auto s = Summary("sorvik/" + std::to_string(in_flight));
            auto b = Summary(std::string(base) + "/" + std::to_string(in_flight));
            if (!s || !b) continue;
            std::printf("sorvik/%-4s %2d in flight: median x%.2f, p99 x%.2f, round trips/s x%.2f\n", base,
                        in_flight, s->median_us / b->median_us, s->p99_us / b->p99_us,
                        s->per_second / b->per_second);
        }
    // The idle figure is read from median_us, where BM_SorvikIdle stored it.
    if (auto idle = Summary("idle"))
        std::printf("two idle instances: %.3f ms CPU per second\n", idle->median_us);
}

}  // namespace

int main(int argc, char **argv) {
    // ENet must be initialised before any host is created; it is deinitialised only after the
    // summary.
    if (enet_initialize() != 0) return 1;
    // Loopback timings on a small VM swing with where the scheduler puts the threads: by default every
    // benchmark runs three times, interleaved, and the summary reports medians. Flags given override.
    std::vector<char *> args{argv[0]};
    // Writable arrays because benchmark::Initialize takes char** and may rearrange the arguments.
    char repetitions[] = "--benchmark_repetitions=3";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Any argument left after Initialize is one the library did not recognise; exiting avoids a
    // run with a mistyped flag.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    enet_deinitialize();
    return 0;
}
