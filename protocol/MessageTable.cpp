#include "protocol/MessageTable.h"

#include <array>
#include <cstddef>

#include "protocol/MessageTypes.h"

namespace zv::msg {
namespace {

constexpr MessageInfo Request(uint8_t type, const char *name, uint16_t size, bool reliable,
                              uint16_t retransmits, Service service, bool answered = true) {
    return {type,    name,          size,        size,
            true,    reliable,      retransmits, answered ? AnswerOf(type) : uint8_t(0),
            service, Receiver::None};
}

constexpr MessageInfo Answer(uint8_t type, const char *name, uint16_t size, uint16_t min_size,
                             Receiver receiver) {
    return {type, name, size, min_size, false, false, 0, 0, kNoService, receiver};
}

constexpr MessageInfo kRows[] = {
    // chat server
    Request(kLogin, "login", 139, true, 3, kChatService),
    Request(kLogout, "logout", 12, false, 3, kChatService, false),
    Request(kUserInfo, "user information", 20, true, 3, kChatService),
    Request(kUpdateProfile, "profile", 14, true, 3, kChatService),
    Request(kOpenSafeBox, "open safe box", 45, true, 0, kChatService),
    Request(kSafeBoxTransfer, "safe box transfer", 29, true, 0, kChatService),
    Request(kQueryLine, "line query", 12, true, 0, kChatService),
    Request(kHeartbeat, "heartbeat", 42, true, 0, kChatService),
    Request(kInstallReport, "install report", 87, false, 3, kChatService, false),
    Answer(kLoginAnswer, "login answer", 28, 28, Receiver::Client),
    Answer(kUserInfoAnswer, "user information answer", 53, 53, Receiver::Client),
    Answer(kProfileAnswer, "profile answer", 8, 8, Receiver::Client),
    Answer(kSafeBoxAnswer, "safe box answer", 21, 21, Receiver::Client),
    Answer(kSafeBoxTransferAnswer, "safe box transfer answer", 37, 37, Receiver::Client),
    // the line text may arrive cut short
    Answer(kLineAnswer, "line answer", 268, 13, Receiver::Client),
    Answer(kHeartbeatAnswer, "heartbeat answer", 8, 8, Receiver::Client),
    Answer(kServerNotice, "server notice", 8, 8, Receiver::Client),
    // hall server and room check
    Request(kRoomLocation, "room location", 9, true, 3, kHallService),
    Request(kOnlineCount, "online count", 8, true, 3, kHallService),
    Request(kRelayList, "relay list", 8, true, 3, kHallService),
    Request(kRoomCheck, "room check", 8, true, 3, kRoomService),
    Answer(kRoomLocationAnswer, "room location answer", 19, 19, Receiver::MainForm),
    Answer(kOnlineCountAnswer, "online count answer", 6, 6, Receiver::MainForm),
    Answer(kRelayListAnswer, "relay list answer", 8, 8, Receiver::MainForm),
    Answer(kRoomCheckAnswer, "room check answer", 8, 8, Receiver::MainForm),
};

constexpr std::array<MessageInfo, 256> MakeTable() {
    std::array<MessageInfo, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i].type = uint8_t(i);
    for (const auto &row : kRows) t[row.type] = row;
    return t;
}

constexpr std::array<MessageInfo, 256> kTable = MakeTable();

}  // namespace

const MessageInfo &Info(uint8_t type) { return kTable[type]; }

}  // namespace zv::msg
