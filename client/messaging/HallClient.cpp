/*
 * Runs the client's session with the hall servers. Login and GuestLogin drop any current session,
 * reload the chat server endpoint from settings and send a login request; answers come back
 * through the transport center's Client slot into OnMessage, which decodes them, updates the
 * session fields and posts window messages. The atomic state_ gates the requests (idle or failed,
 * then waiting, then logged in, failed, banned or locked); every other field is read and written
 * under mutex_. A heartbeat timer sends keep-alives, times their round trip from the answers and,
 * once a pending install report's count reaches 15, reports the install.
 */
#include "client/messaging/HallClient.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <tuple>

#include "client/foundation/Catalogues.h"
#include "client/foundation/DataFiles.h"
#include "client/foundation/MachineId.h"
#include "client/foundation/TextUtils.h"
#include "client/messaging/WindowMessages.h"
#include "platform/Gbk.h"
#include "platform/MessageQueue.h"
#include "platform/Text.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "protocol/Wire.h"

namespace zv {
namespace {

// For example, "AA-BB-CC" becomes "AABBCC".
std::string WithoutDashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

// The system time plus the local UTC offset (e.g. +8 h adds 28,800,000 ms) is converted to a date
// value; Reset and AfterLogin use its whole part as the day.
double LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return UnixMsToDateTime(ms + int64_t(local.tm_gmtoff) * 1000);
}

// The account typed is a user number when it is a positive 64-bit integer; its low 32 bits are sent.
uint32_t UserNumberOf(const std::string &account) {
    // The 19-digit cap keeps v*10 within uint64 (below 10^19), and the check after the loop
    // rejects anything above INT64_MAX. "4294967297" gives 1, and any non-digit gives 0.
    if (account.empty() || account.size() > 19) return 0;
    uint64_t v = 0;
    for (char c : account) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return 0;
    return static_cast<uint32_t>(v);
}

std::string LocalAddressText() {
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated; a failure or
    // an unresolved host gives an empty string.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    const uint32_t addr = ResolveHost(host);
    return addr ? AddrToText(addr) : std::string();
}

}  // namespace

