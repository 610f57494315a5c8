/*
 * Builds, at compile time, a 256-slot lookup from a message type byte to its MessageInfo: name,
 * full and minimum body size, a flag that is true for requests, reliability, retransmit count, the
 * type of its answer, the service it goes to and who receives it when it arrives. Rows are written
 * through small constructors that fix the fields shared by one kind of message, MakeTable lays
 * them over a table that already has a slot for every type, and Info just indexes it. Codecs such
 * as those in HallProtocol.cpp read size and min_size from here to reserve buffers and reject
 * short bodies.
 */
#include "protocol/MessageTable.h"

#include <array>
#include <cstddef>

#include "protocol/MessageTypes.h"

namespace zv::msg {
namespace {

// Requests are accepted only at full size, because size doubles as the minimum; for login that
// means 139 and 139. The answer type comes from AnswerOf unless answered is false, as for logout
// and install report, which then carry 0.
constexpr MessageInfo Request(uint8_t type, const char *name, uint16_t size, bool reliable,
                              uint16_t retransmits, Service service, bool answered = true) {
    return {type,    name,          size,        size,
            true,    reliable,      retransmits, answered ? AnswerOf(type) : uint8_t(0),
            service, Receiver::None};
}

// Answers are never reliable, never retransmitted and expect no answer of their own; their minimum
// can sit below the full size, as for the line answer (268, at least 13) and the chat answer (26,
// at least 10).
constexpr MessageInfo Answer(uint8_t type, const char *name, uint16_t size, uint16_t min_size,
                             Receiver receiver) {
    return {type, name, size, min_size, false, false, 0, 0, kNoService, receiver};
}

// Room requests go to the room server with 3 retransmissions; relayed ones also arrive as notices.
constexpr MessageInfo RoomRequest(uint8_t type, const char *name, uint16_t size, uint16_t min_size,
                                  bool reliable, bool answered, bool relayed = false) {
    // Every room request gets 3 retransmissions, even when reliable is false; relayed ones name
    // the room as receiver, so the same type is also handled when it arrives as a notice, as for
    // chat and online status.
    return {type,
            name,
            size,
            min_size,
            true,
            reliable,
            3,
            answered ? AnswerOf(type) : uint8_t(0),
            kRoomService,
            relayed ? Receiver::Room : Receiver::None};
}

// Every room answer and room notice is received by the room, never by the client or the main form.
constexpr MessageInfo RoomAnswer(uint8_t type, const char *name, uint16_t size, uint16_t min_size) {
    return Answer(type, name, size, min_size, Receiver::Room);
}

// Order is free, since each row lands in its own type's slot; a type listed twice keeps its later
// row. The keep-alive row is spelled out because it is reliable with no retransmissions, which
// RoomRequest cannot express. The private mic invite has a minimum of 4, the bare type field, so
// the data-less notice passes. The room settings acknowledgement is listed under
// AnswerOf(kRoomSettings) so the sender's answer type has a row.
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

