// The eight exports: flat C functions around CUDPMessage. A null instance does nothing and yields 0.
#include <new>

#include "transport/Sorvik.h"
#include "transport/UdpMessage.h"

using sorvik::CUDPMessage;

namespace {
// Valid only for pointers that CreateUPDMessage returned; static_cast from void* does no checking.
CUDPMessage *Instance(void *instance) { return static_cast<CUDPMessage *>(instance); }
}  // namespace

extern "C" {

// The nothrow form returns null when allocation fails, so no exception crosses the C boundary.
SORVIK_API void *CreateUPDMessage(void) { return static_cast<void *>(new (std::nothrow) CUDPMessage); }

SORVIK_API void FreeUPDMessage(void *instance) {
    // Free, not delete: called from a delivery thread, it hands the destruction to a detached
    // thread.
    if (instance) CUDPMessage::Free(Instance(instance));
}

SORVIK_API void CloseUPDMessage(void *instance) {
    if (instance) Instance(instance)->Close();
}

SORVIK_API int32_t Initialize(void *instance, SorvikCallback callback, void *context, uint16_t port) {
    // Returns 0 if the instance is already running or closed, or if binding fails; returns 1 once
    // its threads run.
    return instance ? Instance(instance)->Initialize(callback, context, 0 /* any address */, port) : 0;
}

SORVIK_API int32_t InitializeIP(void *instance, SorvikCallback callback, void *context, uint32_t addr,
                                uint16_t port) {
    return instance ? Instance(instance)->Initialize(callback, context, addr, port) : 0;
}

SORVIK_API int32_t InitializeWnd(void *instance, ZvWindow *window, uint16_t port) {
    return instance ? Instance(instance)->InitializeWnd(window, port) : 0;
}

SORVIK_API int32_t SendTo(void *instance, uint32_t addr, uint16_t port, uint8_t type, const void *payload,
                          uint16_t length, uint16_t retransmits, uint32_t user_value, uint32_t sender_id,
                          uint32_t sequence, uint8_t reliable) {
    if (!instance) return 0;
    // Yields 0 before initialisation and for an empty, null or oversized payload. A zero sequence
    // or sender_id is replaced by the instance's counter or adapter id.
    return Instance(instance)->SendTo(addr, port, type, payload, length, retransmits, user_value, sender_id,
                                      sequence, reliable);
}

SORVIK_API uint16_t GetPort(void *instance) { return instance ? Instance(instance)->GetPort() : 0; }

}  // extern "C"