// Lines with no '=' or with '=' first are skipped, a later duplicate name wins, and "a=b=c" gives
// name "a" with value "b=c".
std::map<std::string, std::string> ParseNameValueLines(const std::string &text) {
    std::map<std::string, std::string> out;
    for (std::string_view line : SplitLines(text)) {
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0)
            out[std::string(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return out;
}

TClient::TClient(ITransSender &sender, TimerService &timers, TClientPaths paths, TTransCenter *center)
    : Now(LocalNow), sender_(sender), timers_(timers), paths_(std::move(paths)), center_(center) {
    // The endpoint is loaded before registering, so the first delivery can already be checked
    // against it.
    ReloadEndpoint();
    if (center_) center_->Register(TransSlot::Client, [this](const TTransMsg &m) { OnMessage(m); });
}

TClient::~TClient() {
    // no delivery may be running or start once the callbacks go
    if (center_) center_->Unregister(TransSlot::Client);
    StopHeartbeat();
    OnUserInfo = nullptr;
    OnNotice = nullptr;
}

void TClient::ReloadEndpoint() {
    // Settings are read fresh on each call, and the name is resolved outside the lock.
    TClientSettings settings(paths_.Settings, paths_.KeyDir);
    const uint32_t addr = ResolveHost(settings.ChatServer());
    const uint16_t port = settings.ChatServerPort();
    std::lock_guard lock(mutex_);
    server_addr_ = addr;
    server_port_ = port;
}

void TClient::SetHallEndpoint(uint32_t addr, uint16_t port) {
    std::lock_guard lock(mutex_);
    hall_addr_ = addr;
    hall_port_ = port;
}

bool TClient::FromOurServers(uint32_t addr, uint16_t port) const {
    std::lock_guard lock(mutex_);
    // An address of 0 never matches, so an endpoint that did not resolve accepts nothing.
    return addr != 0 &&
           ((addr == server_addr_ && port == server_port_) || (addr == hall_addr_ && port == hall_port_));
}

bool TClient::Send(uint8_t type, const std::vector<uint8_t> &body) {
    uint32_t addr;
    uint16_t port;
    {
        // The endpoint is copied under the lock and sent outside it.
        std::lock_guard lock(mutex_);
        addr = server_addr_;
        port = server_port_;
    }
    return SendMessageTo(sender_, addr, port, type, body);
}

void TClient::Post(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (window) PostMessage(window, msg, wparam, lparam);
}

uint32_t TClient::TickMs() const { return static_cast<uint32_t>(timers_.clock().NowMs()); }

void TClient::Reset() {
    std::lock_guard lock(mutex_);
    user_id_ = 0;
    password_hash_.clear();
    user_group_ = 0;
    state_ = lsIdle;
    session_key_ = 0;
    flag_a_ = 0;
    trial_ = 0;
    // The account name, notice and user info are kept; the trial expiry becomes today.
    trial_expiry_ = std::floor(Now());
}

void TClient::Login(const std::string &account, const std::string &password) {
    // The trimmed password is converted to GBK and MD5-hex hashed; only that hash is stored and
    // sent.
    LoginWithHash(account, MD5Hex(ToGbk(Trim(password))));
}

void TClient::LoginWithHash(const std::string &account, const std::string &password_hash) {
    // Logout runs before Reset so that a live session's id and key are still there for the logout
    // request.
    Logout();
    Reset();
    ReloadEndpoint();
    {
        std::lock_guard lock(mutex_);
        user_id_ = UserNumberOf(account);
        account_ = account;
        password_hash_ = password_hash;
    }
    SendLogin();
}

void TClient::GuestLogin() {
    Logout();
    Reset();
    ReloadEndpoint();
    {
        std::lock_guard lock(mutex_);
        user_id_ = 0;
        account_.clear();
        password_hash_.clear();
    }
    SendLogin();
}

void TClient::SendLogin() {
    const uint8_t s = state_;
    // Only idle or failed can start a login; a login already waiting, logged in, banned or locked
    // is left alone.
    if (s != lsIdle && s != lsFailed) return;
    hall::LoginRequest r;
    {
        std::lock_guard lock(mutex_);
        r.UserId = user_id_;
        r.Account = account_;
        r.PasswordHash = password_hash_;
    }
    r.Mac = WithoutDashes(GetAdapterAddress());
    r.DiskSerial = Trim(GetDiskSerial());
    // The state becomes waiting before the send, so an answer that arrives at once finds it
    // waiting.
    state_ = lsWaiting;
    Send(msg::kLogin, hall::Encode(r));
}

std::pair<uint32_t, uint32_t> TClient::Session() const {
    std::lock_guard lock(mutex_);
    return {user_id_, session_key_};
}

void TClient::Logout() {
    const uint8_t s = state_;
    if (s == lsIdle) return;
    StopHeartbeat();
    // A logout message goes only from a live session; a login still waiting just returns to idle.
    if (s == lsLoggedIn) {
        hall::LogoutRequest r;
        {
            std::lock_guard lock(mutex_);
            r.UserId = user_id_;
            r.SessionKey = session_key_;
        }
        Send(msg::kLogout, hall::Encode(r));
    }
    state_ = lsIdle;
}

void TClient::AfterLogin() {
    uint32_t id;
    std::string hash;
    bool trial, notice;
    double expiry;
    std::string notice_text;
    {
        std::lock_guard lock(mutex_);
        id = user_id_;
        // A guest session keeps no password hash and only refreshes the user panel.
        if (id == 0) password_hash_.clear();
        hash = password_hash_;
        trial = trial_ != 0;
        expiry = trial_expiry_;
        notice = has_notice_ != 0;
        notice_text = notice_text_;
    }
    if (id == 0) {
        Post(MainWindow, wm::kRefreshUserPanel, 0, 0);
        return;
    }
    UpdatePasswordHashFile(paths_.UsersHashes, id, hash);
    // an expiry that is no date at all (not a finite number) says nothing about the trial
    if (trial && std::isfinite(expiry)) {
        const double today = std::floor(Now());
        std::string text;
        if (today > expiry) {
            text = "您的体验日期已过，请充值";
        } else {
            // Days are capped at 36500; expiry 45010 against today 45000 shows 10 days.
            const int days = static_cast<int>(std::min(std::floor(expiry - today), 36500.0));
            text = "您的体验号将在" + std::to_string(days) + "天之后到期，请及时充值";
        }
        {
            std::lock_guard lock(mutex_);
            popup_text_ = text;
        }
        Post(MainWindow, wm::kShowSystemMessage, 1, 0);
    }
    if (notice && !notice_text.empty()) {
        {
            std::lock_guard lock(mutex_);
            popup_text_ = notice_text;
        }
        Post(MainWindow, wm::kShowSystemMessage, 1, 0);
    }
}

bool TClient::RequestUserInfo(uint32_t target) {
    if (state_ != lsLoggedIn) return false;
    hall::UserInfoRequest r;
    std::tie(r.UserId, r.SessionKey) = Session();
    r.TargetId = target;
    return Send(msg::kUserInfo, hall::Encode(r));
}

bool TClient::UpdateProfile(const std::string &text) {
    // Like RequestUserInfo, this requires a live session; OpenSafeBox and SafeBoxTransfer send in
    // any state with whatever Session holds.
    if (state_ != lsLoggedIn) return false;
    hall::ProfileRequest r;
    std::tie(r.UserId, r.SessionKey) = Session();
    r.Text = text;
    return Send(msg::kUpdateProfile, hall::Encode(r));
}

bool TClient::OpenSafeBox(const std::string &safe_box_password) {
    hall::OpenSafeBoxRequest r;
    std::tie(r.UserId, r.SessionKey) = Session();
    r.PasswordHash = MD5Hex(ToGbk(safe_box_password));
    return Send(msg::kOpenSafeBox, hall::Encode(r));
}

bool TClient::SafeBoxTransfer(uint8_t operation, int64_t first, int64_t second) {
    hall::SafeBoxTransferRequest r;
    std::tie(r.UserId, r.SessionKey) = Session();
    r.Operation = operation;
    r.First = first;
    r.Second = second;
    return Send(msg::kSafeBoxTransfer, hall::Encode(r));
}

bool TClient::QueryLine() { return Send(msg::kQueryLine, hall::EncodeQueryLine()); }

bool TClient::ReportInstall(const std::string &mac, const std::string &local_addr) {
    if (state_ != lsLoggedIn) return false;
    auto customer = TakeInstallCustomerId(paths_.SetupMarker);
    // A missing or empty customer id sends nothing.
    if (!customer || customer->empty()) return false;
    hall::InstallReport r;
    {
        std::lock_guard lock(mutex_);
        r.SessionKey = session_key_;
        r.UserId = user_id_;
    }
    r.CustomerId = *customer;
    r.Mac = mac;
    r.LocalAddr = local_addr;
    return Send(msg::kInstallReport, hall::Encode(r));
}

void TClient::StartHeartbeat() {
    // A heartbeat_timer_ of 0 means no timer, so repeated starts keep a single timer.
    if (heartbeat_timer_) return;
    heartbeat_timer_ = timers_.StartTimer(kHeartbeatMs, [this] { HeartbeatTick(); });
}

void TClient::StopHeartbeat() {
    if (!heartbeat_timer_) return;
    timers_.StopTimer(heartbeat_timer_);
    heartbeat_timer_ = 0;
}

void TClient::HeartbeatTick() {
    // The tick keeps counting toward the install report even while not logged in.
    if (state_ == lsLoggedIn) {
        hall::HeartbeatRequest r;
        {
            std::lock_guard lock(mutex_);
            r.UserId = user_id_;
            r.PasswordHash = password_hash_;
            heartbeat_sent_ = TickMs();
        }
        Send(msg::kHeartbeat, hall::Encode(r));
    }
    bool report = false;
    {
        std::lock_guard lock(mutex_);
        if (report_pending_) {
            // Counting stops when the count reaches 15, and the report goes only if the user group
            // is nonzero then.
            if (heartbeat_count_ == 15) {
                report_pending_ = 0;
                report = user_group_ != 0;
            }
            ++heartbeat_count_;
        }
    }
    // This runs outside the lock because ReportInstall takes mutex_ itself.
    if (report) ReportInstall(WithoutDashes(GetAdapterAddress()), LocalAddressText());
}

void TClient::OnMessage(const TTransMsg &m) {
    if (m.code == msg::kDeliveryRequest) {
        // Only server notices are taken as requests, and only from the chat or hall endpoint.
        if (m.type != msg::kServerNotice || !FromOurServers(m.addr, m.port)) return;
        auto text = hall::DecodeServerNotice(m.body, m.length);
        if (text && OnNotice) OnNotice(*text, m.addr);
        return;
    }
    // Answers are dispatched by type without any address check.
    if (m.code != msg::kDeliveryResponse) return;
    switch (m.type) {
        case msg::kLoginAnswer: OnLoginAnswer(m.body, m.length); break;
        case msg::kUserInfoAnswer: OnUserInfoAnswer(m.body, m.length); break;
        case msg::kProfileAnswer:
            if (auto result = hall::DecodeProfileAnswer(m.body, m.length))
                Post(OptionsWindow, wm::kOptionsProfileResult, *result, static_cast<intptr_t>(*result));
            break;
        case msg::kSafeBoxAnswer:
            if (auto a = hall::DecodeSafeBoxAnswer(m.body, m.length)) {
                {
                    std::lock_guard lock(mutex_);
                    // Each 64-bit value is split low word first: 0x100000002 gives {2, 1}.
                    safe_box_ = {
                        static_cast<uint32_t>(a->First), static_cast<uint32_t>(uint64_t(a->First) >> 32),
                        static_cast<uint32_t>(a->Second), static_cast<uint32_t>(uint64_t(a->Second) >> 32)};
                }
                Post(SafeBoxWindow, wm::kSafeBoxOpened, 0, a->Result);
            }
            break;
        case msg::kSafeBoxTransferAnswer: OnSafeBoxTransferAnswer(m.body, m.length); break;
        case msg::kLineAnswer:
            if (auto text = hall::DecodeLineAnswer(m.body, m.length)) {
                {
                    std::lock_guard lock(mutex_);
                    line_text_ = *text;
                }
                Post(LoginWindow, wm::kLineAnswer, 0, 0);
            }
            break;
        case msg::kHeartbeatAnswer: {
            std::lock_guard lock(mutex_);
            heartbeat_answered_ = TickMs();
            // The unsigned 32-bit difference stays correct across a wrap of the tick counter and
            // is measured from the last heartbeat sent.
            heartbeat_rtt_ = heartbeat_answered_ - heartbeat_sent_;
            break;
        }
        default: break;
    }
}

void TClient::OnLoginAnswer(const uint8_t *p, size_t n) {
    auto a = hall::DecodeLoginAnswer(p, n);
    if (!a) return;
    // A zero user id marks the login failed in any state.
    if (a->UserId == 0) {
        state_ = lsFailed;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The group is stored whatever the result.
        user_group_ = a->UserGroup;
    }
    uint8_t waiting = lsWaiting;
    switch (a->Result) {
        case 0: {
            {
                std::lock_guard lock(mutex_);
                // a duplicate answer after the first one finds the state moved on
                if (state_ != lsWaiting) return;
                session_key_ = a->SessionKey;
                user_id_ = a->UserId;
                trial_ = a->Trial;
                trial_expiry_ = a->TrialExpiry;
                has_notice_ = a->NoticeFlag;
                notice_text_ = a->NoticeText;
                state_ = lsLoggedIn;
            }
            // Own details are requested only for a nonzero group; the main window starts the
            // heartbeat on the posted message.
            if (a->UserGroup != 0) RequestUserInfo(a->UserId);
            Post(MainWindow, wm::kRefreshUserPanel, 0, 0);
            Post(MainWindow, wm::kStartHeartbeat, 0, 0);
            break;
        }
        // A compare-exchange from waiting means a late answer cannot override a state that has
        // moved on.
        case 1: state_.compare_exchange_strong(waiting, lsFailed); break;
        case 2: state_.compare_exchange_strong(waiting, lsBanned); break;
        case 3: state_.compare_exchange_strong(waiting, lsLocked); break;
        default: break;
    }
}

void TClient::OnUserInfoAnswer(const uint8_t *p, size_t n) {
    auto a = hall::DecodeUserInfoAnswer(p, n);
    if (!a) return;
    bool own;
    {
        std::lock_guard lock(mutex_);
        // Only the logged-in user's answer replaces user_info_ entirely; any other user's answer
        // goes to OnUserInfo.
        own = a->UserId == user_id_ && user_id_ != 0;
        if (own) {
            user_info_ = ParseNameValueLines(a->Text);
            auto g = user_info_.find("UserGroup");
            int32_t group = 0;
            // A missing or unparsed UserGroup gives group 0.
            if (g != user_info_.end()) ParseCatalogueInt(g->second, group);
            user_group_ = static_cast<uint8_t>(group);
            max_rooms_ = static_cast<int32_t>(a->MaxRooms);
            flag_a_ = a->FlagA;
            flag_b_ = a->FlagB;
        }
    }
    if (own) {
        Post(MainWindow, wm::kRefreshUserPanel, 0, 0);
    } else if (OnUserInfo) {
        OnUserInfo(a->UserId, a->Text);
    }
}

void TClient::OnSafeBoxTransferAnswer(const uint8_t *p, size_t n) {
    auto a = hall::DecodeSafeBoxTransferAnswer(p, n);
    if (!a) return;
    // On an error the box values and money are left as they were.
    if (a->Error != 0) {
        Post(SafeBoxWindow, wm::kSafeBoxError, 0, a->Error);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        safe_box_ = {static_cast<uint32_t>(a->Value12), static_cast<uint32_t>(uint64_t(a->Value12) >> 32),
                     static_cast<uint32_t>(a->Value28), static_cast<uint32_t>(uint64_t(a->Value28) >> 32)};
        user_info_["UserMoney"] = std::to_string(a->Money);
        user_info_["UserTick"] = std::to_string(a->Ticks);
    }
    Post(SafeBoxWindow, wm::kSafeBoxTransferred, 0, 0);
    Post(MainWindow, wm::kRefreshUserPanel, 0, 0);
}

void TClient::SetUserInfoValues(const std::map<std::string, std::string> &values) {
    {
        std::lock_guard lock(mutex_);
        // Given names are overwritten and all other entries are kept.
        for (const auto &[name, value] : values) user_info_[name] = value;
    }
    Post(MainWindow, wm::kRefreshUserPanel, 0, 0);
}

// Each getter returns a copy taken under the lock.
#define ZV_GETTER(type, name, field)  \
    type TClient::name() const {      \
        std::lock_guard lock(mutex_); \
        return field;                 \
    }
ZV_GETTER(uint32_t, UserId, user_id_)
ZV_GETTER(uint32_t, SessionKey, session_key_)
ZV_GETTER(uint8_t, UserGroup, user_group_)
ZV_GETTER(int32_t, MaxRooms, max_rooms_)
ZV_GETTER(uint8_t, UserFlagA, flag_a_)
ZV_GETTER(uint8_t, UserFlagB, flag_b_)
ZV_GETTER(bool, TrialAccount, trial_ != 0)
ZV_GETTER(double, TrialExpiry, trial_expiry_)
ZV_GETTER(std::string, Account, account_)
ZV_GETTER(std::string, PasswordHash, password_hash_)

void TClient::SetPasswordHash(const std::string &hash) {
    std::lock_guard lock(mutex_);
    password_hash_ = hash;
}
ZV_GETTER(std::string, NoticeText, notice_text_)
ZV_GETTER(std::string, PopupText, popup_text_)
ZV_GETTER(std::string, LineText, line_text_)
using InfoMap = std::map<std::string, std::string>;
using SafeBox = std::array<uint32_t, 4>;
ZV_GETTER(InfoMap, UserInfo, user_info_)
ZV_GETTER(SafeBox, SafeBoxValues, safe_box_)
ZV_GETTER(uint32_t, HeartbeatRtt, heartbeat_rtt_)
ZV_GETTER(uint32_t, ServerAddr, server_addr_)
ZV_GETTER(uint16_t, ServerPort, server_port_)
#undef ZV_GETTER

std::string TClient::UserInfoValue(const std::string &name) const {
    std::lock_guard lock(mutex_);
    auto it = user_info_.find(name);
    // A missing name gives an empty string.
    return it == user_info_.end() ? std::string() : it->second;
}

}  // namespace zv
