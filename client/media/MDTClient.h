// The client's binding of the media relay component ("Nembra.dll"): TMDTClientBase loads it once per
// process and counts its users; each TMDTClient resolves every operation by name. A missing library
// or operation does nothing and yields 0; a negative status is thrown as TMDTError, which every
// caller catches and drops.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "components/Nembra.h"
#include "platform/SharedLibrary.h"

namespace zv {

// Carries the failing operation and its negative status. Checked("SendData", -3) builds the
// message "SendData failed with -3", and status() then returns -3.
class TMDTError : public std::runtime_error {
public:
    TMDTError(const char *operation, int32_t status)
        : std::runtime_error(std::string(operation) + " failed with " + std::to_string(status)),
          status_(status) {}
    int32_t status() const { return status_; }

private:
    int32_t status_;
};

// Gives TLibraryBase the library name. TMDTClient takes the library through AddRef and gives it
// back through Release in its destructor.
class TMDTClientBase : public TLibraryBase<TMDTClientBase> {
public:
    static constexpr char kLibraryName[] = "Nembra.dll";
};

// Copying is deleted because each object holds one library reference, which its destructor
// releases exactly once.
class TMDTClient {
public:
    TMDTClient();
    ~TMDTClient();
    TMDTClient(const TMDTClient &) = delete;
    TMDTClient &operator=(const TMDTClient &) = delete;

    // True once the library was obtained; it does not say whether each export was found.
    bool Loaded() const { return lib_ != nullptr; }

    // Each create call sets the out handle to null first and returns the library's status. A
    // negative status throws instead of returning.
    int32_t CreateDTSender(void *owner, void *&sender);
    int32_t SenderConnect(void *sender, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                          int32_t rtt_ms, int32_t reserved1, int32_t reserved2, uint32_t key,
                          NembraSenderStatus status, uint8_t network);
    int32_t SendData(void *sender, const void *data, int32_t length, uint8_t format, uint8_t kind);
    int32_t SenderDisconnect(void *sender);
    int32_t FreeDTSender(void *sender);

    // The handle written by CreateDTReceiver is the one every other receiver call takes.
    int32_t CreateDTReceiver(void *owner, void *&receiver);
    int32_t RecvConnect(void *receiver, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                        int32_t rtt_ms, uint32_t key, NembraRecvState state, NembraRecvData data,
                        uint8_t network);
    int32_t DisableAVTrans(void *receiver, uint8_t audio_wanted, uint8_t video_wanted);
    int32_t RecvDisconnect(void *receiver);
    int32_t FreeDTReceiver(void *receiver);

    // These take no handle: they address a relay directly by its address and port.
    int32_t GetRTT(uint32_t relay_addr, uint16_t relay_port, int32_t &rtt_ms);
    int32_t AddTranser(uint32_t relay_addr, uint16_t relay_port);

private:
    // Null when the library could not be loaded; in that case no export below is bound.
    LibraryLoader *lib_ = nullptr;
    Export<decltype(::CreateDTSender)> create_sender_;
    Export<decltype(::SenderConnect)> sender_connect_;
    Export<decltype(::SendData)> send_data_;
    Export<decltype(::SenderDisconnect)> sender_disconnect_;
    Export<decltype(::FreeDTSender)> free_sender_;
    Export<decltype(::CreateDTReceiver)> create_receiver_;
    Export<decltype(::RecvConnect)> recv_connect_;
    Export<decltype(::DisableAVTrans)> disable_av_;
    Export<decltype(::RecvDisconnect)> recv_disconnect_;
    Export<decltype(::FreeDTReceiver)> free_receiver_;
    Export<decltype(::GetRTT)> get_rtt_;
    Export<decltype(::AddTranser)> add_transer_;
};

}  // namespace zv
