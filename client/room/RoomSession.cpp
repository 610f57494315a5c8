/*
 * Keeps the client side of one room connection: TRoomSession logs in, keeps the link alive on a
 * timer, fetches the room's data in steps and mirrors members, mic order, channels, balances and
 * castle holders under one mutex. Calls from the window's thread (OpenRoom, Login, Logout, Close,
 * the Send* methods) build protocol requests and send them to the room server. TRoomControlCenter
 * takes the room slot's incoming messages and hands each one to every session whose server address
 * and port match. Dispatch then picks a handler by delivery code and type from tables filled in
 * the constructor. Handlers update the shared state under the lock, then post window messages or
 * call the On* callbacks outside it, while timer callbacks drive the login timeout, keep-alives,
 * retries of missing data and re-entry after a lost link.
 */
#include "client/room/RoomSession.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "client/foundation/MachineId.h"
#include "client/foundation/TextUtils.h"
#include "client/messaging/WindowMessages.h"
#include "platform/MessageQueue.h"
#include "platform/Text.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"

namespace zv {
namespace {

using namespace zv::room;

// Dispatch uses 3 to select the answer tables and 4 to select the notice tables; it drops every
// other delivery code.
constexpr int kDeliveryAnswer = 3, kDeliveryNotice = 4;

// Returns the host's own address, resolved from its host name, or 0 when gethostname fails. The
// zeroed buffer and the size minus one keep the name terminated even if it is cut short.
uint32_t LocalAddress() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return 0;
    return ResolveHost(host);
}

// Strips every dash, so "00-1A-2B" becomes "001A2B"; it is applied to the adapter address sent at
// login.
std::string WithoutDashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

}  // namespace

// Maps an enter reply's result code to its user-facing text. Slot 0 holds an empty string and is
// never returned: code 0, like any code above the last entry (14), yields the generic
// unknown-error text instead.
std::string EnterResultText(uint8_t result) {
    static const char *const kTexts[] = {
        "",
        "登陆号码或密码错误",
        "房间已锁",
        "房间已满",
        "服务器已满",
        "用户等级不符",
        "房间密码错误",
        "您被禁止进入本房间",
        "您在该房间的黑名单中，不能进入",
        "您的虚拟币没有达到进入该房间的最低要求",
        "版本太低",
        "房间数据通道尚未初始化完成",
        "此帐号已在其他房间登录",
        "此房间只允许VIP用户进入",
        "您被禁止进入任何房间",
    };
    if (result == 0 || result >= std::size(kTexts)) return "未知错误";
    return kTexts[result];
}

// Buckets a round-trip time: 50 ms gives 31, 250 ms gives 24 and 999 ms gives 12. Negative times
// and anything from 1000 ms up give no value.
std::optional<int> SignalOffset(int64_t ms) {
    if (ms < 0) return std::nullopt;
    if (ms < 100) return 31;
    if (ms < 300) return 24;
    if (ms < 600) return 18;
    if (ms < 1000) return 12;
    return std::nullopt;
}

// Gives the reason line appended to the removal text. Codes 1 to 4 each have a line starting with
// CRLF; any other code adds nothing, so the base text stands alone.
std::string RemovalReasonText(uint32_t reason) {
    switch (reason) {
        case 1: return "\r\n原因：握手超时。";
        case 2: return "\r\n原因：金币不足。";
        case 3: return "\r\n原因：房间重启。";
        case 4: return "\r\n原因：您已在其他房间登录。";
        default: return {};
    }
}

// Every answer and notice slot starts at OnIgnored, which Dispatch treats as having no handler.
// The known message types then get their member-function handlers, so a type filled in only one
// table counts as unhandled under the other delivery code unless a route was registered for it.
TRoomSession::TRoomSession(ITransSender &sender, TimerService &timers, ZvWindow *window, ZvWindow *hall)
    : sender_(sender), timers_(timers), window_(window), hall_(hall) {
    answers_.fill(&TRoomSession::OnIgnored);
    notices_.fill(&TRoomSession::OnIgnored);
    answers_[msg::kEnterAnswer] = &TRoomSession::OnEnterReply;
    answers_[msg::kKeepAliveAnswer] = &TRoomSession::OnKeepAliveReply;
    answers_[msg::kRightsAnswer] = &TRoomSession::OnRights;
    answers_[msg::kWelcomeAnswer] = &TRoomSession::OnWelcome;
    answers_[msg::kGiftHistoryAnswer] = &TRoomSession::OnGiftHistory;
    answers_[msg::kLevelNamesAnswer] = &TRoomSession::OnLevelNames;
    notices_[msg::kBalanceNotice] = &TRoomSession::OnBalance;
    notices_[msg::kUserEntered] = &TRoomSession::OnUserEntered;
    notices_[msg::kUserLeft] = &TRoomSession::OnUserLeft;
    notices_[msg::kUserState] = &TRoomSession::OnUserState;
    notices_[msg::kMemberBatch] = &TRoomSession::OnMemberBatch;
    notices_[msg::kMicOrderNotice] = &TRoomSession::OnMicOrder;
    notices_[msg::kChannelTable] = &TRoomSession::OnChannels;
    notices_[msg::kChat] = &TRoomSession::OnChat;
    notices_[msg::kShake] = &TRoomSession::OnShakeNotice;
    notices_[msg::kOnlineStatus] = &TRoomSession::OnOnlineStatus;
    notices_[msg::kAcclaimed] = &TRoomSession::OnAcclaimNotice;
    answers_[msg::kAcclaimAnswer] = &TRoomSession::OnAcclaimReply;
    notices_[msg::kUserValue] = &TRoomSession::OnSeal;
    notices_[msg::kPublishGrant] = &TRoomSession::OnGrant;
    answers_[msg::kMicAnswer] = &TRoomSession::OnMicReply;
    notices_[msg::kPrivateMicAsk] = &TRoomSession::OnPrivateMicAskNotice;
    notices_[msg::kPrivateMicLink] = &TRoomSession::OnPrivateMicLinkNotice;
    notices_[msg::kPrivateMicAnswer] = &TRoomSession::OnPrivateMicGrantNotice;
    notices_[msg::kPrivateMicInvite] = &TRoomSession::OnInvited;
    notices_[msg::kOffMic] = &TRoomSession::OnOffMic;
    answers_[msg::kInviteAnswer] = &TRoomSession::OnInviteReply;
    notices_[msg::kCastleChanged] = &TRoomSession::OnCastleChanged;
    answers_[msg::kCastleAnswer] = &TRoomSession::OnCastleReply;
}

