/* Sorvik: reliable request/response over UDP. The one declaration shared by the library and its users.
 *
 * Addresses are IPv4 in network byte order, ports in host byte order. A delivered packet record and its
 * payload are freed as soon as the callback (or the window's send) returns: copy what you keep. */
#ifndef ZV_TRANSPORT_SORVIK_H
#define ZV_TRANSPORT_SORVIK_H

#include <stddef.h>
#include <stdint.h>

#include "platform/ZvWindow.h"

#if defined(SORVIK_BUILD)
#define SORVIK_API __attribute__((visibility("default")))
#else
#define SORVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define SORVIK_HEADER_SIZE 17
#define SORVIK_MAX_DATAGRAM 2048
#define SORVIK_MAX_PAYLOAD (SORVIK_MAX_DATAGRAM - SORVIK_HEADER_SIZE)
#define SORVIK_REPLY_CACHE_SIZE 300

/* Delivery codes, also the wParam of the window message. */
#define SORVIK_RESPONSE 3
#define SORVIK_REQUEST 4
#define SORVIK_WINDOW_MESSAGE 4821

/* SendState on the wire. */
#define SORVIK_STATE_RELIABLE 0
#define SORVIK_STATE_RETRANSMIT 1
#define SORVIK_STATE_UNRELIABLE 2

/* The first 17 bytes are the datagram header as on the wire (on a little-endian host). */
#pragma pack(push, 1)
typedef struct UDPPacket {
    uint8_t Marker;
    uint32_t Sequence;
    uint32_t SenderId;
    uint8_t MsgType; /* 0..127 request or notice, 128..255 response (request type + 128) */
    uint8_t SendState;
    uint16_t TotalLength; /* 17 + payload length */
    uint32_t Reserved;
    uint32_t PeerAddr;
    uint16_t PeerPort;
    uint8_t *Payload;
    uint32_t UserValue;
    uint8_t Reliable;
    uint16_t TickCount;
    uint16_t RetriesLeft;
} UDPPacket;
#pragma pack(pop)

#ifdef __cplusplus
#define SORVIK_STATIC_ASSERT static_assert
#else
#define SORVIK_STATIC_ASSERT _Static_assert
#endif
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, Sequence) == 1, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, SenderId) == 5, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, MsgType) == 9, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, SendState) == 10, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, TotalLength) == 11, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, Reserved) == 13, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, PeerAddr) == 17, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, PeerPort) == 21, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, Payload) == 23, "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, UserValue) == 23 + sizeof(void *), "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, Reliable) == 27 + sizeof(void *), "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, TickCount) == 28 + sizeof(void *), "UDPPacket layout");
SORVIK_STATIC_ASSERT(offsetof(UDPPacket, RetriesLeft) == 30 + sizeof(void *), "UDPPacket layout");
SORVIK_STATIC_ASSERT(sizeof(UDPPacket) == 32 + sizeof(void *), "UDPPacket layout");
#undef SORVIK_STATIC_ASSERT

/* code is SORVIK_RESPONSE (answer to one of our reliable requests; UserValue is the request's) or
 * SORVIK_REQUEST (request or notice from a peer). Runs on one of the instance's two delivery threads. */
typedef void (*SorvikCallback)(void *instance, int32_t code, void *context, const UDPPacket *packet);

SORVIK_API void *CreateUPDMessage(void);
/* Closes and destroys. Safe from any thread, including from inside a delivery. */
SORVIK_API void FreeUPDMessage(void *instance);
/* Ends the instance's threads (all but the calling one when called from a delivery) and its socket.
 * A closed instance cannot be initialised again. */
SORVIK_API void CloseUPDMessage(void *instance);
SORVIK_API int32_t Initialize(void *instance, SorvikCallback callback, void *context, uint16_t port);
SORVIK_API int32_t InitializeIP(void *instance, SorvikCallback callback, void *context, uint32_t addr,
                                uint16_t port);
/* Deliveries arrive as window->send(window, 4821, code, (intptr_t)packet). */
SORVIK_API int32_t InitializeWnd(void *instance, ZvWindow *window, uint16_t port);
SORVIK_API int32_t SendTo(void *instance, uint32_t addr, uint16_t port, uint8_t type, const void *payload,
                          uint16_t length, uint16_t retransmits, uint32_t user_value, uint32_t sender_id,
                          uint32_t sequence, uint8_t reliable);
SORVIK_API uint16_t GetPort(void *instance);

#ifdef __cplusplus
}
#endif

#endif