    // room session
    RoomRequest(kEnterRoom, "enter room", 180, 180, true, true),
    RoomAnswer(kEnterAnswer, "enter answer", 487, 487),
    RoomRequest(kLeaveRoom, "leave room", 12, 12, true, true),
    RoomAnswer(kLeaveAnswer, "leave answer", 4, 4),
    {kKeepAlive, "keep-alive", 12, 12, true, true, 0, kKeepAliveAnswer, kRoomService, Receiver::None},
    RoomAnswer(kKeepAliveAnswer, "keep-alive answer", 8, 8),
    RoomRequest(kMemberList, "member list", 8, 8, false, false),
    RoomRequest(kMicOrder, "mic order", 8, 8, false, false),
    RoomRequest(kWelcomeTexts, "welcome texts", 8, 8, true, true),
    RoomAnswer(kWelcomeAnswer, "welcome texts answer", 8, 8),
    RoomRequest(kLevelNames, "level names", 12, 12, true, true),
    RoomAnswer(kLevelNamesAnswer, "level names answer", 10, 10),
    RoomRequest(kRights, "rights table", 14, 14, true, true),
    RoomAnswer(kRightsAnswer, "rights table answer", 6, 6),
    RoomAnswer(kBalanceNotice, "balance", 24, 24),
    RoomAnswer(kChannelTable, "channel table", 84, 84),
    // members
    RoomAnswer(kUserEntered, "user entered", 79, 79),
    RoomAnswer(kUserLeft, "user left", 9, 9),
    RoomAnswer(kUserState, "user state", 32, 32),
    RoomAnswer(kUserValue, "user value", 12, 12),
    RoomRequest(kOnlineStatus, "online status", 9, 9, false, false, true),
    RoomAnswer(kMemberBatch, "member batch", 8, 8),
    RoomRequest(kCastle, "castle king and queen", 66, 66, true, true),
    RoomAnswer(kCastleAnswer, "castle king and queen answer", 66, 66),
    RoomAnswer(kCastleChanged, "castle changed", 36, 36),
    // chat
    RoomRequest(kChat, "chat", 44, 44, true, true, true),
    RoomAnswer(kChatAnswer, "chat answer", 26, 10),
    RoomRequest(kShake, "shake", 16, 16, false, false, true),
    RoomRequest(kAcclaim, "acclaim", 20, 20, true, true),
    RoomAnswer(kAcclaimAnswer, "acclaim answer", 29, 29),
    RoomAnswer(kAcclaimed, "acclaimed", 20, 20),
    // mic
    RoomRequest(kMicRequest, "mic request", 13, 13, true, true),
    RoomAnswer(kMicAnswer, "mic answer", 6, 6),
    RoomRequest(kLeaveMic, "leave mic", 12, 12, false, false),
    RoomRequest(kPrivateMicAsk, "private mic ask", 16, 16, false, false, true),
    RoomRequest(kPrivateMicLink, "private mic link", 17, 17, false, false, true),
    // the invited member gets notice 42 with no data after the type
    RoomRequest(kPrivateMicInvite, "private mic invite", 17, 4, true, true, true),
    RoomAnswer(kInviteAnswer, "private mic invite answer", 5, 5),
    RoomRequest(kEndPrivateMic, "end private mic", 17, 17, false, false),
    RoomRequest(kPrivateMicAnswer, "private mic answer", 37, 37, false, false, true),
    RoomRequest(kMediaSwitch, "media switch", 14, 14, false, false),
    RoomAnswer(kMicOrderNotice, "mic order notice", 55, 55),
    RoomAnswer(kPublishGrant, "publish grant", 32, 32),
    RoomAnswer(kOffMic, "off mic", 4, 4),
    // administration
    RoomRequest(kLockRoom, "lock room", 13, 13, true, true),
    RoomAnswer(kLockAnswer, "lock answer", 9, 9),
    RoomRequest(kClearKicked, "clear kicked", 12, 12, false, false),
    RoomRequest(kClearBanned, "clear banned", 12, 12, false, false),
    RoomRequest(kViewAddress, "view address", 17, 17, true, true),
    RoomAnswer(kAddressAnswer, "view address answer", 13, 13),
    RoomRequest(kViewCoins, "view coins", 20, 20, true, true),
    RoomAnswer(kCoinsAnswer, "view coins answer", 24, 24),
    RoomRequest(kManage, "management action", 26, 26, false, false),
    RoomAnswer(kManaged, "management notice", 17, 17),
    RoomRequest(kRoomSettings, "room settings", 295, 295, true, true),
    RoomAnswer(kRoomChanged, "room changed", 291, 291),
    // the change itself goes to everybody as notice 51; the sender's transport needs an answer
    RoomAnswer(AnswerOf(kRoomSettings), "room settings acknowledgement", 4, 4),
    RoomRequest(kSetUserFlags, "set user flags", 27, 27, false, false),
    RoomRequest(kAddToList, "add to list", 18, 18, true, true),
    RoomAnswer(kListAddedAnswer, "add to list answer", 9, 9),
    RoomRequest(kRemoveFromList, "remove from list", 18, 18, true, true),
    RoomAnswer(kListRemovedAnswer, "remove from list answer", 9, 9),
    RoomRequest(kListRequest, "list", 13, 13, true, true),
    RoomAnswer(kListAnswer, "list answer", 6, 6),
    RoomRequest(kPopularity, "popularity", 12, 12, true, true),
    RoomAnswer(kPopularityAnswer, "popularity answer", 8, 8),
    RoomRequest(kSetWelcomeTexts, "set welcome texts", 16, 16, true, true),
    RoomAnswer(kWelcomeSetAnswer, "set welcome texts answer", 5, 5),
    RoomRequest(kViewHardware, "view hardware", 17, 17, true, true),
    RoomAnswer(kHardwareAnswer, "view hardware answer", 22, 22),