// Stops the session, re-entry and close timers, whose callbacks all capture this.
TRoomSession::~TRoomSession() {
    StopSessionTimer();
    StopReentryTimer();
    if (close_timer_) timers_.StopTimer(close_timer_);
}

// ---- state

TRoomLoginState TRoomSession::LoginState() const {
    // Each accessor takes mutex_ and returns a value copy, so callers on any thread get a
    // consistent snapshot rather than a live view.
    std::lock_guard lock(mutex_);
    return state_;
}
bool TRoomSession::LoggedIn() const {
    std::lock_guard lock(mutex_);
    return logged_in_;
}
std::string TRoomSession::FailureText() const {
    std::lock_guard lock(mutex_);
    return failure_text_;
}
std::string TRoomSession::CloseText() const {
    std::lock_guard lock(mutex_);
    return close_text_;
}
TRoomLoginParam TRoomSession::Param() const {
    std::lock_guard lock(mutex_);
    return param_;
}
room::RoomRecord TRoomSession::Room() const {
    std::lock_guard lock(mutex_);
    return room_;
}
size_t TRoomSession::MemberCount() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}
std::optional<TMemberEntry> TRoomSession::Member(uint32_t user_id) const {
    std::lock_guard lock(mutex_);
    // While logged out this reports nothing, even though OnUserEntered may already have stored
    // entries before the enter reply.
    if (!logged_in_) return std::nullopt;
    auto it = members_.find(user_id);
    if (it == members_.end()) return std::nullopt;
    return it->second;
}
std::vector<TMemberEntry> TRoomSession::Members() const {
    std::lock_guard lock(mutex_);
    std::vector<TMemberEntry> out;
    if (!logged_in_) return out;
    for (const auto &[id, m] : members_) out.push_back(m);
    return out;
}
// The first value is coins, the second is points.
std::pair<int64_t, int64_t> TRoomSession::Balances() const {
    std::lock_guard lock(mutex_);
    return {coins_, points_};
}
int64_t TRoomSession::RoundTripMs() const {
    std::lock_guard lock(mutex_);
    return round_trip_ms_;
}
std::vector<TChannel> TRoomSession::Channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}
std::string TRoomSession::LevelNames() const {
    std::lock_guard lock(mutex_);
    return level_names_;
}
std::string TRoomSession::RightsTable() const {
    std::lock_guard lock(mutex_);
    return rights_table_;
}
std::string TRoomSession::WelcomeText() const {
    std::lock_guard lock(mutex_);
    return welcome_text_;
}
bool TRoomSession::ReEntering() const {
    std::lock_guard lock(mutex_);
    return reentering_;
}
uint32_t TRoomSession::ServerAddr() const {
    std::lock_guard lock(mutex_);
    return param_.ServerAddr;
}
uint16_t TRoomSession::ServerPort() const {
    std::lock_guard lock(mutex_);
    return param_.ServerPort;
}
uint32_t TRoomSession::RoomId() const {
    std::lock_guard lock(mutex_);
    return param_.RoomId;
}

// Reads the server endpoint under the lock and sends outside it. The body's first byte is passed
// as the message type, so the body must not be empty. With no reliable flag, the sender's default
// overload is used.
bool TRoomSession::Send(const std::vector<uint8_t> &body, std::optional<bool> reliable) {
    uint32_t addr;
    uint16_t port;
    {
        std::lock_guard lock(mutex_);
        addr = param_.ServerAddr;
        port = param_.ServerPort;
    }
    return reliable ? SendMessageTo(sender_, addr, port, body[0], body, *reliable)
                    : SendMessageTo(sender_, addr, port, body[0], body);
}

// Skips a null window, so a session built without a hall or window posts nothing there.
void TRoomSession::Post(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (window) PostMessage(window, msg, wparam, lparam);
}

// The caller must hold mutex_. This leaves received_, mic_order_, castle_ and the balances
// untouched; Login resets received_ itself.
void TRoomSession::ClearTables() {
    channels_.clear();
    live_user_ = 0;
    members_.clear();
    rights_.reset();
    rights_table_.clear();
}

// ---- the window's thread

void TRoomSession::OpenRoom(bool restricted, bool auto_receive, bool hidden, const TRoomLoginParam &param) {
    {
        // The settings for this entry are stored before Login reads them. first_mic_order_ is
        // rearmed so that TakeFirstMicOrder reports auto_receive once for this room.
        std::lock_guard lock(mutex_);
        restricted_ = restricted;
        auto_receive_ = auto_receive;
        first_mic_order_ = true;
        hidden_ = hidden;
        param_ = param;
        room_.RoomId = param.RoomId;
    }
    Login();
}

void TRoomSession::SetNoGiftMessages(bool on) {
    std::lock_guard lock(mutex_);
    // This flag is read into the enter request only on the next Login.
    no_gift_messages_ = on;
}

void TRoomSession::Login() {
    room::EnterRequest q;
    {
        std::lock_guard lock(mutex_);
        // Login proceeds only when the session is not closing and either the last attempt failed
        // or it is idle and logged out. A call while LoggingIn or InRoom does nothing, so repeated
        // calls send no second request.
        if (closing_ ||
            !(state_ == TRoomLoginState::Failed || (state_ == TRoomLoginState::Idle && !logged_in_)))
            return;
        failure_text_.clear();
        state_ = TRoomLoginState::LoggingIn;
        // Clears every fetch flag, so FetchRoomData starts again from the rights step after this
        // entry.
        received_ = Flags{};
        q.UserId = param_.UserId;
        q.NickName = param_.NickName;
        q.PasswordHash = param_.PasswordHash;
        q.RoomPassword = param_.RoomPassword;
        q.ClientVersion = param_.ClientVersion;
        // A hidden entry is sent as 3, otherwise 0.
        q.Hidden = hidden_ ? 3 : 0;
        q.NoGiftMessages = no_gift_messages_ ? 1 : 0;
        q.ServerAddr = param_.ServerAddr;
        q.Line = param_.LineIndex;
        q.UserType = param_.UserGroup;
        // Counting from now keeps the link-lost check off a stale reply time. Zeroed ticks give
        // the login timeout its full count: the sixth tick without an answer fails.
        last_reply_ms_ = timers_.clock().NowMs();
        session_ticks_ = 0;
    }
    // The local address, the adapter address without dashes and the trimmed disk serial are
    // gathered outside the lock.
    q.LocalAddr = LocalAddress();
    q.Mac = WithoutDashes(GetAdapterAddress());
    q.DiskSerial = Trim(GetDiskSerial());
    Send(room::Encode(q));
    // Restarts the session timer, which enforces the login timeout and later sends keep-alives.
    StartSessionTimer();
}

