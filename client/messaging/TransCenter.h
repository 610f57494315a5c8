// The client's one transport instance: the library is loaded from the program directory, every send
// of the client goes through TTransCenter::SendTo, and received datagrams are routed by type to the
// main hall window, the hall server client or the room control center.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "platform/SharedLibrary.h"
#include "transport/Sorvik.h"

namespace zv {

// Loads the transport library once per process and counts its users.
class TSorvikBase : public TLibraryBase<TSorvikBase> {
public:
    static constexpr char kLibraryName[] = "Sorvik.dll";
};

// One instance of the library and its exports; every call on a missing library or instance does
// nothing and yields 0.
class TUDPMessage {
public:
    TUDPMessage();
    ~TUDPMessage();
    TUDPMessage(const TUDPMessage &) = delete;
    TUDPMessage &operator=(const TUDPMessage &) = delete;

    bool Created() const { return instance_ != nullptr; }
    int32_t Initialize(SorvikCallback handler, void *context, uint16_t port);
    void Close();
    void Free();
    uint16_t GetPort();
    uint16_t LocalPort() const { return port_; }
    int32_t SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *payload, uint16_t length,
                   uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                   uint8_t reliable);

private:
    LibraryLoader *lib_ = nullptr;
    void *instance_ = nullptr;
    uint16_t port_ = 0;
    Export<decltype(::SendTo)> send_to_;
    Export<decltype(::Initialize)> initialize_;
    Export<decltype(::CloseUPDMessage)> close_;
    Export<decltype(::FreeUPDMessage)> free_;
    Export<decltype(::GetPort)> get_port_;
};

// What the logic needs of the transport; tests put a recorder in its place.
class ITransSender {
public:
    virtual ~ITransSender() = default;
    virtual bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length,
                        uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                        uint8_t reliable) = 0;
};

// Sends a message the way its row of the message table says (reliable or not, retransmissions).
bool SendMessageTo(ITransSender &sender, uint32_t addr, uint16_t port, uint8_t type,
                   const std::vector<uint8_t> &body);
// The same with the reliability chosen by the caller (a type that travels both ways).
bool SendMessageTo(ITransSender &sender, uint32_t addr, uint16_t port, uint8_t type,
                   const std::vector<uint8_t> &body, bool reliable);

// A received message: the body is valid during the call only.
struct TTransMsg {
    int code;  // 3 answer to our request, 4 request or notice
    uint8_t type;
    const uint8_t *body;
    size_t length;
    uint32_t addr;  // network order
    uint16_t port;  // host order
};
using TTransMsgEvent = std::function<void(const TTransMsg &)>;

enum class TransSlot { MainForm, Client, Room };

class TTransCenter : public ITransSender {
public:
    TTransCenter();
    ~TTransCenter() override;

    bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length,
                uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                uint8_t reliable) override;
    bool HasNetwork() const { return network_; }
    uint16_t LocalPort() const { return udp_.LocalPort(); }

    // Registering replaces the slot's handler. Unregistering waits for a call of it in progress on
    // another thread, so a handler never runs after its owner unregistered.
    void Register(TransSlot slot, TTransMsgEvent handler);
    void Unregister(TransSlot slot);

    // Routing of a received datagram (public for the tests of the routing table).
    void Dispatch(const TTransMsg &m);
    static bool SlotForType(uint8_t type, TransSlot &slot);

private:
    static void OnReceive(void *instance, int32_t code, void *context, const UDPPacket *packet);

    struct Slot {
        TTransMsgEvent handler;
        int in_flight = 0;
    };
    TUDPMessage udp_;
    bool network_ = false;
    std::mutex mutex_;
    std::condition_variable idle_;
    Slot slots_[3];
};

// The process-wide center, created on first use.
TTransCenter &GetTransCenter();
void FreeTransCenter();

}  // namespace zv