    // room gifts and effects
    RoomRequest(kGiftHistory, "gift history", 270, 270, true, true),
    RoomAnswer(kGiftHistoryAnswer, "gift history answer", 270, 270),
    RoomRequest(kSendGift, "send gift", 67, 67, true, true),
    RoomAnswer(kGiftAnswer, "send gift answer", 37, 37),
    RoomAnswer(kGiftCounter, "gift counter", 29, 29),
    RoomAnswer(kGiftReceived, "gift received", 33, 33),
    RoomAnswer(kLuckyBonus, "lucky gift bonus", 22, 22),
    RoomRequest(kGiftMessages, "gift messages switch", 9, 9, false, false),
    RoomAnswer(kGiftBroadcast, "gift broadcast", 270, 270),
    RoomAnswer(kGiftGiven, "gift given", 25, 25),
    RoomRequest(kFireworks, "fireworks", 141, 141, true, true),
    RoomAnswer(kFireworksAnswer, "fireworks answer", 17, 17),
    RoomAnswer(kFireworksBloom, "fireworks bloom", 157, 157),
    RoomRequest(kMagicEmotion, "magic emotion", 20, 20, true, true),
    RoomAnswer(kMagicEmotionAnswer, "magic emotion answer", 33, 33),
    RoomAnswer(kMagicEmotionSent, "magic emotion sent", 16, 16),
    RoomRequest(kPutSeal, "put seal", 21, 21, true, true),
    RoomAnswer(kSealPutAnswer, "put seal answer", 34, 34),
    RoomRequest(kClearSeal, "clear seal", 21, 21, true, true),
    RoomAnswer(kSealClearedAnswer, "clear seal answer", 34, 34),
    RoomAnswer(kSealPut, "seal put", 16, 16),
    RoomAnswer(kSealedMe, "sealed me", 16, 16),

    // room games and money
    RoomRequest(kDice, "dice", 20, 20, true, true),
    RoomAnswer(kDiceAnswer, "dice answer", 18, 18),
    RoomAnswer(kDiceThrown, "dice thrown", 20, 20),
    RoomRequest(kExchangePoints, "points exchange", 20, 20, true, true),
    RoomAnswer(kExchangeAnswer, "points exchange answer", 41, 41),
    RoomRequest(kGamePoints, "game points", 8, 8, true, true),
    RoomAnswer(kGamePointsAnswer, "game points answer", 24, 24),
    RoomRequest(kGameStart, "game start", 12, 12, true, true),
    RoomAnswer(kGameStartAnswer, "game start answer", 21, 21),
    RoomRequest(kBuyGamePoints, "buy game points", 12, 12, true, true),
    RoomAnswer(kBuyGamePointsAnswer, "buy game points answer", 25, 25),
    RoomAnswer(kPresenceReward, "presence reward", 8, 8),
};

constexpr std::array<MessageInfo, 256> MakeTable() {
    // Slots that no row names keep the struct's value-initialized fields, so Info answers for
    // every byte without a not-found case.
    std::array<MessageInfo, 256> t{};
    // Each slot carries its own type first, so even an unlisted entry reports the byte it was
    // looked up by.
    for (std::size_t i = 0; i < t.size(); ++i) t[i].type = uint8_t(i);
    // row.type is a uint8_t, so it always falls inside the 256 slots.
    for (const auto &row : kRows) t[row.type] = row;
    return t;
}

// As a constexpr variable the table is filled before any code runs, so Info can be used even from
// other static initializers.
constexpr std::array<MessageInfo, 256> kTable = MakeTable();

}  // namespace

// A uint8_t index cannot leave the 256 entries, so no bounds check is needed; the reference stays
// valid for the program's whole lifetime.
const MessageInfo &Info(uint8_t type) { return kTable[type]; }

}  // namespace zv::msg