void TRoomSession::Logout() {
    room::LeaveRequest q;
    {
        std::lock_guard lock(mutex_);
        // Nothing is sent when not logged in, so a second Logout, or one after a failed entry, is
        // silent.
        if (!logged_in_) return;
        logged_in_ = false;
        state_ = TRoomLoginState::Idle;
        // The leave request carries the user id and the entry id from the enter reply.
        q = {param_.UserId, param_.EntryId};
        ClearTables();
    }
    Send(room::Encode(q));
}

void TRoomSession::Close() {
    bool removed;
    {
        std::lock_guard lock(mutex_);
        // closed_ makes Close run only once.
        if (closed_) return;
        closed_ = true;
        removed = removed_;
    }
    // When removed_ was set by a removal message, no leave request is sent.
    if (!removed) Logout();
    {
        std::lock_guard lock(mutex_);
        // From here on, Dispatch drops every incoming message and Login refuses to run.
        closing_ = true;
        ClearTables();
    }
    StopReentryTimer();
    StopSessionTimer();
    const uint32_t room = RoomId();
    // The hall gets this room's state with 1, the same value posted on a login failure, and then a
    // close request naming the room.
    Post(hall_, wm::kRoomState, room, 1);
    Post(hall_, wm::kCloseRoom, 0, room);
}

void TRoomSession::StartSessionTimer() {
    // Always restarts, so a second start replaces the running timer.
    StopSessionTimer();
    session_timer_ = timers_.StartTimer(kSessionTickMs, [this] { SessionTick(); });
}
void TRoomSession::StopSessionTimer() {
    if (session_timer_) timers_.StopTimer(session_timer_);
    session_timer_ = 0;
}
void TRoomSession::StartReentryTimer() {
    // Unlike the session timer, a running re-entry timer is kept, so repeated link-lost ticks do
    // not push back its first run.
    if (reentry_timer_) return;
    reentry_timer_ = timers_.StartTimer(kReentryTickMs, [this] { ReentryTick(); });
}
void TRoomSession::StopReentryTimer() {
    if (reentry_timer_) timers_.StopTimer(reentry_timer_);
    reentry_timer_ = 0;
}

void TRoomSession::SessionTick() {
    TRoomLoginState state;
    int ticks;
    {
        std::lock_guard lock(mutex_);
        // One tick works by state. While LoggingIn, the sixth tick ends the attempt. While InRoom,
        // it sends a keep-alive, retries missing room data on even ticks, and starts re-entry once
        // replies have stopped for too long. On Failed, set by OnEnterReply, it reports and stops.
        ticks = ++session_ticks_;
        state = state_;
    }
    // Ticks 1 to 5 wait; tick 6 sets Failed with the timeout text and notifies both the callback
    // and the hall.
    if (state == TRoomLoginState::LoggingIn && ticks > 5) {
        StopSessionTimer();
        {
            std::lock_guard lock(mutex_);
            state_ = TRoomLoginState::Failed;
            failure_text_ = "登录超时";
        }
        if (OnFailure) OnFailure("登录超时");
        Post(hall_, wm::kRoomState, RoomId(), 1);
        return;
    }
    if (state == TRoomLoginState::InRoom) {
        room::KeepAlive q;
        bool lost;
        {
            std::lock_guard lock(mutex_);
            q = {param_.UserId, param_.EntryId};
            keepalive_sent_ms_ = timers_.clock().NowMs();
            // The gap is measured from the last keep-alive reply, enter reply, login or re-entry
            // reset. A last reply at 10 000 ms and a send at 10 000 + kLinkLostMs + 1 counts as
            // lost.
            lost = keepalive_sent_ms_ - last_reply_ms_ > kLinkLostMs;
        }
        Send(room::Encode(q));
        // Every second tick repeats whichever fetch step has not been answered yet.
        if (ticks % 2 == 0) FetchRoomData();
        if (lost) StartReentryTimer();
    } else if (state == TRoomLoginState::Failed) {
        StopSessionTimer();
        if (OnFailure) OnFailure(FailureText());
        Post(hall_, wm::kRoomState, RoomId(), 1);
        return;
    }
    std::lock_guard lock(mutex_);
    // Wraps the counter back to 1 after 100 so it stays small. 1 has the same parity as 101, so
    // the even-tick rhythm continues.
    if (session_ticks_ > 100) session_ticks_ = 1;
}

void TRoomSession::ReentryTick() {
    // Runs on every re-entry period until the timer is stopped. OnEnterReply posts kRoomTimers (1,
    // 0) to the window, which stops it once the room is entered again. Each run drops the session
    // to Idle and logged out, so Login accepts a new attempt, and asks the hall to relocate the
    // room.
    const uint32_t room = RoomId();
    {
        std::lock_guard lock(mutex_);
        // Resetting the reply time gives the next entry a fresh link-lost window.
        last_reply_ms_ = timers_.clock().NowMs();
        logged_in_ = false;
        state_ = TRoomLoginState::Idle;
        ClearTables();
        reentering_ = true;
    }
    if (OnMembersCleared) OnMembersCleared();
    Post(hall_, wm::kRelocateRoom, 0, room);
    if (OnTip) OnTip("【系统消息】：正在重连服务器。。。");
}

void TRoomSession::RequestLevelNames() {
    room::LevelNamesRequest q;
    {
        std::lock_guard lock(mutex_);
        // Level names are asked for only while InRoom and only until they have arrived.
        if (state_ != TRoomLoginState::InRoom || received_.level_names) return;
        q.EntryId = param_.EntryId;
        q.UserId = param_.UserId;
    }
    Send(room::Encode(q));
}

void TRoomSession::FetchRoomData() {
    // the entry lines name each member's level: asked for beside the first step, until it came
    RequestLevelNames();
    std::vector<uint8_t> body;
    {
        std::lock_guard lock(mutex_);
        // Sends at most one request per call: the first step not yet received, in the order
        // rights, members, mic order, welcome, gifts. The reply handlers also send later steps
        // directly, so these periodic calls mainly repeat a step whose answer was lost or
        // rejected.
        if (state_ != TRoomLoginState::InRoom) return;
        if (!received_.rights) {
            auto own = members_.find(param_.UserId);
            // The rights request carries the own room role, so it waits until OnEnterReply has
            // created the own member entry.
            if (own == members_.end()) return;
            body = room::Encode(room::RightsRequest{param_.EntryId, param_.UserId,
                                                    own->second.User.State.RoomRole, param_.UserGroup});
        } else if (!received_.members) {
            body = room::Encode(room::MemberListRequest{});
        } else if (!received_.mic_order) {
            body = room::Encode(room::MicOrderRequest{param_.UserId});
        } else if (!received_.welcome) {
            body = room::Encode(room::WelcomeRequest{});
        } else if (!received_.gifts) {
            body = room::Encode(room::GiftHistoryRequest{});
        } else {
            return;
        }
    }
    Send(body);
}

