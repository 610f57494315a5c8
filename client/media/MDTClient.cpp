/*
 * Wraps each relay-component export in a method that passes its arguments through unchanged and
 * turns a negative status into a TMDTError. The constructor binds all exports once from the loaded
 * library, and the methods then only forward. Senders and receivers are opaque handles:
 * CreateDTSender and CreateDTReceiver write them, and the other calls take them back. The object
 * itself stores no handle.
 */
#include "client/media/MDTClient.h"

namespace zv {
namespace {

// Zero and positive statuses pass through as the return value. A negative one, such as -1, throws
// TMDTError carrying the operation name, so no caller ever receives a negative return.
int32_t Checked(const char *operation, int32_t status) {
    if (status < 0) throw TMDTError(operation, status);
    return status;
}

}  // namespace

// Without the library every export stays default-constructed. With it, each export is looked up
// here by name, once for the object's life.
TMDTClient::TMDTClient() : lib_(TMDTClientBase::AddRef()) {
    if (!lib_) return;
    create_sender_ = decltype(create_sender_)(*lib_, "CreateDTSender");
    sender_connect_ = decltype(sender_connect_)(*lib_, "SenderConnect");
    send_data_ = decltype(send_data_)(*lib_, "SendData");
    sender_disconnect_ = decltype(sender_disconnect_)(*lib_, "SenderDisconnect");
    free_sender_ = decltype(free_sender_)(*lib_, "FreeDTSender");
    create_receiver_ = decltype(create_receiver_)(*lib_, "CreateDTReceiver");
    recv_connect_ = decltype(recv_connect_)(*lib_, "RecvConnect");
    disable_av_ = decltype(disable_av_)(*lib_, "DisableAVTrans");
    recv_disconnect_ = decltype(recv_disconnect_)(*lib_, "RecvDisconnect");
    free_receiver_ = decltype(free_receiver_)(*lib_, "FreeDTReceiver");
    get_rtt_ = decltype(get_rtt_)(*lib_, "GetRTT");
    add_transer_ = decltype(add_transer_)(*lib_, "AddTranser");
}

// The library stays loaded until the last client goes: the owner frees its senders and receivers first.
TMDTClient::~TMDTClient() {
    if (lib_) TMDTClientBase::Release();
}

int32_t TMDTClient::CreateDTSender(void *owner, void *&sender) {
    // Cleared first, so the caller does not keep a value from an earlier call when the library
    // writes none.
    sender = nullptr;
    return Checked("CreateDTSender", create_sender_(owner, &sender));
}

int32_t TMDTClient::SenderConnect(void *sender, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                  int32_t rtt_ms, int32_t reserved1, int32_t reserved2, uint32_t key,
                                  NembraSenderStatus status, uint8_t network) {
    // All arguments reach the library exactly as given; the two reserved values are passed through
    // without being examined.
    return Checked("SenderConnect", sender_connect_(sender, relay_addr, relay_port, channel, rtt_ms,
                                                    reserved1, reserved2, key, status, network));
}

int32_t TMDTClient::SendData(void *sender, const void *data, int32_t length, uint8_t format, uint8_t kind) {
    return Checked("SendData", send_data_(sender, data, length, format, kind));
}

int32_t TMDTClient::SenderDisconnect(void *sender) {
    return Checked("SenderDisconnect", sender_disconnect_(sender));
}

int32_t TMDTClient::FreeDTSender(void *sender) { return Checked("FreeDTSender", free_sender_(sender)); }

int32_t TMDTClient::CreateDTReceiver(void *owner, void *&receiver) {
    receiver = nullptr;
    return Checked("CreateDTReceiver", create_receiver_(owner, &receiver));
}

int32_t TMDTClient::RecvConnect(void *receiver, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                int32_t rtt_ms, uint32_t key, NembraRecvState state, NembraRecvData data,
                                uint8_t network) {
    return Checked("RecvConnect", recv_connect_(receiver, relay_addr, relay_port, channel, rtt_ms, key, state,
                                                data, network));
}

int32_t TMDTClient::DisableAVTrans(void *receiver, uint8_t audio_wanted, uint8_t video_wanted) {
    return Checked("DisableAVTrans", disable_av_(receiver, audio_wanted, video_wanted));
}

int32_t TMDTClient::RecvDisconnect(void *receiver) {
    return Checked("RecvDisconnect", recv_disconnect_(receiver));
}

int32_t TMDTClient::FreeDTReceiver(void *receiver) {
    return Checked("FreeDTReceiver", free_receiver_(receiver));
}

int32_t TMDTClient::GetRTT(uint32_t relay_addr, uint16_t relay_port, int32_t &rtt_ms) {
    // rtt_ms is filled by the library call. The return value is only its status, checked like
    // every other call.
    return Checked("GetRTT", get_rtt_(relay_addr, relay_port, &rtt_ms));
}

int32_t TMDTClient::AddTranser(uint32_t relay_addr, uint16_t relay_port) {
    return Checked("AddTranser", add_transer_(relay_addr, relay_port));
}

}  // namespace zv
