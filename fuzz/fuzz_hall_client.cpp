// Answers and notices from the chat server reach the hall client as they arrive on the wire.
#include <cstdint>
#include <vector>

#include "client/messaging/HallClient.h"
#include "protocol/MessageTypes.h"

namespace {

class NullSender : public zv::ITransSender {
public:
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t,
                uint8_t) override {
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static NullSender sender;
    static zv::ManualTimers timers;
    static zv::TClient client(sender, timers,
                              zv::TClientPaths{"/nonexistent/ClientSetting.ini", "/nonexistent/Users.58",
                                               "/nonexistent/setup.xml", "/nonexistent/keys"});
    if (size < 2) return 0;
    // first byte: which answer; second: waiting for a login or not; the rest is the body (exact copy)
    static const uint8_t kTypes[] = {zv::msg::kLoginAnswer,           zv::msg::kUserInfoAnswer,
                                     zv::msg::kProfileAnswer,         zv::msg::kSafeBoxAnswer,
                                     zv::msg::kSafeBoxTransferAnswer, zv::msg::kLineAnswer,
                                     zv::msg::kHeartbeatAnswer,       zv::msg::kServerNotice};
    const uint8_t type = kTypes[data[0] % sizeof kTypes];
    if (data[1] & 1) client.GuestLogin();
    std::vector<uint8_t> body(data + 2, data + size);
    const int code = type == zv::msg::kServerNotice ? 4 : 3;
    client.OnMessage(zv::TTransMsg{code, type, body.empty() ? nullptr : body.data(), body.size(), 0, 0});
    client.AfterLogin();
    return 0;
}