void TRoomSession::HandleWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    // Runs on the window's thread, where the timers are driven. A wparam of 1 addresses the
    // re-entry timer and 2 the session timer; a non-zero lparam starts the timer instead of
    // stopping it.
    if (msg == wm::kRoomTimers) {
        if (wparam == 1) lparam ? StartReentryTimer() : StopReentryTimer();
        if (wparam == 2) lparam ? StartSessionTimer() : StopSessionTimer();
        return;
    }
    if (msg != wm::kRoomRemoved) return;
    {
        std::lock_guard lock(mutex_);
        if (wparam != 0 || close_text_.empty())
            close_text_ = "您已经退出房间" + RemovalReasonText(uint32_t(wparam));
        removed_ = true;
    }
    // Only one close is pending at a time; later removals only update the text.
    if (close_timer_) return;
    close_timer_ = timers_.StartTimer(kCloseDelayMs, [this] {
        // The callback stops its own timer, making it one-shot, then reports the final close text
        // and asks the window to close after kCloseDelayMs.
        timers_.StopTimer(close_timer_);
        close_timer_ = 0;
        if (OnClosed) OnClosed(CloseText());
        Post(window_, wm::kRoomClose, 0, 0);
    });
}

void TRoomSession::Route(uint8_t type, TRoute handler) {
    // A route registered for a type takes precedence over the built-in handler under both delivery
    // codes.
    answer_routes_[type] = handler;
    notice_routes_[type] = std::move(handler);
}

void TRoomSession::SetRoom(const room::RoomRecord &record) {
    std::lock_guard lock(mutex_);
    room_ = record;
}

void TRoomSession::RemovedWith(const std::string &text) {
    uint32_t room;
    {
        std::lock_guard lock(mutex_);
        // The text is stored before a code-0 removal is posted, so HandleWindowMessage keeps it as
        // the close text.
        close_text_ = text;
        room = param_.RoomId;
    }
    Post(window_, wm::kRoomRemoved, 0, intptr_t(room));
}

// Returns false without sending while logged out.
bool TRoomSession::SendRequest(const std::vector<uint8_t> &body) { return LoggedIn() && Send(body); }

bool TRoomSession::MembersLoaded() const {
    std::lock_guard lock(mutex_);
    return received_.members;
}

bool TRoomSession::Restricted() const {
    std::lock_guard lock(mutex_);
    return restricted_;
}

bool TRoomSession::HiddenLogin() const {
    std::lock_guard lock(mutex_);
    return hidden_;
}

std::optional<room::RightsTable> TRoomSession::Rights() const {
    std::lock_guard lock(mutex_);
    return rights_;
}

// ---- delivery threads

void TRoomSession::Dispatch(int code, uint8_t type, const uint8_t *body, size_t size) {
    {
        std::lock_guard lock(mutex_);
        // Once Close has set closing_, every message is dropped.
        if (closing_) return;
    }
    if (code != kDeliveryAnswer && code != kDeliveryNotice) return;
    // type indexes the chosen table directly.
    const Handler h = (code == kDeliveryAnswer ? answers_ : notices_)[type];
    const TRoute &route = (code == kDeliveryAnswer ? answer_routes_ : notice_routes_)[type];
    // Types with neither a handler nor a route only raise unhandled_.
    if (h == &TRoomSession::OnIgnored && !route) {
        ++unhandled_;
        return;
    }
    // Any exception from a route or handler is swallowed here, so it never reaches the delivery
    // thread's caller.
    try {
        if (route)
            route(body, size);
        else
            (this->*h)(body, size);
    } catch (...) {
    }
}

void TRoomSession::OnEnterReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::EnterReply>(body, size);
    if (!r) return;
    uint32_t room;
    std::string tip;
    {
        std::lock_guard lock(mutex_);
        if (state_ != TRoomLoginState::LoggingIn) return;  // a late or repeated answer
        room = param_.RoomId;
        // Any result other than kEntered ends the attempt as Failed; SessionTick then reports
        // failure_text_ and stops its timer.
        if (r->Result != room::kEntered) {
            if (r->Result == room::kEnterWrongPassword) {
                // the account is forgotten: a later entry goes in as a guest
                param_.UserId = 0;
                param_.UserGroup = 0;
                param_.PasswordHash.clear();
                param_.NickName.clear();
            }
            state_ = TRoomLoginState::Failed;
            failure_text_ = EnterResultText(r->Result);
            return;
        }
        // On success, the reply overwrites the login parameters with the server's view: the ids,
        // group, extra data, the ticket kept as RoomKey, the name, the rights key, the state and
        // the level icon.
        coins_ = r->Coins;
        points_ = r->Points;
        param_.UserId = r->UserId;
        param_.EntryId = r->EntryId;
        param_.UserGroup = r->User.UserType;
        param_.Extra = r->Extra;
        param_.RoomKey = r->ServerTicket;
        param_.NickName = r->User.NickName;
        param_.RightsKey = r->User.RightsKey;
        param_.State = r->User.State;
        param_.UserByte = r->User.LevelIcon;
        room_ = r->Room;
        // The own entry is created or replaced so that FetchRoomData can send the rights request
        // with the own role.
        TMemberEntry &own = members_[r->UserId];
        own.User = r->User;
        logged_in_ = true;
        last_reply_ms_ = timers_.clock().NowMs();
        state_ = TRoomLoginState::InRoom;
        reentering_ = false;
        channels_.clear();
        // At most three video channels are kept: with VideoChannels 5, entries 0 to 2 are used.
        // Entry 3 always feeds the live channel.
        for (size_t i = 0; i < std::min<size_t>(r->Room.VideoChannels, 3); ++i)
            channels_.push_back({r->Channels[i], 0});
        live_user_ = 0;
        live_ = {r->Channels[3], 0};
        // Only a member with a non-zero user type and a known previous address gets the last-login
        // tip.
        if (r->User.UserType != 0 && r->LastLoginAddr != 0)
            tip = "【提示】：您上次登陆的时间为" + FormatDateTime(r->LastLogin) + ", IP为" +
                  AddrToText(r->LastLoginAddr);
    }
    // The hall gets state 0 for this room, and kRoomTimers (1, 0) stops the re-entry timer on the
    // window's thread.
    Post(hall_, wm::kRoomState, room, 0);
    Post(window_, wm::kRoomTimers, 1, 0);
    Post(window_, wm::kRoomMember, 15, 0);
    Post(window_, wm::kRoomEntered, 0, 0);
    // the room's data right away: waiting for the session timer's second tick left a member looking at
    // an empty member list and empty mic slots for ten seconds
    FetchRoomData();
    if (!tip.empty() && window_) {
        // the tip goes out on the window's thread, where the chat output lives
        PostCall(window_, [this, tip] {
            if (OnTip) OnTip(tip);
        });
    }
}

