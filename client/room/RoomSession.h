// One room window's session with its room server, without widgets: entering (with every result and
// its text), the session timer (keep-alives, the fetch of room data, the 30-second login time-out),
// automatic re-entry after a lost link, removal by the server, leaving and closing, and the dispatch
// of every received room message to its handler. Handlers run on the transport's delivery threads:
// they change the state under its lock and post window messages; timers and window messages run on
// the window's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/TransCenter.h"
#include "client/room/MemberList.h"
#include "client/room/RoomLoginParam.h"
#include "platform/Timers.h"
#include "platform/ZvWindow.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomRecords.h"
#include "protocol/room/RoomRights.h"

namespace zv {

enum class TRoomLoginState : uint8_t { Idle = 0, LoggingIn = 1, InRoom = 2, Failed = 3 };

// A member of the room as the window keeps it.
struct TMemberEntry {
    room::UserRecord User;
    uint32_t Word = 0;
    bool PrivateMicRequest = false;
    bool PrivateMicViewer = false;
};

// A media channel with the member publishing on it (0: none).
struct TChannel {
    room::ChannelEntry Entry;
    uint32_t CurrentUser = 0;
};

// The text of an enter result; "未知错误" for results the room does not know.
std::string EnterResultText(uint8_t result);
// The signal overlay's offset from the signal picture for a round trip, or nothing (left as it is).
std::optional<int> SignalOffset(int64_t round_trip_ms);
// The close text of a removal reason (1..4); empty for reason 0.
std::string RemovalReasonText(uint32_t reason);

class TRoomSession {
public:
    static constexpr int64_t kSessionTickMs = 5000;
    static constexpr int64_t kReentryTickMs = 5000;
    static constexpr int64_t kLinkLostMs = 60000;
    static constexpr int64_t kCloseDelayMs = 100;

    // window: the room window's handle (its messages come back through HandleWindowMessage);
    // hall: the main hall window's.
    TRoomSession(ITransSender &sender, TimerService &timers, ZvWindow *window, ZvWindow *hall);
    ~TRoomSession();
    TRoomSession(const TRoomSession &) = delete;
    TRoomSession &operator=(const TRoomSession &) = delete;

    // ---- the window's thread
    void OpenRoom(bool restricted, bool auto_receive, bool hidden, const TRoomLoginParam &param);
    // The "屏蔽礼物消息" setting as the enter request carries it.
    void SetNoGiftMessages(bool on);
    void Login();
    void Logout();
    // Closing, once: leaves unless the server removed us, stops the timers, tells the hall.
    void Close();
    void HandleWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

    // What the window shows (set by the window; they run on the window's thread).
    std::function<void(const std::string &text)> OnFailure;  // the failure dialog
    std::function<void(const std::string &text)> OnClosed;   // the removal text before the window closes
    std::function<void(const std::string &text)> OnTip;      // a tip line of the chat output
    // A re-entry tick emptied the member table: the window empties its member views.
    std::function<void()> OnMembersCleared;
    // On a delivery thread (set before the session is registered): a chat line the server relays, the
    // welcome texts as received, a window shake from another member.
    std::function<void(const room::ChatMessage &line)> OnChatLine;
    std::function<void(const std::string &text)> OnWelcomeText;
    std::function<void(uint32_t sender)> OnShake;
    std::function<void(const room::Acclaimed &acclaim)> OnAcclaimed;
    std::function<void(uint8_t result)> OnAcclaimResult;
    // The room's answer to a mic request (reply 165; a non-zero result refused it).
    std::function<void(uint8_t result)> OnMicResult;
    // Private mics (delivery thread): a member asks to watch the user's private mic; a member's link
    // state with the user's mic or the one the user watches (0 watching, 1 stopped, 2 cut off).
    std::function<void(const room::UserRecord &viewer)> OnPrivateMicAsked;
    std::function<void(const room::UserRecord &other, uint8_t state)> OnPrivateMicLink;
    // Another member's mic state changed (old, new), before the window hears of it.
    std::function<void(const room::UserRecord &user, uint8_t old_state)> OnMicStateChanged;
    // A new member's entry notice (or the user's own record), and a member that left, as it was.
    std::function<void(const room::UserRecord &user)> OnMemberArrived;
    std::function<void(const room::UserRecord &user)> OnMemberLeft;

