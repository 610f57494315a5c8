// A media relay component that relays nothing: it records what is sent and lets the test deliver
// frames to the last receiver connected and report states to the last sender.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "components/Nembra.h"

namespace {

struct Sent {
    int32_t length;
    uint8_t format, kind;
};

std::mutex g_mutex;
std::vector<Sent> g_sent;
int g_handles[8];
NembraSenderStatus g_status = nullptr;
void *g_sender_owner = nullptr;
NembraRecvData g_data = nullptr;
void *g_receiver_owner = nullptr;
uint8_t g_audio_wanted = 1, g_video_wanted = 1;
uint32_t g_sender_key = 0, g_receiver_key = 0;  // what the last connections were given
int g_sender_connects = 0, g_receiver_connects = 0;
int32_t g_sender_rtt = -1, g_receiver_rtt = -1;

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t CreateDTSender(void *owner, void **sender) {
    g_sender_owner = owner;
    *sender = &g_handles[0];
    return 0;
}
__attribute__((visibility("default"))) int32_t SenderConnect(void *, uint32_t, uint16_t, uint32_t,
                                                             int32_t rtt, int32_t, int32_t, uint32_t key,
                                                             NembraSenderStatus status, uint8_t) {
    g_status = status;
    g_sender_key = key;
    g_sender_rtt = rtt;
    ++g_sender_connects;
    return 0;
}
__attribute__((visibility("default"))) int32_t SendData(void *, const void *, int32_t length, uint8_t format,
                                                        uint8_t kind) {
    std::lock_guard lock(g_mutex);
    g_sent.push_back({length, format, kind});
    return 0;
}
__attribute__((visibility("default"))) int32_t SenderDisconnect(void *) { return 0; }
__attribute__((visibility("default"))) int32_t FreeDTSender(void *) { return 0; }
__attribute__((visibility("default"))) int32_t CreateDTReceiver(void *owner, void **receiver) {
    g_receiver_owner = owner;
    *receiver = &g_handles[1];
    return 0;
}
__attribute__((visibility("default"))) int32_t RecvConnect(void *, uint32_t, uint16_t, uint32_t, int32_t rtt,
                                                           uint32_t key, NembraRecvState, NembraRecvData data,
                                                           uint8_t) {
    g_data = data;
    g_receiver_key = key;
    g_receiver_rtt = rtt;
    ++g_receiver_connects;
    return 0;
}
__attribute__((visibility("default"))) int32_t DisableAVTrans(void *, uint8_t audio, uint8_t video) {
    g_audio_wanted = audio;
    g_video_wanted = video;
    return 0;
}
__attribute__((visibility("default"))) int32_t RecvDisconnect(void *) { return 0; }
__attribute__((visibility("default"))) int32_t FreeDTReceiver(void *) { return 0; }
__attribute__((visibility("default"))) int32_t GetRTT(uint32_t addr, uint16_t port, int32_t *rtt) {
    if (addr == 0 || port == 0) return -2;  // as the component refuses a relay it cannot measure
    *rtt = port % 1000 + 7;                 // a round trip the test can tell apart per relay
    return 0;
}
__attribute__((visibility("default"))) int32_t AddTranser(uint32_t, uint16_t) { return 0; }

// ---- for the test
__attribute__((visibility("default"))) int32_t FakeRelaySentCount(uint8_t kind) {
    std::lock_guard lock(g_mutex);
    int32_t n = 0;
    for (const auto &s : g_sent) n += s.kind == kind;
    return n;
}
__attribute__((visibility("default"))) int32_t FakeRelayLastFormat(uint8_t kind) {
    std::lock_guard lock(g_mutex);
    for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it)
        if (it->kind == kind) return it->format;
    return -1;
}
__attribute__((visibility("default"))) void FakeRelayReset() {
    std::lock_guard lock(g_mutex);
    g_sent.clear();
}
__attribute__((visibility("default"))) void FakeRelayStatus(uint8_t state) {
    if (g_status) g_status(0, state, g_sender_owner);
}
__attribute__((visibility("default"))) void FakeRelayDeliver(uint8_t kind, uint8_t format,
                                                             const uint8_t *data, int32_t length,
                                                             uint32_t sequence) {
    if (g_data) g_data(0, data, length, g_receiver_owner, kind, format, 0, sequence);
}
// The key of the last connection of the sender (role 0) or the receiver (1), and how many there were.
__attribute__((visibility("default"))) uint32_t FakeRelayKey(int32_t role) {
    return role == 0 ? g_sender_key : g_receiver_key;
}
__attribute__((visibility("default"))) int32_t FakeRelayConnects(int32_t role) {
    return role == 0 ? g_sender_connects : g_receiver_connects;
}
// The round trips the last sender and receiver were connected with (-1: none yet).
__attribute__((visibility("default"))) int32_t FakeRelaySenderRtt() { return g_sender_rtt; }
__attribute__((visibility("default"))) int32_t FakeRelayReceiverRtt() { return g_receiver_rtt; }
__attribute__((visibility("default"))) int32_t FakeRelayWanted() {
    return g_audio_wanted * 2 + g_video_wanted;
}
}