void TRoomSession::OnKeepAliveReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::KeepAliveReply>(body, size);
    if (!r) return;
    int64_t rtt;
    {
        std::lock_guard lock(mutex_);
        // Replies for another user id are ignored and do not refresh the link.
        if (r->UserId != param_.UserId) return;
        last_reply_ms_ = timers_.clock().NowMs();
        // A keep-alive sent at 20 000 ms and answered at 20 140 ms gives 140. The window gets the
        // value clamped at 0.
        rtt = round_trip_ms_ = last_reply_ms_ - keepalive_sent_ms_;
    }
    Post(window_, wm::kRoomLinkQuality, uintptr_t(std::max<int64_t>(0, rtt)), 0);
}

void TRoomSession::OnRights(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::RightsReply>(body, size);
    if (!r) return;
    // a line that is not four numbers rejects the table, and the fetch waits for a whole one
    auto table = room::ParseRightsTable(r->Text);
    if (!table) return;
    {
        std::lock_guard lock(mutex_);
        rights_table_ = r->Text;
        rights_ = std::move(table);
        received_.rights = true;
    }
    // Asks for the member list at once instead of waiting for the next even tick.
    Send(room::Encode(room::MemberListRequest{}));
}

void TRoomSession::OnWelcome(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::WelcomeReply>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        welcome_text_ = r->Text;
        received_.welcome = true;
    }
    if (OnWelcomeText) OnWelcomeText(r->Text);
    // Chains the gift history request, the last fetch step.
    Send(room::Encode(room::GiftHistoryRequest{}));
}

void TRoomSession::OnChat(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::ChatMessage>(body, size);
    // Chat that arrives while logged out is decoded and dropped.
    if (!r || !LoggedIn()) return;
    if (OnChatLine) OnChatLine(*r);
}

void TRoomSession::OnShakeNotice(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::Shake>(body, size);
    if (!r || !LoggedIn()) return;
    {
        std::lock_guard lock(mutex_);
        // Only shakes aimed at this user reach OnShake, which gets the sender's id.
        if (r->TargetId != param_.UserId) return;
    }
    if (OnShake) OnShake(r->UserId);
}

void TRoomSession::OnOnlineStatus(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::OnlineStatus>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        auto it = members_.find(r->UserId);
        // Unknown members are skipped. The own parameters follow the own entry's status.
        if (it == members_.end()) return;
        it->second.User.State.OnlineStatus = r->Status;
        if (r->UserId == param_.UserId) param_.State.OnlineStatus = r->Status;
    }
    Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(r->UserId));
}

bool TRoomSession::SendChat(uint32_t target, const std::string &text, uint8_t kind, bool is_public,
                            uint8_t font_size, uint32_t font_colour, bool bold, bool italic, bool underline) {
    room::ChatMessage q;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return false;
        q.ServerTicket = param_.RoomKey;
        q.SenderId = param_.UserId;
        q.EntryId = param_.EntryId;
        q.RoomId = param_.RoomId;
        q.UserType = param_.UserGroup;
    }
    // SenderTick is the clock's millisecond count truncated to 32 bits.
    q.SenderTick = static_cast<uint32_t>(timers_.clock().NowMs());
    q.Kind = kind;
    q.FontSize = font_size;
    q.FontColor = font_colour;
    q.Bold = bold;
    q.Italic = italic;
    q.Underline = underline;
    // Bulletins are forced to target 0 whatever target was given.
    q.TargetId = kind == room::kBulletin ? 0 : target;
    q.Public = is_public ? 1 : 0;
    q.Text = text;
    return Send(room::Encode(q));
}

bool TRoomSession::SendShake(uint32_t target) {
    room::Shake q;
    // A false from FromMe stops the send, and the same applies in each Send* method that calls it.
    if (!FromMe(q)) return false;
    q.TargetId = target;
    return Send(room::Encode(q));
}

void TRoomSession::OnAcclaimNotice(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::Acclaimed>(body, size);
    if (!r || !LoggedIn()) return;
    if (OnAcclaimed) OnAcclaimed(*r);
}

void TRoomSession::OnAcclaimReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::AcclaimReply>(body, size);
    if (!r) return;
    // Balances are taken from the reply only when the acclaim went through or failed for too few
    // coins. Every result still reaches OnAcclaimResult.
    if (r->Result == room::kAcclaimDone || r->Result == room::kAcclaimTooFewCoins) {
        {
            std::lock_guard lock(mutex_);
            coins_ = r->Coins;
            points_ = r->Points;
        }
        Post(window_, wm::kRoomBalances, 0, 0);
    }
    if (OnAcclaimResult) OnAcclaimResult(r->Result);
}

bool TRoomSession::SendAcclaim(uint32_t acclaim_id, uint32_t target) {
    room::Acclaim q;
    if (!FromMe(q)) return false;
    q.AcclaimId = acclaim_id;
    // The target id travels in the Value field.
    q.Value = target;
    return Send(room::Encode(q));
}

void TRoomSession::SetAcclaimValue(uint32_t user_id, uint32_t value) {
    std::lock_guard lock(mutex_);
    // Unknown ids are ignored.
    if (auto it = members_.find(user_id); it != members_.end()) it->second.User.LastAcclaim = value;
}

bool TRoomSession::SendOnlineStatus(uint8_t status) {
    room::OnlineStatus q;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return false;
        q.UserId = param_.UserId;
        // the own entry shows it at once
        if (auto it = members_.find(param_.UserId); it != members_.end())
            it->second.User.State.OnlineStatus = status;
    }
    q.Status = status;
    return Send(room::Encode(q));
}

void TRoomSession::OnGiftHistory(const uint8_t *body, size_t size) {
    // The body is only checked to decode. On success the gifts step is marked done and the raw
    // body is handed to the route registered for the gift broadcast type, if there is one.
    if (!room::Decode<room::GiftHistoryReply>(body, size)) return;
    {
        std::lock_guard lock(mutex_);
        received_.gifts = true;
    }
    // then shown as the room's gift broadcast
    if (const TRoute &show = notice_routes_[msg::kGiftBroadcast]) show(body, size);
}

void TRoomSession::SetBalances(int64_t coins, int64_t points) {
    {
        std::lock_guard lock(mutex_);
        coins_ = coins;
        points_ = points;
    }
    // Posted after unlocking, so the window reads the new pair through Balances.
    Post(window_, wm::kRoomBalances, 0, 0);
}