    // ---- requests of the chat input (any thread); false when not entered
    // kind: room::ChatKind; text as it travels ("font name|message" for chat lines)
    bool SendChat(uint32_t target, const std::string &text, uint8_t kind, bool is_public, uint8_t font_size,
                  uint32_t font_colour, bool bold, bool italic, bool underline);
    bool SendShake(uint32_t target);
    bool SendOnlineStatus(uint8_t status);
    bool SendAcclaim(uint32_t acclaim_id, uint32_t target);
    // the mic: ask for a mic state, leave it, the publishing window's switches, the link report
    bool SendMicRequest(uint8_t state);
    bool SendLeaveMic();
    bool SendMediaSwitch(bool video, bool audio);
    bool SendLinkReport();
    bool SendPrivateMicAsk(uint32_t owner);
    bool SendPrivateMicLink(uint32_t other, uint8_t state);
    bool SendPrivateMicAnswer(uint32_t viewer, bool accept);
    // managers: the mic order (room::ManageAction), private-mic invitations and their end
    bool SendManage(uint8_t action, uint32_t target, uint32_t value = 0);
    bool SendPrivateMicInvite(uint32_t target, bool end);
    // A private-mic answer an owner gave the user (notice 64), taken once.
    std::optional<room::PrivateMicGrant> TakePrivateMicGrant(uint32_t owner);
    // Set once an invitation succeeded: the next VIP private mic is watched at once.
    bool TakeAutoReceive();
    // The first mic order after opening the room, once: whether the hall asked to watch private mics.
    std::optional<bool> TakeFirstMicOrder();
    void SetMemberFlags(uint32_t user_id, std::optional<bool> request, std::optional<bool> viewer);
    // the last acclaim value a member received (kept in the member's entry)
    void SetAcclaimValue(uint32_t user_id, uint32_t value);

    // ---- later parts of the room: their own handlers (set before the session is registered; they run
    // on a delivery thread) and their requests
    using TRoute = std::function<void(const uint8_t *body, size_t size)>;
    void Route(uint8_t type, TRoute handler);  // as an answer or a notice
    // The request with the user's sender fields filled in; false when not entered.
    template <class T>
    bool SendFromMe(T q) {
        return FromMe(q) && Send(room::Encode(q));
    }
    // The user's balances as the room last told them; the window shows them.
    void SetBalances(int64_t coins, int64_t points);
    // A request whose sender fields are its own; false when not entered.
    bool SendRequest(const std::vector<uint8_t> &body);
    // The member batches have all arrived.
    bool MembersLoaded() const;
    // The room record as the server changed it (notice 51).
    void SetRoom(const room::RoomRecord &record);
    // The server removed the user: the window closes with this text.
    void RemovedWith(const std::string &text);
    bool Restricted() const;
    bool HiddenLogin() const;  // the hidden-entry flag the room was opened with
    // The rights table as received; empty until then.
    std::optional<room::RightsTable> Rights() const;

    // ---- a delivery thread: a datagram from this room's server
    void Dispatch(int code, uint8_t type, const uint8_t *body, size_t size);

    // ---- state, from any thread
    TRoomLoginState LoginState() const;
    bool LoggedIn() const;
    std::string FailureText() const;
    std::string CloseText() const;
    TRoomLoginParam Param() const;
    room::RoomRecord Room() const;
    size_t MemberCount() const;
    std::optional<TMemberEntry> Member(uint32_t user_id) const;
    std::vector<TMemberEntry> Members() const;
    std::pair<int64_t, int64_t> Balances() const;  // coins, points
    int64_t RoundTripMs() const;
    std::vector<TChannel> Channels() const;
    TChannel LiveChannel() const;
    std::vector<room::MicOrderEntry> MicOrder() const;
    // The last publishing grant (notice 39); Granted 0: none.
    room::PublishGrant Grant() const;
    // A key of the room server as the relay takes it: masked with the user's server ticket.
    uint32_t Unmask(uint32_t key) const;
    std::string LevelNames() const;
    // The room's castle king and queen as last told (names from the answer or the member table).
    TCastle Castle() const;
    std::string RightsTable() const;
    std::string WelcomeText() const;
    bool ReEntering() const;
    uint32_t ServerAddr() const;
    uint16_t ServerPort() const;
    // Datagrams of kinds handled by later parts of the room, counted and dropped.
    uint64_t Unhandled() const { return unhandled_; }

private:
    using Handler = void (TRoomSession::*)(const uint8_t *body, size_t size);
    struct Flags {
        bool rights = false, members = false, mic_order = false, welcome = false, gifts = false;
        bool level_names = false;
    };

