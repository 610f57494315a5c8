/*
 * Wraps one instance of the transport library and routes what it delivers. TUDPMessage resolves
 * the library's exports by name and forwards each call to its instance. TTransCenter owns one
 * TUDPMessage, starts it with OnReceive as the callback, and Dispatch hands each datagram to the
 * handler of the slot its type belongs to. A per-slot count of running calls, together with a
 * condition variable, lets Unregister wait until no other thread is still inside the old handler.
 * GetTransCenter lazily creates the single process-wide center, and FreeTransCenter destroys it.
 */
#include "client/messaging/TransCenter.h"

#include <memory>

#include "platform/Paths.h"
#include "protocol/MessageTable.h"
#include "protocol/Wire.h"

namespace zv {
namespace {

std::mutex g_center_mutex;
std::unique_ptr<TTransCenter> g_center;

// Holds the slot whose handler this thread is running, if any. Unregister uses it to notice a
// handler removing itself.
thread_local const void *t_dispatching_slot = nullptr;

}  // namespace

// Every export is resolved before CreateUPDMessage makes the instance. The destructor releases the
// library only when AddRef returned a loader.
TUDPMessage::TUDPMessage() : lib_(TSorvikBase::AddRef()) {
    if (!lib_) return;
    send_to_ = decltype(send_to_)(*lib_, "SendTo");
    initialize_ = decltype(initialize_)(*lib_, "Initialize");
    close_ = decltype(close_)(*lib_, "CloseUPDMessage");
    free_ = decltype(free_)(*lib_, "FreeUPDMessage");
    get_port_ = decltype(get_port_)(*lib_, "GetPort");
    instance_ = Export<decltype(::CreateUPDMessage)>(*lib_, "CreateUPDMessage")();
}

TUDPMessage::~TUDPMessage() {
    Free();
    if (lib_) TSorvikBase::Release();
}

int32_t TUDPMessage::Initialize(SorvikCallback handler, void *context, uint16_t port) {
    if (!instance_) return 0;
    const int32_t r = initialize_(instance_, handler, context, port);
    // The port the instance is bound to is cached here for LocalPort.
    GetPort();
    return r;
}

void TUDPMessage::Close() {
    if (instance_) close_(instance_);
}

void TUDPMessage::Free() {
    if (!instance_) return;
    free_(instance_);
    instance_ = nullptr;
}

uint16_t TUDPMessage::GetPort() {
    if (!instance_) return 0;
    port_ = get_port_(instance_);
    return port_;
}

int32_t TUDPMessage::SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *payload, uint16_t length,
                            uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                            uint8_t reliable) {
    if (!instance_) return 0;
    return send_to_(instance_, addr, port, type, payload, length, retransmits, user_value, sender_id,
                    sequence, reliable);
}

bool SendMessageTo(ITransSender &sender, uint32_t addr, uint16_t port, uint8_t type,
                   const std::vector<uint8_t> &body) {
    return SendMessageTo(sender, addr, port, type, body, msg::Info(type).reliable);
}

bool SendMessageTo(ITransSender &sender, uint32_t addr, uint16_t port, uint8_t type,
                   const std::vector<uint8_t> &body, bool reliable) {
    // These checks run before the size is narrowed to 16 bits. Retransmissions come from the
    // message table, and the user value, sender id and sequence are sent as 0.
    if (addr == 0 || body.empty() || body.size() > kMaxBody) return false;
    const msg::MessageInfo &info = msg::Info(type);
    return sender.SendTo(addr, port, type, body.data(), static_cast<uint16_t>(body.size()), info.retransmits,
                         0, 0, 0, reliable ? 1 : 0);
}

TTransCenter::TTransCenter() {
    // network_ is set only when an instance exists and Initialize returns 1. The center is passed
    // as the callback's context.
    network_ = udp_.Created() && udp_.Initialize(&TTransCenter::OnReceive, this, 0) == 1;
}

TTransCenter::~TTransCenter() {
    // the library's threads end here, before the slots go away
    udp_.Close();
    udp_.Free();
}

bool TTransCenter::SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length,
                          uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                          uint8_t reliable) {
    // A library result of 0 counts as failure, and an exception thrown by the library also yields
    // false.
    try {
        return udp_.SendTo(addr, port, type, body, length, retransmits, user_value, sender_id, sequence,
                           reliable) != 0;
    } catch (...) {
        return false;
    }
}

void TTransCenter::Register(TransSlot slot, TTransMsgEvent handler) {
    std::lock_guard lock(mutex_);
    slots_[static_cast<int>(slot)].handler = std::move(handler);
}

void TTransCenter::Unregister(TransSlot slot) {
    std::unique_lock lock(mutex_);
    Slot &s = slots_[static_cast<int>(slot)];
    // The handler is cleared under the lock first, so Dispatch starts no new call. The wait below
    // then covers only the calls already counted.
    s.handler = nullptr;
    // a handler that unregisters itself must not wait for its own call
    if (t_dispatching_slot == &s) return;
    idle_.wait(lock, [&] { return s.in_flight == 0; });
}

bool TTransCenter::SlotForType(uint8_t type, TransSlot &slot) {
    // For example, type 100 goes to Client, 90 to MainForm and 150 to Room. Types 0, 1, 119–129,
    // 221 and 247–255 match no range and are dropped.
    if ((type >= 93 && type <= 118) || (type >= 222 && type <= 246))
        slot = TransSlot::Client;
    else if ((type >= 89 && type <= 92) || (type >= 217 && type <= 220))
        slot = TransSlot::MainForm;
    else if ((type >= 2 && type <= 88) || (type >= 130 && type <= 216))
        slot = TransSlot::Room;
    else
        return false;
    return true;
}

void TTransCenter::Dispatch(const TTransMsg &m) {
    TransSlot which;
    if (!SlotForType(m.type, which)) return;
    Slot &s = slots_[static_cast<int>(which)];
    TTransMsgEvent handler;
    {
        std::lock_guard lock(mutex_);
        if (!s.handler) return;
        handler = s.handler;
        ++s.in_flight;
    }
    // The previous slot is saved and restored, so a dispatch nested on this thread leaves the
    // outer one's marker intact.
    const void *outer = t_dispatching_slot;
    t_dispatching_slot = &s;
    try {
        handler(m);
    } catch (...) {
    }
    t_dispatching_slot = outer;
    {
        std::lock_guard lock(mutex_);
        --s.in_flight;
    }
    idle_.notify_all();
}

void TTransCenter::OnReceive(void *, int32_t code, void *context, const UDPPacket *packet) {
    if (!context || !packet) return;
    // The payload length is the total minus the transport header, or 0 when the total is not
    // larger.
    const size_t length =
        packet->TotalLength > SORVIK_HEADER_SIZE ? packet->TotalLength - SORVIK_HEADER_SIZE : 0;
    static_cast<TTransCenter *>(context)->Dispatch(
        TTransMsg{code, packet->MsgType, packet->Payload, length, packet->PeerAddr, packet->PeerPort});
}

TTransCenter &GetTransCenter() {
    std::lock_guard lock(g_center_mutex);
    // The first caller creates the center under the mutex, and later callers get the same one.
    if (!g_center) g_center = std::make_unique<TTransCenter>();
    return *g_center;
}

void FreeTransCenter() {
    std::unique_ptr<TTransCenter> center;
    {
        std::lock_guard lock(g_center_mutex);
        // The center is moved out under the lock and destroyed after the lock is released.
        // Exceptions from its destruction are discarded, and a later GetTransCenter builds a new
        // center.
        center = std::move(g_center);
    }
    try {
        center.reset();
    } catch (...) {
    }
}

}  // namespace zv