void TRoomSession::OnLevelNames(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::LevelNamesReply>(body, size);
    if (!r) return;
    std::lock_guard lock(mutex_);
    level_names_ = r->Text;
    // Setting the flag stops RequestLevelNames from asking again.
    received_.level_names = true;
}

void TRoomSession::OnBalance(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::BalanceNotice>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        // Only the own balance is stored; notices about other users are dropped.
        if (r->UserId != param_.UserId) return;
        coins_ = r->Coins;
        points_ = r->Points;
    }
    Post(window_, wm::kRoomBalances, 0, 0);
}

void TRoomSession::OnUserEntered(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::UserEntered>(body, size);
    if (!r) return;
    const uint32_t id = r->User.UserId;
    {
        std::lock_guard lock(mutex_);
        const bool known = members_.contains(id);
        members_[id].User = r->User;
        // The record is always stored, but a repeated entry for a member already known, or any
        // entry while closing, is not announced; the own entry is announced again. A second notice
        // for member 42 updates its record silently.
        if ((known && id != param_.UserId) || closing_) return;
    }
    Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(id));
    if (OnMemberArrived) OnMemberArrived(r->User);
    Post(window_, wm::kRoomSortViews, 0, 0);
}

void TRoomSession::OnUserLeft(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::UserLeft>(body, size);
    if (!r) return;
    uint32_t room;
    bool own;
    std::optional<room::UserRecord> gone;
    {
        std::lock_guard lock(mutex_);
        own = r->UserId == param_.UserId;
        room = param_.RoomId;
        if (auto it = members_.find(r->UserId); it != members_.end()) {
            gone = it->second.User;
            members_.erase(it);
        }
    }
    // Being moved to another room is posted as removal reason 4. Leaving by itself posts nothing.
    // Any other reason is posted with its own code, and RemovalReasonText gives text only for
    // codes 1 to 4.
    if (own && r->Reason == room::kOtherRoom) Post(window_, wm::kRoomRemoved, 4, room);
    if (own && r->Reason != room::kLeftByItself && r->Reason != room::kOtherRoom)
        Post(window_, wm::kRoomRemoved, r->Reason, room);
    // The window notifications follow only when the member was in the map.
    if (!gone) return;
    if (OnMemberLeft) OnMemberLeft(*gone);
    Post(window_, wm::kRoomMemberLeft, r->UserId, r->Reason);
    Post(window_, wm::kRoomMemberGone, r->UserId, 0);
    Post(window_, wm::kRoomSortViews, 0, 0);
    Post(window_, wm::kRoomCloseReceiver, r->UserId, 0);
}

void TRoomSession::OnUserState(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::UserState>(body, size);
    if (!r) return;
    bool own, mic_changed;
    uint8_t old_state;
    {
        std::lock_guard lock(mutex_);
        auto it = members_.find(r->UserId);
        if (it == members_.end()) return;
        old_state = it->second.User.State.MicState;
        mic_changed = old_state != r->State.MicState;
        // A rights-replacement marker also swaps the member's rights key, and the own copy in
        // param_ when it is this user.
        if (r->State.Marker == room::kReplaceRightsMarker) {
            it->second.User.RightsKey = r->State.NewRightsKey;
            if (r->UserId == param_.UserId) param_.RightsKey = r->State.NewRightsKey;
        }
        it->second.User.State = r->State;
        own = r->UserId == param_.UserId;
        if (own) param_.State = r->State;
    }
    if (own) {
        Post(window_, wm::kRoomMember, wm::kMemberOwnMic, r->State.MicState);
    } else {
        if (mic_changed && OnMicStateChanged)
            if (const auto m = Member(r->UserId)) OnMicStateChanged(m->User, old_state);
        Post(window_, wm::kRoomMember, wm::kMemberMedia, intptr_t(r->UserId));
    }
    // The receiver is closed both when the member has no mic and when the mic state changed.
    if (r->State.MicState == room::kMicNone || mic_changed)
        Post(window_, wm::kRoomCloseReceiver, r->UserId, 0);
    Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(r->UserId));
}

void TRoomSession::OnSeal(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::UserValue>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        auto it = members_.find(r->UserId);
        if (it == members_.end()) return;
        // The value is stored as the member's seal id; unknown members are skipped.
        it->second.User.SealId = r->Value;
    }
    Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(r->UserId));
}

void TRoomSession::SetCastleBits(uint32_t user_id, unsigned bit, bool on) {
    // The caller must hold mutex_. Id 0 means no holder and is skipped; the own param_ copy of the
    // rights key is kept in step.
    if (user_id == 0) return;
    auto it = members_.find(user_id);
    if (it == members_.end()) return;
    it->second.User.RightsKey = room::WithRight(it->second.User.RightsKey, bit, on);
    if (user_id == param_.UserId) param_.RightsKey = room::WithRight(param_.RightsKey, bit, on);
}

void TRoomSession::OnCastleChanged(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::CastleChanged>(body, size);
    if (!r) return;
    std::vector<uint32_t> rows;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return;
        // Old holders lose their bits before new ones gain them, so a member who stays king (old
        // and new king both 7) ends with the bit set.
        SetCastleBits(r->OldKing, kBitCastleKing, false);
        SetCastleBits(r->OldQueen, kBitCastleQueen, false);
        SetCastleBits(r->NewKing, kBitCastleKing, true);
        SetCastleBits(r->NewQueen, kBitCastleQueen, true);
        // A new holder's name comes from the member list; failing that, it is kept when the same
        // id held the title before; otherwise it is empty.
        auto name = [&](uint32_t id, uint32_t old_id, const std::string &old_name) {
            if (auto it = members_.find(id); it != members_.end()) return it->second.User.NickName;
            return id == old_id ? old_name : std::string();
        };
        castle_.KingName = name(r->NewKing, castle_.King, castle_.KingName);
        castle_.QueenName = name(r->NewQueen, castle_.Queen, castle_.QueenName);
        castle_.King = r->NewKing;
        castle_.Queen = r->NewQueen;
        castle_.Amount = r->Amount;
        castle_.Since = r->Since;
        rows = {r->OldKing, r->OldQueen, r->NewKing, r->NewQueen};
    }
    // Rows with id 0 are skipped.
    for (uint32_t id : rows)
        if (id) Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(id));
    Post(window_, wm::kRoomCityPage, 0, 0);
    Post(window_, wm::kRoomSortViews, 0, 0);
}