    void SessionTick();
    void ReentryTick();
    void StartSessionTimer();
    void StopSessionTimer();
    void StartReentryTimer();
    void StopReentryTimer();
    void FetchRoomData();
    void RequestLevelNames();
    // reliable: as the message table says unless given
    bool Send(const std::vector<uint8_t> &body, std::optional<bool> reliable = std::nullopt);
    // A request's sender fields (user and entry id); false when not entered.
    template <class T>
    bool FromMe(T &q) const {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return false;
        q.UserId = param_.UserId;
        q.EntryId = param_.EntryId;
        return true;
    }
    void Post(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    uint32_t RoomId() const;
    void ClearTables();  // under the lock

    void OnEnterReply(const uint8_t *body, size_t size);
    void OnKeepAliveReply(const uint8_t *body, size_t size);
    void OnRights(const uint8_t *body, size_t size);
    void OnWelcome(const uint8_t *body, size_t size);
    void OnGiftHistory(const uint8_t *body, size_t size);
    void OnLevelNames(const uint8_t *body, size_t size);
    void OnBalance(const uint8_t *body, size_t size);
    void OnUserEntered(const uint8_t *body, size_t size);
    void OnUserLeft(const uint8_t *body, size_t size);
    void OnUserState(const uint8_t *body, size_t size);
    void OnMemberBatch(const uint8_t *body, size_t size);
    void OnMicOrder(const uint8_t *body, size_t size);
    void OnChannels(const uint8_t *body, size_t size);
    void OnChat(const uint8_t *body, size_t size);
    void OnShakeNotice(const uint8_t *body, size_t size);
    void OnOnlineStatus(const uint8_t *body, size_t size);
    void OnAcclaimNotice(const uint8_t *body, size_t size);
    void OnAcclaimReply(const uint8_t *body, size_t size);
    void OnSeal(const uint8_t *body, size_t size);
    void OnGrant(const uint8_t *body, size_t size);
    void OnPrivateMicAskNotice(const uint8_t *body, size_t size);
    void OnPrivateMicLinkNotice(const uint8_t *body, size_t size);
    void OnPrivateMicGrantNotice(const uint8_t *body, size_t size);
    void OnInvited(const uint8_t *body, size_t size);
    void OnOffMic(const uint8_t *body, size_t size);
    void OnInviteReply(const uint8_t *body, size_t size);
    void OnMicReply(const uint8_t *body, size_t size);
    void OnCastleChanged(const uint8_t *body, size_t size);
    void OnCastleReply(const uint8_t *body, size_t size);
    void SetCastleBits(uint32_t user_id, unsigned bit, bool on);  // under the lock
    void OnIgnored(const uint8_t *, size_t) {}

    ITransSender &sender_;
    TimerService &timers_;
    ZvWindow *window_;
    ZvWindow *hall_;
    std::array<Handler, 256> answers_{}, notices_{};
    std::array<TRoute, 256> answer_routes_{}, notice_routes_{};

    mutable std::mutex mutex_;
    TRoomLoginState state_ = TRoomLoginState::Idle;
    bool logged_in_ = false;
    bool closing_ = false, closed_ = false;
    bool removed_ = false;
    bool restricted_ = false, auto_receive_ = false, hidden_ = false, reentering_ = false;
    bool no_gift_messages_ = false;
    std::string failure_text_, close_text_;
    TRoomLoginParam param_;
    room::RoomRecord room_;
    std::vector<TChannel> channels_;
    TChannel live_;
    uint32_t live_user_ = 0;
    std::map<uint32_t, TMemberEntry> members_;
    TCastle castle_;
    std::vector<room::MicOrderEntry> mic_order_;
    room::PublishGrant grant_;
    std::map<uint32_t, room::PrivateMicGrant> private_grants_;
    bool auto_receive_next_ = false, first_mic_order_ = true;
    int64_t coins_ = 0, points_ = 0;
    Flags received_;
    std::string level_names_, rights_table_, welcome_text_;
    std::optional<room::RightsTable> rights_;
    int64_t keepalive_sent_ms_ = 0, last_reply_ms_ = 0, round_trip_ms_ = 0;
    int session_ticks_ = 0;
    TimerId session_timer_ = 0, reentry_timer_ = 0, close_timer_ = 0;
    std::atomic<uint64_t> unhandled_{0};
};

// The process's registry of room sessions: every room datagram goes to the sessions whose room
// server sent it. Registered with the transport centre's room slot while it lives.
class TRoomControlCenter {
public:
    explicit TRoomControlCenter(TTransCenter *center = nullptr);
    ~TRoomControlCenter();
    void Add(TRoomSession *session);
    // Waits for a dispatch in progress: no handler runs on a session after it was removed.
    void Remove(TRoomSession *session);
    size_t Count() const;
    void OnRoomMessage(const TTransMsg &m);

private:
    TTransCenter *center_;
    mutable std::mutex mutex_;
    std::vector<TRoomSession *> sessions_;
};

}  // namespace zv
