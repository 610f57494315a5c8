// The media relay component's exports (libNembra.so): a sender publishes frames to a relay channel,
// receivers get them back whole, in order, once per frame. Addresses are IPv4 in network order,
// ports in host order. A negative status is an error; results come back through the last argument.
// Callbacks come on the component's own threads, never after the Disconnect or Free call returns.
#pragma once

#include <stdint.h>

#if defined(ZV_COMPONENT_BUILD)
#define ZV_NEMBRA_API __attribute__((visibility("default")))
#else
#define ZV_NEMBRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Statuses.
#define NEMBRA_OK 0
#define NEMBRA_DROPPED 1 /* SendData: not connected (yet), or the queue is full */
#define NEMBRA_BAD_ARGUMENT (-1)
#define NEMBRA_NO_RESOURCES (-2) /* no socket or thread */
#define NEMBRA_UNREACHABLE (-3)  /* GetRTT: the relay did not answer */

// Sender status: non-zero allows sending.
#define NEMBRA_SENDER_CLOSED 0
#define NEMBRA_SENDER_READY 1
// Receiver states (the window keeps the last non-zero one).
#define NEMBRA_RECV_CONNECTED 1
#define NEMBRA_RECV_REFUSED 2 /* wrong key; no retry */
#define NEMBRA_RECV_LOST 3    /* the relay went silent; reconnecting */

typedef int32_t (*NembraSenderStatus)(int32_t reserved, uint8_t state, void *owner);
typedef int32_t (*NembraRecvState)(int32_t reserved, uint8_t state, int32_t reserved2, int32_t reserved3,
                                   void *owner);
// value: the publisher's time stamp of the frame, ms since its SenderConnect. sequence: per stream
// (audio, video), one apart between consecutive frames.
typedef int32_t (*NembraRecvData)(int32_t reserved, const uint8_t *data, int32_t length, void *owner,
                                  uint8_t kind, uint8_t format, uint32_t value, uint32_t sequence);

ZV_NEMBRA_API int32_t CreateDTSender(void *owner, void **sender);
// rtt_ms: a round-trip estimate (GetRTT) that paces the handshake. network: which of the room's
// relay addresses the caller picked; only informative here.
ZV_NEMBRA_API int32_t SenderConnect(void *sender, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                    int32_t rtt_ms, int32_t reserved1, int32_t reserved2, uint32_t key,
                                    NembraSenderStatus status, uint8_t network);
// Copies data before returning. kind: 0 audio, 1 video delta frame, 2 video key frame.
ZV_NEMBRA_API int32_t SendData(void *sender, const void *data, int32_t length, uint8_t format, uint8_t kind);
ZV_NEMBRA_API int32_t SenderDisconnect(void *sender);
ZV_NEMBRA_API int32_t FreeDTSender(void *sender);

ZV_NEMBRA_API int32_t CreateDTReceiver(void *owner, void **receiver);
ZV_NEMBRA_API int32_t RecvConnect(void *receiver, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                  int32_t rtt_ms, uint32_t key, NembraRecvState state, NembraRecvData data,
                                  uint8_t network);
ZV_NEMBRA_API int32_t DisableAVTrans(void *receiver, uint8_t audio_wanted, uint8_t video_wanted);
ZV_NEMBRA_API int32_t RecvDisconnect(void *receiver);
ZV_NEMBRA_API int32_t FreeDTReceiver(void *receiver);

// Measured round trip in ms (at least 1), cached for a few seconds; waits at most ~0.6 s.
ZV_NEMBRA_API int32_t GetRTT(uint32_t relay_addr, uint16_t relay_port, int32_t *rtt_ms);
// Remembers a relay: the next measurement probes every remembered relay at once.
ZV_NEMBRA_API int32_t AddTranser(uint32_t relay_addr, uint16_t relay_port);

#ifdef __cplusplus
}
#endif