void TRoomSession::OnCastleReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::CastleReply>(body, size);
    if (!r) return;
    std::vector<uint32_t> rows;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return;
        // whoever was marked before but is no longer king or queen loses the mark
        for (auto &[id, m] : members_) {
            const bool king = id == r->KingId, queen = id == r->QueenId;
            const uint32_t before = m.User.RightsKey;
            SetCastleBits(id, kBitCastleKing, king);
            SetCastleBits(id, kBitCastleQueen, queen);
            // Only rows whose rights key actually changed are redrawn.
            if (m.User.RightsKey != before) rows.push_back(id);
        }
        // The castle record is replaced wholesale, names included, from the reply.
        castle_ = {r->KingId, r->QueenId, r->KingName, r->QueenName, r->Amount, r->Since};
    }
    for (uint32_t id : rows) Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(id));
    Post(window_, wm::kRoomCityPage, 0, 0);
    Post(window_, wm::kRoomSortViews, 0, 0);
}

TCastle TRoomSession::Castle() const {
    std::lock_guard lock(mutex_);
    return castle_;
}

void TRoomSession::OnMemberBatch(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::MemberBatch>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return;
        // Batches merge into the map by user id, so a member sent twice keeps the later record.
        for (const auto &u : r->Users) members_[u.UserId].User = u;
        // A non-zero More means further batches follow. Only the last batch marks the member step
        // done and triggers the follow-up requests.
        if (r->More != 0) return;
        received_.members = true;
    }
    Post(window_, wm::kRoomBuildLists, 0, 0);
    uint32_t user;
    {
        std::lock_guard lock(mutex_);
        user = param_.UserId;
    }
    // Castle, mic order, welcome and game points are requested together once the list is complete.
    Send(room::Encode(room::CastleRequest{}));
    Send(room::Encode(room::MicOrderRequest{user}));
    Send(room::Encode(room::WelcomeRequest{}));
    Send(room::Encode(room::GamePointsQuery{user}));
}

void TRoomSession::OnMicOrder(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::MicOrderNotice>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        mic_order_ = r->Entries;
        // Every channel's current user is reset and then filled from the order. Entries with a
        // channel outside the kept range stay only in mic_order_: with two channels, an entry for
        // channel 2 marks no channel.
        for (auto &c : channels_) c.CurrentUser = 0;
        for (const auto &e : mic_order_)
            if (e.Channel >= 0 && size_t(e.Channel) < channels_.size())
                channels_[size_t(e.Channel)].CurrentUser = e.UserId;
        // The mic order step counts as done only after the member list, matching FetchRoomData's
        // order.
        if (received_.members) received_.mic_order = true;
    }
    Post(window_, wm::kRoomMember, wm::kMemberMicOrder, 0);
}

void TRoomSession::OnGrant(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::PublishGrant>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return;
        // Kept and Granted always follow the notice, while the rest of the record is replaced only
        // by a grant. A revoke (Granted 0) therefore keeps the earlier fields.
        grant_.Kept = r->Kept;
        if (r->Granted != 0) grant_ = *r;
        grant_.Granted = r->Granted;
    }
    Post(window_, wm::kRoomMember, wm::kMemberPublish, r->Granted);
}

void TRoomSession::OnMicReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::MicReply>(body, size);
    if (!r || !LoggedIn()) return;
    // A non-zero result asks the window to reset its mic radio.
    if (r->Result != 0) Post(window_, wm::kRoomMicRadio, 0, 0);
    if (OnMicResult) OnMicResult(r->Result);
}

bool TRoomSession::SendMicRequest(uint8_t state) {
    room::MicRequest q;
    if (!FromMe(q)) return false;
    q.Wanted = state;
    return Send(room::Encode(q));
}

bool TRoomSession::SendLeaveMic() {
    room::LeaveMic q;
    if (!FromMe(q)) return false;
    return Send(room::Encode(q));
}

bool TRoomSession::SendMediaSwitch(bool video, bool audio) {
    room::MediaSwitch q;
    if (!FromMe(q)) return false;
    q.Video = video;
    q.Audio = audio;
    return Send(room::Encode(q));
}

bool TRoomSession::SendLinkReport() {
    room::Acclaim q;
    if (!FromMe(q)) return false;
    // Reuses the acclaim message with the link-report id and carries the round trip in Value,
    // clamped at 0.
    q.Value = uint32_t(std::max<int64_t>(0, RoundTripMs()));
    q.AcclaimId = room::kLinkReport;
    // a report that is lost is replaced by the next one a few seconds later
    return Send(room::Encode(q), false);
}

bool TRoomSession::SendPrivateMicAsk(uint32_t owner) {
    room::PrivateMicAsk q;
    if (!FromMe(q)) return false;
    q.OwnerId = owner;
    return Send(room::Encode(q));
}

bool TRoomSession::SendPrivateMicLink(uint32_t other, uint8_t state) {
    room::PrivateMicLink q;
    if (!FromMe(q)) return false;
    q.OtherId = other;
    q.State = state;
    return Send(room::Encode(q));
}

bool TRoomSession::SendPrivateMicAnswer(uint32_t viewer, bool accept) {
    room::PrivateMicAnswer q;
    {
        std::lock_guard lock(mutex_);
        // only an owner with a private mic answers
        if (!logged_in_ || param_.State.MicState < room::kMicPrivateVip) return false;
        q.UserId = param_.UserId;
        q.EntryId = param_.EntryId;
    }
    q.ViewerId = viewer;
    q.Accept = accept;
    return Send(room::Encode(q));
}

bool TRoomSession::SendManage(uint8_t action, uint32_t target, uint32_t value) {
    room::Manage q;
    if (!FromMe(q)) return false;
    // UserType is read through Param, a separate lock after FromMe.
    q.UserType = Param().UserGroup;
    q.Action = action;
    q.TargetId = target;
    q.Value = value;
    return Send(room::Encode(q));
}

bool TRoomSession::SendPrivateMicInvite(uint32_t target, bool end) {
    room::PrivateMicTarget q;
    if (!FromMe(q)) return false;
    q.UserType = Param().UserGroup;
    q.TargetId = target;
    // end selects the end-private-mic message instead of the invitation; both are built from the
    // same fields.
    return end ? Send(room::Encode(room::EndPrivateMic{q})) : Send(room::Encode(room::PrivateMicInvite{q}));
}

void TRoomSession::SetMemberFlags(uint32_t user_id, std::optional<bool> request, std::optional<bool> viewer) {
    std::lock_guard lock(mutex_);
    auto it = members_.find(user_id);
    if (it == members_.end()) return;
    // An empty optional leaves that flag as it is.
    if (request) it->second.PrivateMicRequest = *request;
    if (viewer) it->second.PrivateMicViewer = *viewer;
}

void TRoomSession::OnPrivateMicAskNotice(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::PrivateMicAsk>(body, size);
    if (!r) return;
    std::optional<room::UserRecord> viewer;
    {
        std::lock_guard lock(mutex_);
        // Handled only for asks addressed to this user while the own mic state is above 3.
        if (!logged_in_ || r->OwnerId != param_.UserId || param_.State.MicState <= 3) return;
        auto it = members_.find(r->UserId);
        if (it == members_.end()) return;
        it->second.PrivateMicRequest = true;
        viewer = it->second.User;
    }
    if (OnPrivateMicAsked) OnPrivateMicAsked(*viewer);
}

void TRoomSession::OnPrivateMicLinkNotice(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::PrivateMicLink>(body, size);
    if (!r) return;
    std::optional<room::UserRecord> other;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_ || r->OtherId != param_.UserId) return;
        auto it = members_.find(r->UserId);
        if (it == members_.end()) return;
        // State 0 marks the member as a viewer and 1 clears both the request and viewer flags.
        // State 2 changes no flag but closes that member's receiver below.
        if (r->State == 0) it->second.PrivateMicViewer = true;
        if (r->State == 1) it->second.PrivateMicRequest = it->second.PrivateMicViewer = false;
        other = it->second.User;
    }
    if (OnPrivateMicLink) OnPrivateMicLink(*other, r->State);
    Post(window_, wm::kRoomMember, wm::kMemberShow, intptr_t(r->UserId));
    Post(window_, wm::kRoomSortViews, 0, 0);
    if (r->State == 2) Post(window_, wm::kRoomCloseReceiver, r->UserId, 0);
}

void TRoomSession::OnPrivateMicGrantNotice(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::PrivateMicGrant>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        if (!logged_in_) return;
        // One grant is kept per owner, a newer one replacing the older, until TakePrivateMicGrant
        // removes it.
        private_grants_[r->OwnerId] = *r;
    }
    Post(window_, wm::kRoomMember, wm::kMemberPrivateGrant, intptr_t(r->OwnerId));
}

std::optional<room::PrivateMicGrant> TRoomSession::TakePrivateMicGrant(uint32_t owner) {
    std::lock_guard lock(mutex_);
    // Returns the grant and removes it, so each grant is handed out once.
    auto it = private_grants_.find(owner);
    if (it == private_grants_.end()) return std::nullopt;
    const room::PrivateMicGrant g = it->second;
    private_grants_.erase(it);
    return g;
}

void TRoomSession::OnInvited(const uint8_t *, size_t) {
    {
        std::lock_guard lock(mutex_);
        // an invitation reaching a member already on a mic changes nothing
        if (!logged_in_ || param_.State.MicState != room::kMicNone) return;
    }
    // Asks the window to put this user on a private VIP mic.
    Post(window_, wm::kRoomSetMic, 0, room::kMicPrivateVip);
}

void TRoomSession::OnOffMic(const uint8_t *, size_t) {
    {
        std::lock_guard lock(mutex_);
        // The window is told to drop the mic only when this user is currently on one.
        if (!logged_in_ || param_.State.MicState == room::kMicNone) return;
    }
    Post(window_, wm::kRoomSetMic, 0, room::kMicNone);
}

void TRoomSession::OnInviteReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::InviteReply>(body, size);
    // Only a successful (0) reply arms auto_receive_next_, which TakeAutoReceive consumes once.
    if (!r || r->Result != 0) return;
    std::lock_guard lock(mutex_);
    auto_receive_next_ = true;
}

std::optional<bool> TRoomSession::TakeFirstMicOrder() {
    std::lock_guard lock(mutex_);
    // Yields the auto-receive setting on the first call after OpenRoom and nothing afterwards.
    if (!std::exchange(first_mic_order_, false)) return std::nullopt;
    return auto_receive_;
}

bool TRoomSession::TakeAutoReceive() {
    std::lock_guard lock(mutex_);
    return std::exchange(auto_receive_next_, false);
}

std::vector<room::MicOrderEntry> TRoomSession::MicOrder() const {
    std::lock_guard lock(mutex_);
    return mic_order_;
}

room::PublishGrant TRoomSession::Grant() const {
    std::lock_guard lock(mutex_);
    return grant_;
}

TChannel TRoomSession::LiveChannel() const {
    std::lock_guard lock(mutex_);
    return live_;
}

uint32_t TRoomSession::Unmask(uint32_t key) const {
    std::lock_guard lock(mutex_);
    // XORs with the inverted room key, so applying it twice returns the input. A RoomKey of
    // 0x0000FFFF inverts to 0xFFFF0000, turning 0x12345678 into 0xEDCB5678.
    return key ^ ~param_.RoomKey;
}

void TRoomSession::OnChannels(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::ChannelNotice>(body, size);
    if (!r) return;
    {
        std::lock_guard lock(mutex_);
        // Only the channel slots set up at entry are refreshed, each with no current user until
        // the next mic order. Entry 3 updates only the live channel's entry, not its user.
        for (size_t i = 0; i < channels_.size(); ++i) channels_[i] = {r->Channels[i], 0};
        live_.Entry = r->Channels[3];
    }
    Post(window_, wm::kRoomMember, wm::kMemberChannels, 0);
}

// ---- the control centre

TRoomControlCenter::TRoomControlCenter(TTransCenter *center) : center_(center) {
    // Receives every message on the room slot for the registered sessions; the destructor
    // unregisters the slot.
    if (center_) center_->Register(TransSlot::Room, [this](const TTransMsg &m) { OnRoomMessage(m); });
}

TRoomControlCenter::~TRoomControlCenter() {
    if (center_) center_->Unregister(TransSlot::Room);
}

void TRoomControlCenter::Add(TRoomSession *session) {
    std::lock_guard lock(mutex_);
    // Sessions are held as raw pointers and not owned, and OnRoomMessage dereferences them, so
    // Remove has to run before a session is destroyed.
    sessions_.push_back(session);
}

void TRoomControlCenter::Remove(TRoomSession *session) {
    std::lock_guard lock(mutex_);
    // Removes every copy of the pointer.
    std::erase(sessions_, session);
}

size_t TRoomControlCenter::Count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void TRoomControlCenter::OnRoomMessage(const TTransMsg &m) {
    // Every session whose server address and port match gets the message. Delivery happens under
    // the centre's lock, so Add and Remove wait while a message is being delivered.
    std::lock_guard lock(mutex_);
    for (TRoomSession *s : sessions_)
        if (s->ServerAddr() == m.addr && s->ServerPort() == m.port)
            s->Dispatch(m.code, m.type, m.body, m.length);
}

}  // namespace zv
