/*
 * Holds the chat and hall servers' in-memory state: sessions, login rate buckets, wrong-key
 * counters, issued room keys and room memberships. It answers their requests, with the Store as
 * the lasting record. Network threads enter through Handle, which checks the message and takes
 * mutex_ before Dispatch picks a handler. Room servers call CheckRoomEntrant, JoinRoom, LeaveRoom
 * and ConsumeRoomKey. Once SetDeferredSend starts hash workers, slow password checks can be
 * queued: a worker verifies with nothing locked and answers through SendLater and the deferred
 * send hook. A delay worker answers unknown account numbers after a comparable wait. With
 * options_.shared, sessions, room joins, room ports and broadcasts also go to the store, so other
 * processes see them.
 */
#include "server/ServerCore.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/Gbk.h"
#include "platform/Text.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"

namespace zv::server {

// how stale a shared session's last-seen time may be (the chat server refreshes it half as often)
constexpr int64_t kPublishEveryMs = 20'000;
namespace {

using hall::Body;

// Marked as an answer, so the network layer gives it the request's sequence.
std::vector<Outgoing> AnswerTo(Endpoint to, Body body) { return {Outgoing{to, std::move(body), true}}; }

std::optional<int64_t> ParseInt(const std::string &s) {
    // At most 18 digits keeps v below 10^18, inside int64_t. An empty string is not a number.
    if (s.empty() || s.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The nickname rules of the options window, and the width the room's member records give it.
constexpr size_t kNicknameBytes = 20;
constexpr int64_t kLastFace = 80;

bool ValidNickname(const std::string &nick) {
    // Width is measured in GBK bytes: twenty bytes hold ten two-byte Chinese characters.
    if (nick.empty() || ToGbk(nick).size() > kNicknameBytes) return false;
    // The escaped forms of the angle brackets are refused as well as the brackets themselves.
    if (nick.find("&lt;") != std::string::npos || nick.find("&gt;") != std::string::npos) return false;
    return std::none_of(nick.begin(), nick.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '/';
    });
}

void DefaultLog(const std::string &line) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r, because the log is written from worker threads too.
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s zvserver: %s\n", stamp, line.c_str());
}

}  // namespace

std::string AddressString(uint32_t addr) {
    // addr is in network byte order, as inet_ntop expects.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string ToString(Endpoint e) { return AddressString(e.addr) + ":" + std::to_string(e.port); }

std::optional<uint32_t> ParseIpv4(const std::string &dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

ServerCore::ServerCore(Store &store, const Clock &wall_clock, RandomSource &random, CoreOptions options)
    : store_(store), clock_(wall_clock), random_(random), options_(std::move(options)) {
    if (!options_.log) options_.log = DefaultLog;
    // here, before anything waits on the lock: the first unknown number must not make everybody wait
    store_.PrepareDummyHash();
    // The HMAC key is filled four bytes per draw from the random source.
    for (size_t i = 0; i < tag_key_.size(); i += 4) {
        const uint32_t r = random_.NonZeroU32();
        std::memcpy(tag_key_.data() + i, &r, 4);
    }
    if (options_.shared) {
        // room servers elsewhere compare password digests under the same key
        const std::string key = store_.SharedSecret(
            "session_tag_key", std::string(reinterpret_cast<const char *>(tag_key_.data()), tag_key_.size()));
        if (key.size() == tag_key_.size()) std::memcpy(tag_key_.data(), key.data(), key.size());
    }
}

// An HMAC of the upper-cased hex, so digit case does not matter. Equal tags let a session be
// rechecked without the slow hash.
std::array<uint8_t, 32> ServerCore::PasswordTag(const std::string &password_md5) const {
    std::array<uint8_t, 32> tag{};
    unsigned int length = 0;
    std::string upper = password_md5;
    for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    HMAC(EVP_sha256(), tag_key_.data(), int(tag_key_.size()),
         reinterpret_cast<const unsigned char *>(upper.data()), upper.size(), tag.data(), &length);
    return tag;
}

// ---- for the room servers

RoomEntrant ServerCore::CheckRoomEntrant(uint32_t user_id, const std::string &password_md5, Endpoint from,
                                         std::function<void(const RoomEntrant &)> later) {
    std::unique_lock lock(mutex_);
    RoomEntrant e;
    e.user_id = user_id;
    const int64_t now = clock_.NowMs();
    auto it = sessions_.find(user_id);
    // A local session counts only within the timeout and from the same IP address; the port may
    // differ.
    bool live = it != sessions_.end() && now - it->second.last_seen_ms <= options_.session_timeout_ms &&
                it->second.peer.addr == from.addr;
    bool guest = live && it->second.guest;
    std::array<uint8_t, 32> tag{};
    if (live) tag = it->second.password_tag;
    if (!live && options_.shared) {
        // the chat server is another process: its sessions are in the store, refreshed now and then
        if (const auto s = store_.FindSharedSession(user_id);
            s && now - s->last_seen_ms <= options_.session_timeout_ms + kPublishEveryMs &&
            s->addr == from.addr && s->tag.size() == tag.size()) {
            live = true;
            guest = s->guest;
            std::memcpy(tag.data(), s->tag.data(), tag.size());
        }
    }
    // Numbers from kGuestIdBase up are admitted only through a live guest session; the password is
    // not looked at.
    if (user_id >= kGuestIdBase) {
        // guests exist only as live sessions of the chat server
        if (!live || !guest) return e;
        e.result = RoomEntrant::Check::Ok;
        e.guest = true;
        e.nickname = "游客" + std::to_string(user_id);
        return e;
    }
    // The quick path: the password's tag equals the one stored at login, so no hash has to run.
    const bool quick = live && !guest && CRYPTO_memcmp(PasswordTag(password_md5).data(), tag.data(), 32) == 0;
    std::optional<Account> account;
    if (quick) {
        account = store_.FindAccount(user_id);
    } else {
        // the slow check, as for a login: limited per address and run with the core unlocked; a refusal
        // unchecked is busy, never a wrong password
        LoginJob entry;
        entry.from = from;
        entry.request.UserId = user_id;
        entry.done = [](bool) {};
        // A second request for a key already being checked gets Pending. Its answer comes through
        // the first request's callback.
        if (later && !workers_.empty() && Checking(entry.Key())) {
            e.result = RoomEntrant::Check::Pending;  // asked again while checked: the first is answered
            return e;
        }
        // The rate token is spent before the store is touched, so refused requests cost no
        // database work.
        if (!TakeLoginToken(from.addr, now)) {
            e.result = RoomEntrant::Check::Busy;
            return e;
        }
        // An empty account name makes BeginLogin look the user up by number.
        LoginAttempt attempt = store_.BeginLogin(user_id, "", now, from.addr);
        if (later && !attempt.locked && !workers_.empty()) {
            // on a hash worker, not on the room's thread; an unknown number waits as long as a check
            LoginJob job;
            job.request.UserId = user_id;
            job.request.PasswordHash = password_md5;
            job.from = from;
            job.attempt = attempt;
            // Runs on a worker thread. It takes mutex_ again for the store update, turns store
            // errors into Busy, and calls later after the lock is released.
            job.done = [this, attempt, later](bool right) {
                RoomEntrant checked;
                {
                    std::lock_guard relock(mutex_);
                    try {
                        checked = EntrantAfterCheck(attempt, right);
                    } catch (const StoreError &error) {
                        StoreFailed(error);
                        checked.result = RoomEntrant::Check::Busy;
                    }
                }
                later(checked);
            };
            // A full queue makes QueueCheck fail, and the entrant is told Busy.
            e.result = QueueCheck(std::move(job)) ? RoomEntrant::Check::Pending : RoomEntrant::Check::Busy;
            return e;
        }
        // The slow hash runs with the core unlocked. EntrantAfterCheck then reads the account from
        // the store afresh rather than trusting earlier state.
        lock.unlock();
        const bool right = !attempt.locked && VerifySecret(password_md5, attempt.stored);
        lock.lock();
        return EntrantAfterCheck(attempt, right);
    }
    if (!account) return e;
    if (account->banned) {
        e.result = RoomEntrant::Check::Banned;
        return e;
    }
    e.result = RoomEntrant::Check::Ok;
    e.user_type = account->group;
    e.nickname = account->nickname;
    e.gold = account->gold;
    e.points = account->points;
    // An account whose max_rooms is 0 may still enter one room.
    e.max_rooms = std::max<uint32_t>(1, account->max_rooms);
    e.week_star = account->week_star;
    e.month_star = account->month_star;
    e.vehicle = account->vehicle;
    e.trial = account->trial_until_ms != 0;
    return e;
}

RoomEntrant ServerCore::EntrantAfterCheck(const LoginAttempt &attempt, bool right) {
    RoomEntrant e;
    e.user_id = attempt.account ? attempt.account->id : 0;
    // FinishLogin records the result in the store and decides the outcome, including bans and
    // locks.
    const auto outcome = store_.FinishLogin(attempt, right, clock_.NowMs());
    if (outcome.result == LoginResult::Banned) e.result = RoomEntrant::Check::Banned;
    if (outcome.result != LoginResult::Ok || !outcome.account) return e;
    const Account &account = *outcome.account;
    if (account.banned) {
        e.result = RoomEntrant::Check::Banned;
        return e;
    }
    e.result = RoomEntrant::Check::Ok;
    e.user_type = account.group;
    e.nickname = account.nickname;
    e.gold = account.gold;
    e.points = account.points;
    e.max_rooms = std::max<uint32_t>(1, account.max_rooms);
    e.week_star = account.week_star;
    e.month_star = account.month_star;
    e.vehicle = account.vehicle;
    e.trial = account.trial_until_ms != 0;
    return e;
}

bool ServerCore::JoinRoom(uint32_t user_id, uint32_t room_id, uint32_t max_rooms) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty list on demand. A refusal erases it again when nothing else is
    // in it.
    auto &rooms = rooms_of_user_[user_id];
    // Joining a room the user is already in succeeds without counting them twice.
    if (std::find(rooms.begin(), rooms.end(), room_id) != rooms.end()) return true;
    bool admitted = rooms.size() < max_rooms;
    // rooms of other processes count too
    if (admitted && options_.shared) {
        try {
            admitted = store_.JoinRoomShared(user_id, room_id, max_rooms, options_.host_id, clock_.NowMs());
        } catch (const StoreError &e) {
            StoreFailed(e);
            admitted = false;
        }
    }
    if (!admitted) {
        if (rooms.empty()) rooms_of_user_.erase(user_id);
        return false;
    }
    rooms.push_back(room_id);
    // Counts memberships, not people: one user in two rooms adds 2.
    ++room_members_;
    return true;
}

void ServerCore::LeaveRoom(uint32_t user_id, uint32_t room_id) {
    std::lock_guard lock(mutex_);
    auto it = rooms_of_user_.find(user_id);
    if (it == rooms_of_user_.end()) return;
    auto &rooms = it->second;
    if (auto r = std::find(rooms.begin(), rooms.end(), room_id); r != rooms.end()) {
        rooms.erase(r);
        --room_members_;
        if (options_.shared) {
            try {
                store_.LeaveRoomShared(user_id, room_id);
            } catch (const StoreError &e) {
                StoreFailed(e);
            }
        }
    }
    if (rooms.empty()) rooms_of_user_.erase(it);
}

void ServerCore::AddRoom(RoomCore *room) {
    // A separate mutex, so the room list can be walked without holding the core's main lock.
    std::lock_guard lock(rooms_mutex_);
    rooms_.push_back(room);
}

void ServerCore::RemoveRoom(RoomCore *room) {
    std::lock_guard lock(rooms_mutex_);
    std::erase(rooms_, room);
}

void ServerCore::ForEachRoom(const std::function<void(RoomCore &)> &f) {
    std::lock_guard lock(rooms_mutex_);
    for (RoomCore *room : rooms_) f(*room);
}

void ServerCore::Broadcast(int kind, const std::string &body) {
    // Without a shared store, broadcasts are not recorded anywhere.
    if (!options_.shared) return;
    std::lock_guard lock(mutex_);
    try {
        store_.AddBroadcast(options_.host_id, kind, body, clock_.NowMs());
    } catch (const StoreError &e) {
        StoreFailed(e);
    }
}

std::vector<zv::server::Broadcast> ServerCore::TakeBroadcasts() {
    std::vector<zv::server::Broadcast> events;
    if (!options_.shared) return events;
    std::lock_guard lock(mutex_);
    try {
        // The first call starts at the newest id, so events from before this process started are
        // not replayed. host_id keeps this host's own events out.
        if (last_broadcast_ < 0) last_broadcast_ = store_.LastBroadcastId();
        events = store_.BroadcastsAfter(last_broadcast_, options_.host_id);
    } catch (const StoreError &e) {
        StoreFailed(e);
    }
    // The position moves only past delivered events; after a store error the same events are asked
    // for again.
    if (!events.empty()) last_broadcast_ = events.back().id;
    return events;
}

size_t ServerCore::RoomMembersTotal() {
    std::lock_guard lock(mutex_);
    return room_members_;
}

void ServerCore::Log(const std::string &line) const { options_.log(line); }

void ServerCore::StoreFailed(const std::exception &e) {
    // exchange logs only the change from working to failing; later failures stay quiet until
    // StoreBack.
    if (!store_down_.exchange(true)) Log(std::string("database unavailable, serving on: ") + e.what());
}

void ServerCore::StoreBack() {
    if (store_down_.exchange(false)) Log("database available again");
}

uint32_t ServerCore::FreshKey() { return random_.NonZeroU32(); }

std::vector<Outgoing> ServerCore::Handle(const Listener &listener, uint8_t type, const uint8_t *body,
                                         size_t size, Endpoint from, uint32_t sequence) {
    const msg::MessageInfo &info = msg::Info(type);
    // Drops anything that is not a request, is not served on this listener, is too short, or whose
    // body names another type.
    if (!info.request || !(info.service & listener.services) || !body || size < info.min_size ||
        hall::RequestType(body, size) != type)
        return {};
    std::lock_guard lock(mutex_);
    // an address that kept guessing session keys is not listened to for a while
    if (auto bad = bad_keys_.find(from.addr);
        bad != bad_keys_.end() && bad->second.blocked_until_ms > clock_.NowMs() && type != msg::kLogin)
        return {};
    // LiveSession charges wrong keys to current_peer_, which is why it is set before dispatch.
    current_peer_ = from;
    current_sequence_ = sequence;
    try {
        return Dispatch(listener, type, body, size, from);
    } catch (const StoreError &e) {
        StoreFailed(e);  // unanswered: the transport asks again
        return {};
    } catch (const std::exception &e) {
        Log(std::string("request ") + std::to_string(type) + " failed: " + e.what());
        return {};
    }
}

std::vector<Outgoing> ServerCore::Dispatch(const Listener &listener, uint8_t type, const uint8_t *body,
                                           size_t size, Endpoint from) {
    switch (type) {
        case msg::kLogin: return Login(listener, body, size, from, current_sequence_);
        case msg::kLogout: return Logout(body, size);
        case msg::kUserInfo: return UserInfo(body, size, from);
        case msg::kUpdateProfile: return Profile(body, size, from);
        case msg::kOpenSafeBox: return OpenSafeBox(body, size, from);
        case msg::kSafeBoxTransfer: return Transfer(body, size, from);
        case msg::kQueryLine: return AnswerTo(from, hall::EncodeLineAnswer(options_.line_text));
        case msg::kHeartbeat: return Heartbeat(body, size, from);
        case msg::kInstallReport: return InstallReport(body, size);
        case msg::kRoomLocation: return RoomLocation(body, size, from);
        case msg::kOnlineCount: {
            // Expired sessions are dropped first, so the count covers only live ones.
            ExpireSessions();
            // with several chat servers, everybody logged in anywhere
            const size_t online = options_.shared
                                      ? store_.SharedSessionCount(
                                            clock_.NowMs() - options_.session_timeout_ms - kPublishEveryMs)
                                      : sessions_.size();
            // Capped at 65535 to fit the answer's 16-bit field.
            return AnswerTo(from, hall::EncodeOnlineCountAnswer(uint16_t(std::min<size_t>(online, 65535))));
        }
        case msg::kRelayList: {
            std::vector<hall::RelayEntry> relays;
            for (const auto &r : store_.Relays())
                if (auto addr = ParseIpv4(r.addr)) relays.push_back({*addr, r.port});
            return AnswerTo(from, hall::EncodeRelayList(relays));
        }
        case msg::kRoomCheck: return RoomCheck(listener, body, size, from);
        default: return {};
    }
}

// ---- sessions

ServerCore::Session *ServerCore::LiveSession(uint32_t user_id, uint32_t key) {
    auto it = sessions_.find(user_id);
    const int64_t now = clock_.NowMs();
    // Key 0 is never valid, since FreshKey never returns 0.
    if (it == sessions_.end() || key == 0 || it->second.key != key) {
        // a wrong key counts against the address it came from
        BadKeys &bad = bad_keys_[current_peer_.addr];
        // After 60 s the window restarts, but a block in force is kept. Example: with a limit of
        // 5, the fifth wrong key within a minute blocks the address for 60 s and resets the count.
        if (now - bad.window_start_ms > 60'000) bad = BadKeys{now, 0, bad.blocked_until_ms};
        if (++bad.count >= options_.max_bad_keys_per_minute) {
            bad.blocked_until_ms = now + 60'000;
            bad.count = 0;
            Log("requests from an address ignored for a minute: wrong session keys");
        }
        return nullptr;
    }
    if (now - it->second.last_seen_ms > options_.session_timeout_ms) {
        // An expired session is removed the moment it is used.
        EraseSession(it);
        return nullptr;
    }
    // Touch re-indexes a guest's entries, which are keyed by last-seen time.
    Touch(it->second, now);
    return &it->second;
}

// Guests only. The sets are ordered by (last seen, id), so begin() is always the guest idle
// longest.
void ServerCore::Index(const Session &s) {
    if (!s.guest) return;
    guests_by_seen_.insert({s.last_seen_ms, s.user_id});
    guests_of_addr_[s.peer.addr].insert({s.last_seen_ms, s.user_id});
}

void ServerCore::Unindex(const Session &s) {
    if (!s.guest) return;
    // Must run while last_seen_ms still holds the indexed value, or the pair would not be found.
    guests_by_seen_.erase({s.last_seen_ms, s.user_id});
    if (auto a = guests_of_addr_.find(s.peer.addr); a != guests_of_addr_.end()) {
        a->second.erase({s.last_seen_ms, s.user_id});
        if (a->second.empty()) guests_of_addr_.erase(a);
    }
}

ServerCore::Sessions::iterator ServerCore::EraseSession(Sessions::iterator it) {
    Unindex(it->second);
    return sessions_.erase(it);
}

void ServerCore::Touch(Session &s, int64_t now_ms) {
    Unindex(s);
    s.last_seen_ms = now_ms;
    Index(s);
}

void ServerCore::ExpireSessions() {
    const int64_t now = clock_.NowMs();
    for (auto it = login_buckets_.begin(); it != login_buckets_.end();) {
        if (now - it->second.last_ms > 60'000)
            it = login_buckets_.erase(it);
        else
            ++it;
    }
    for (auto it = bad_keys_.begin(); it != bad_keys_.end();) {
        if (now - it->second.window_start_ms > 60'000 && it->second.blocked_until_ms <= now)
            it = bad_keys_.erase(it);
        else
            ++it;
    }
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last_seen_ms > options_.session_timeout_ms) {
            if (!it->second.guest) Log("session of user " + std::to_string(it->first) + " expired");
            it = EraseSession(it);
        } else {
            ++it;
        }
    }
}

bool ServerCore::MakeRoomForSession(uint32_t user_id) {
    // A user replacing their own session always fits.
    if (sessions_.contains(user_id) || sessions_.size() < options_.max_sessions) return true;
    // the longest idle guest gives way (expired or not); members are never pushed out
    if (guests_by_seen_.empty()) {
        // With no guest to push out, only expired sessions can free a place.
        ExpireSessions();
        return sessions_.size() < options_.max_sessions;
    }
    // The guest with the oldest last-seen time is removed to make room.
    EraseSession(sessions_.find(guests_by_seen_.begin()->second));
    return true;
}

void ServerCore::GuestsGiveWay(Endpoint from) {
    // one address holds at most max_guests_per_address guests: its longest idle one makes way
    const auto a = guests_of_addr_.find(from.addr);
    // Example: with a limit of 3, a fourth guest from the same address removes that address's
    // longest idle guest.
    if (a == guests_of_addr_.end() || a->second.size() < options_.max_guests_per_address) return;
    EraseSession(sessions_.find(a->second.begin()->second));
}

uint32_t ServerCore::NewGuestId() {
    // guests live in memory: one write per block of numbers, not per guest
    constexpr uint32_t kBlock = 1000;
    // When the block is used up, the next 1000 numbers are reserved; ReserveGuestIds gives the
    // first of the block.
    if (guest_next_ == guest_end_) {
        guest_next_ = store_.ReserveGuestIds(kBlock);
        guest_end_ = guest_next_ + kBlock;
    }
    return guest_next_++;
}

size_t ServerCore::LiveSessions() {
    std::lock_guard lock(mutex_);
    ExpireSessions();
    return sessions_.size();
}

bool ServerCore::TakeLoginToken(uint32_t addr, int64_t now) {
    // a bucket per address: a burst, then a steady rate; the excess is answered without a check
    LoginBucket &b = login_buckets_[addr];
    // A new bucket (last_ms 0) starts full.
    if (b.last_ms == 0) b.tokens = options_.login_burst;
    // Example: burst 5, rate 0.5 per second, 4 s since the last login: tokens grow by 2, up to at
    // most 5.
    b.tokens =
        std::min(options_.login_burst, b.tokens + double(now - b.last_ms) * options_.logins_per_s / 1000.0);
    b.last_ms = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

std::vector<Outgoing> ServerCore::Login(const Listener &listener, const uint8_t *body, size_t size,
                                        Endpoint from, uint32_t sequence) {
    const auto q = hall::DecodeLoginRequest(body, size);
    if (!q) return {};
    // Busy (rationed, queue or table full) has no result of its own, and a password never checked is
    // not wrong: no answer, and the client's transport asks again.
    const int64_t now = clock_.NowMs();
    // A guest login carries no number, no account name and no password.
    const bool guest = q->UserId == 0 && q->Account.empty() && q->PasswordHash.empty();
    if (guest) {
        if (!TakeLoginToken(from.addr, now)) return {};
        // Space is made among the address's guests first, then in the whole session table.
        GuestsGiveWay(from);
        if (!MakeRoomForSession(0)) {
            Log("guest login refused: session table full");
            return {};
        }
        Session s;
        s.peer = from;
        s.last_seen_ms = now;
        s.key = FreshKey();
        s.user_id = NewGuestId();
        s.guest = true;
        Log("guest " + std::to_string(s.user_id) + " logged in");
        return OpenSession(s);
    }
    LoginJob job{listener, *q, from, sequence, {}};
    // A request with sequence 0 skips this test, because it cannot be told from a new one.
    if (!workers_.empty() && sequence && Checking(job.Key())) return {};  // asked again while checked
    if (!TakeLoginToken(from.addr, now)) return {};
    job.attempt = store_.BeginLogin(q->UserId, q->Account, now, from.addr);
    if (!workers_.empty() && deferred_) {
        // The locked state comes from BeginLogin, so it is answered at once without hashing.
        if (job.attempt.locked) return FinishLogin(job, false);  // the answer says so: nothing to hide
        QueueCheck(std::move(job));
        return {};  // answered by a worker when the check is done (unanswered when busy)
    }
    const bool right = !job.attempt.locked && VerifySecret(q->PasswordHash, job.attempt.stored);
    return FinishLogin(job, right);
}

std::vector<Outgoing> ServerCore::FinishLogin(const LoginJob &job, bool right) {
    const auto &q = job.request;
    const Endpoint from = job.from;
    hall::LoginAnswer a;
    // Starts as a wrong password until the store's outcome says otherwise.
    a.Result = uint8_t(LoginResult::WrongPassword);
    const auto outcome = store_.FinishLogin(job.attempt, right, clock_.NowMs());
    const std::string who = q.UserId ? std::to_string(q.UserId) : "'" + q.Account + "'";
    if (outcome.result != LoginResult::Ok) {
        static const char *const kWhy[] = {"", "wrong number or password", "account banned",
                                           "account locked"};
        // kWhy is indexed by the numeric LoginResult value.
        Log("login of " + who + " refused: " + kWhy[int(outcome.result)]);
        a.Result = uint8_t(outcome.result);
        // the client only takes a banned or locked state from an answer that names the user
        if (outcome.result != LoginResult::WrongPassword) a.UserId = outcome.account->id;
        return AnswerTo(from, hall::Encode(a));
    }
    Session s;
    s.peer = from;
    s.last_seen_ms = clock_.NowMs();
    s.key = FreshKey();
    s.user_id = outcome.account->id;
    s.group = outcome.account->group;
    s.trial_until_ms = outcome.account->trial_until_ms;
    // The tag of the password that just passed; later room entries and password changes compare
    // against it.
    s.password_tag = PasswordTag(q.PasswordHash);
    // The login is already recorded in the store; when the table is full of members, the client
    // simply gets no answer.
    if (!MakeRoomForSession(s.user_id)) {
        Log("login of " + std::to_string(s.user_id) + " refused: session table full of members");
        return {};
    }
    Log("user " + std::to_string(s.user_id) + " (group " + std::to_string(s.group) + ") logged in");
    return OpenSession(s);
}

void ServerCore::PublishSession(const Session &s) {
    store_.PutSharedSession(
        {s.user_id, s.guest, s.peer.addr,
         std::string(reinterpret_cast<const char *>(s.password_tag.data()), s.password_tag.size()),
         s.last_seen_ms});
    // Remembers what was last written, so PublishSessions writes again only on a change.
    published_[s.user_id] = {s.last_seen_ms, s.password_tag, s.peer};
}

void ServerCore::PublishSessions() {
    for (const auto &[id, s] : sessions_) {
        const auto p = published_.find(id);
        // Written again after half the publish interval of activity (10 s with 20 000 ms), or when
        // the tag or peer changed.
        if (p == published_.end() || s.last_seen_ms - p->second.last_seen_ms >= kPublishEveryMs / 2 ||
            p->second.tag != s.password_tag || p->second.peer != s.peer)
            PublishSession(s);
    }
    for (auto it = published_.begin(); it != published_.end();) {
        if (sessions_.contains(it->first)) {
            ++it;
            continue;
        }
        // Sessions that no longer exist here are removed from the shared store.
        store_.DropSharedSession(it->first);
        it = published_.erase(it);
    }
}

std::vector<Outgoing> ServerCore::OpenSession(const Session &s) {
    // a new login replaces an older session of the same user
    if (auto old = sessions_.find(s.user_id); old != sessions_.end()) EraseSession(old);
    sessions_[s.user_id] = s;
    Index(s);
    if (options_.shared) {
        try {
            PublishSession(s);  // at once: the room entry follows the login closely
        } catch (const StoreError &e) {
            StoreFailed(e);
        }
    }
    hall::LoginAnswer a;
    a.Result = uint8_t(LoginResult::Ok);
    a.UserId = s.user_id;
    a.SessionKey = s.key;
    a.UserGroup = s.group;
    if (s.trial_until_ms != 0) {
        a.Trial = 1;
        // Unix milliseconds become a day count from 1899-12-30: 86 400 000 ms per day, plus 25569
        // days to 1970-01-01. Example: 0 gives 25569.0.
        a.TrialExpiry = double(s.trial_until_ms) / 86'400'000.0 + 25569.0;  // days since 1899-12-30
    }
    return AnswerTo(s.peer, hall::Encode(a));
}

bool ServerCore::Checking(const CheckKey &key) {
    std::lock_guard lock(jobs_mutex_);
    return checking_.contains(key);
}

bool ServerCore::QueueCheck(LoginJob job) {
    std::lock_guard lock(jobs_mutex_);
    // a retransmission (same sender and number) is answered with the first; a request without a number
    // cannot be told from a new one
    const bool keyed = job.done || job.sequence != 0;
    // A retransmission of a check already queued is accepted without adding a second job.
    if (keyed && checking_.contains(job.Key())) return true;
    if (!job.attempt.account) {
        // nobody has this number: no check to run, but the answer takes as long as one, so a stranger
        // cannot tell which numbers exist, and costs no work meanwhile
        if (delayed_.size() >= options_.hash_queue * 16) return false;
        if (keyed) checking_.insert(job.Key());
        delayed_.push_back(
            {std::chrono::steady_clock::now() + std::chrono::microseconds(check_us_), std::move(job)});
    } else {
        if (jobs_.size() >= options_.hash_queue) return false;
        if (keyed) checking_.insert(job.Key());
        jobs_.push_back(std::move(job));
    }
    // notify_all wakes both the hash workers and the delay worker, which share the condition
    // variable.
    jobs_ready_.notify_all();
    return true;
}

void ServerCore::SetDeferredSend(DeferredSend send) {
    {
        std::lock_guard lock(mutex_);
        deferred_ = std::move(send);
    }
    std::lock_guard lock(jobs_mutex_);
    // Workers are started only once. With hash_workers 0 none start, and passwords are checked
    // inline.
    if (!workers_.empty() || options_.hash_workers == 0) return;
    for (size_t i = 0; i < options_.hash_workers; ++i) workers_.emplace_back([this] { HashWorker(); });
    // A single delay worker serves every unknown-number answer.
    workers_.emplace_back([this] { DelayWorker(); });
}

void ServerCore::SendLater(LoginJob &job, bool right) {
    std::vector<Outgoing> out;
    DeferredSend send;
    {
        std::lock_guard lock(mutex_);
        try {
            // FinishLogin runs under mutex_ like any request. A failure leaves out empty, and
            // nothing is sent.
            out = FinishLogin(job, right);
        } catch (const StoreError &e) {
            StoreFailed(e);
        } catch (const std::exception &e) {
            Log(std::string("login failed: ") + e.what());
        }
        send = deferred_;
    }
    // Every datagram gets the login request's sequence, so the client's transport can match the
    // answer.
    for (auto &d : out) d.sequence = job.sequence;
    // The hook is copied under the lock but called outside it.
    if (send && !out.empty()) send(job.listener, std::move(out));
}

void ServerCore::DelayWorker() {
    std::unique_lock lock(jobs_mutex_);
    for (;;) {
        if (stopping_) return;
        if (delayed_.empty()) {
            jobs_ready_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < delayed_.front().due) {
            jobs_ready_.wait_until(lock, delayed_.front().due);
            continue;
        }
        LoginJob job = std::move(delayed_.front().job);
        delayed_.pop_front();
        // Unlocked while answering, because SendLater and the done callbacks take mutex_.
        lock.unlock();
        if (job.done)
            job.done(false);
        else
            SendLater(job, false);
        lock.lock();
        // The key is released only after the answer, so retransmissions arriving meanwhile are
        // dropped.
        checking_.erase(job.Key());
    }
}

void ServerCore::HashWorker() {
    // a storm of checks must not slow what the network threads answer meanwhile (chat, keep-alives)
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    for (;;) {
        LoginJob job;
        {
            std::unique_lock lock(jobs_mutex_);
            jobs_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // the slow part runs with nothing locked: everything else is answered meanwhile
        const auto started = std::chrono::steady_clock::now();
        const bool right = VerifySecret(job.request.PasswordHash, job.attempt.stored);
        const int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                .count();
        {
            std::lock_guard lock(jobs_mutex_);
            // Running average with weight 1/8: 80 000 µs averaged with a 160 000 µs check gives 90
            // 000 µs.
            check_us_ = (check_us_ * 7 + took) / 8;  // what an unknown number's answer waits
        }
        if (job.done)
            job.done(right);
        else
            SendLater(job, right);
        std::lock_guard lock(jobs_mutex_);
        checking_.erase(job.Key());
    }
}

ServerCore::~ServerCore() {
    {
        std::lock_guard lock(jobs_mutex_);
        // Set under jobs_mutex_ so no worker misses it between its test and its wait; jobs still
        // queued are left unanswered.
        stopping_ = true;
    }
    jobs_ready_.notify_all();
    for (auto &w : workers_) w.join();
}

std::vector<Outgoing> ServerCore::Logout(const uint8_t *body, size_t size) {
    const auto q = hall::DecodeLogoutRequest(body, size);
    // A wrong key is charged to the sender's address by LiveSession.
    if (!q || !LiveSession(q->UserId, q->SessionKey)) return {};
    EraseSession(sessions_.find(q->UserId));
    Log("user " + std::to_string(q->UserId) + " logged out");
    return {};
}

std::vector<Outgoing> ServerCore::Heartbeat(const uint8_t *body, size_t size, Endpoint from) {
    // carries no session key: the session's own address stands in for it
    const auto q = hall::DecodeHeartbeatRequest(body, size);
    if (!q) return {};
    auto it = sessions_.find(q->UserId);
    // The sender must match the session's address and port exactly.
    if (it == sessions_.end() || it->second.peer != from) return {};
    // The session's own key is passed, so this only checks expiry and refreshes last-seen.
    if (!LiveSession(q->UserId, it->second.key)) return {};
    return AnswerTo(from, hall::EncodeHeartbeatAnswer());
}

std::vector<Outgoing> ServerCore::InstallReport(const uint8_t *body, size_t size) {
    const auto q = hall::DecodeInstallReport(body, size);
    if (!q) return {};
    const Session *s = LiveSession(q->UserId, q->SessionKey);
    // Reports from guests are ignored.
    if (!s || s->guest) return {};
    store_.RecordInstall(q->UserId, q->CustomerId, q->Mac, q->LocalAddr, clock_.NowMs());
    Log("install report of user " + std::to_string(q->UserId) + ", customer '" + q->CustomerId + "'");
    return {};
}

// ---- user information and profile

std::vector<Outgoing> ServerCore::UserInfo(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = hall::DecodeUserInfoRequest(body, size);
    if (!q) return {};
    const Session *asker = LiveSession(q->UserId, q->SessionKey);
    if (!asker) return {};
    const bool own = q->TargetId == q->UserId;

    hall::UserInfoAnswer a;
    a.UserId = q->TargetId;
    a.MaxRooms = 0;
    // Defaults used for a guest, who has no account.
    std::string group, nickname, face = "1";
    int64_t gold = 0, points = 0;
    if (auto account = store_.FindAccount(q->TargetId)) {
        group = std::to_string(account->group);
        nickname = account->nickname;
        face = std::to_string(account->face);
        gold = account->gold;
        points = account->points;
        if (own) {
            a.FlagA = account->flag_a;
            a.FlagB = account->flag_b;
            a.MaxRooms = account->max_rooms;
        }
    } else if (auto it = sessions_.find(q->TargetId); it != sessions_.end() && it->second.guest) {
        group = "0";
        nickname = "游客" + std::to_string(q->TargetId);
        if (own) a.MaxRooms = 1;
    } else {
        return {};
    }
    a.Text = "UserID=" + std::to_string(q->TargetId) + "\r\nUserGroup=" + group + "\r\nNickName=" + nickname +
             "\r\nFaceIndex=" + face + "\r\n";
    // contact data and balances are only for their owner
    for (const auto &[name, value] : store_.Profile(q->TargetId)) {
        // Profile fields not listed in kProfileKeys are never shown; private ones go only to their
        // owner.
        const auto *key = std::find_if(std::begin(kProfileKeys), std::end(kProfileKeys),
                                       [&name = name](const ProfileKey &k) { return name == k.name; });
        if (key != std::end(kProfileKeys) && (key->public_ || own)) a.Text += name + "=" + value + "\r\n";
    }
    if (own)
        a.Text += "UserMoney=" + std::to_string(gold) + "\r\nUserTick=" + std::to_string(points) + "\r\n";
    return AnswerTo(from, hall::Encode(a));
}

std::vector<Outgoing> ServerCore::Profile(const uint8_t *body, size_t size, Endpoint from) {
    constexpr uint32_t kApplied = 0, kRefused = 1;
    const auto q = hall::DecodeProfileRequest(body, size);
    if (!q) return {};
    Session *s = LiveSession(q->UserId, q->SessionKey);
    if (!s) return {};
    if (s->guest) return AnswerTo(from, hall::EncodeProfileAnswer(kRefused));

    AccountFields fields;
    std::optional<std::string> old_password;
    bool valid = true;
    // Lines without '=' are skipped. valid accumulates, so one bad line refuses every line.
    for (std::string_view line : SplitLines(q->Text)) {
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (name == "FaceIndex") {
            const auto face = ParseInt(value);
            // Faces run from 1 to kLastFace (80).
            valid = valid && face && *face >= 1 && *face <= kLastFace;
            fields.face = face;
        } else if (name == "NickName") {
            valid = valid && ValidNickname(value);
            fields.nickname = value;
        } else if (name == "UserPass") {
            fields.password_md5 = value;
        } else if (name == "OldPass") {
            old_password = value;
        } else if (name == "Sex") {
            valid = valid && (value.empty() || value == "男" || value == "女");
            fields.profile.emplace_back(name, value);
        } else if (name == "Age") {
            const auto age = ParseInt(value);
            // An empty age is allowed; otherwise at most 150.
            valid = valid && (value.empty() || (age && *age <= 150));
            fields.profile.emplace_back(name, value);
        } else if (std::any_of(std::begin(kProfileKeys), std::end(kProfileKeys),
                               [&](const ProfileKey &k) { return name == k.name; })) {
            fields.profile.emplace_back(name, value);  // the store checks the width
        }
        // other settings of the options window are the client's own
    }
    if (fields.password_md5) {
        // a session left open is no licence to change its password: the old one must come with it, from
        // the session's own address, and the slow hash is limited like a login
        const bool old_right =
            old_password && CRYPTO_memcmp(PasswordTag(*old_password).data(), s->password_tag.data(), 32) == 0;
        // Short-circuit order: a rate token is spent only when the old password is right and the
        // address matches.
        valid = valid && old_right && from == s->peer && TakeLoginToken(from.addr, clock_.NowMs());
    }
    uint32_t result = kRefused;
    if (valid) {
        try {
            store_.UpdateAccount(s->user_id, fields);  // one transaction: all lines apply or none
            result = kApplied;
        } catch (const StoreError &e) {
            Log("profile update of user " + std::to_string(s->user_id) + " refused: " + e.what());
        }
    }
    if (result == kApplied && fields.password_md5) {
        s->password_tag = PasswordTag(*fields.password_md5);  // the session goes on with the new one
        Log("user " + std::to_string(s->user_id) + " changed the password");
    }
    return AnswerTo(from, hall::EncodeProfileAnswer(result));
}

// ---- safe box

std::vector<Outgoing> ServerCore::OpenSafeBox(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = hall::DecodeOpenSafeBoxRequest(body, size);
    if (!q) return {};
    Session *s = LiveSession(q->UserId, q->SessionKey);
    if (!s) return {};
    hall::SafeBoxAnswer a;
    a.Result = uint8_t(SafeOpenResult::NoPassword);
    // each check is a slow hash: limited like a login; the excess is not answered (busy), never wrong
    if (!s->guest) {
        // Over the rate, no answer is sent and the client asks again.
        if (!TakeLoginToken(from.addr, clock_.NowMs())) return {};
        a.Result = uint8_t(store_.CheckSafePassword(s->user_id, q->PasswordHash));
    }
    // Recorded per session for Transfer. A guest's result stays NoPassword, so their box is never
    // open.
    s->safe_box_open = a.Result == uint8_t(SafeOpenResult::Ok);
    if (s->safe_box_open) {
        const auto b = store_.GetBalances(s->user_id);
        a.First = b ? b->safe_gold : 0;
        a.Second = b ? b->safe_points : 0;
    }
    return AnswerTo(from, hall::Encode(a));
}

std::vector<Outgoing> ServerCore::Transfer(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = hall::DecodeSafeBoxTransferRequest(body, size);
    if (!q) return {};
    const Session *s = LiveSession(q->UserId, q->SessionKey);
    if (!s) return {};
    Balances b;
    // Guests get kSafeBoxClosed together with zero balances.
    uint8_t error = kSafeBoxClosed;
    if (!s->guest)
        error = store_.Transfer(s->user_id, q->Operation, q->First, q->Second, s->safe_box_open, b,
                                clock_.NowMs());
    if (error == kTransferOk)
        Log("user " + std::to_string(s->user_id) + (q->Operation == kDeposit ? " deposited " : " withdrew ") +
            std::to_string(q->First) + " gold, " + std::to_string(q->Second) + " points");
    hall::SafeBoxTransferAnswer a;
    a.Money = b.gold;
    a.Value12 = b.safe_gold;
    a.Ticks = b.points;
    a.Value28 = b.safe_points;
    a.Error = error;
    return AnswerTo(from, hall::Encode(a));
}

// ---- hall and room check

void ServerCore::SetBoundPort(Endpoint configured, uint16_t bound_port) {
    std::lock_guard lock(mutex_);
    // Keyed by configured endpoint, so a port-0 configuration maps to the port actually bound.
    bound_ports_[configured] = bound_port;
}

void ServerCore::SetRoomPort(uint32_t room_id, uint16_t port) {
    std::lock_guard lock(mutex_);
    room_ports_[room_id] = port;
    if (options_.shared) store_.SetRoomPort(room_id, port);  // for the room location answers elsewhere
}

std::vector<Outgoing> ServerCore::RoomLocation(const uint8_t *body, size_t size, Endpoint from) {
    const auto q = hall::DecodeRoomLocationRequest(body, size);
    if (!q) return {};
    hall::RoomLocationAnswer a;
    a.RoomId = q->RoomId;  // address 0: the room is not open
    if (const auto room = store_.FindRoom(q->RoomId)) {
        if (const auto addr = ParseIpv4(room->server_addr)) {
            const Endpoint configured{*addr, room->server_port};
            const auto bound = bound_ports_.find(configured);
            a.ServerAddr = *addr;
            // The port is the bound port for that configured endpoint, else the configured one; an
            // entry in room_ports_ or the shared store overrides both.
            a.ServerPort = bound != bound_ports_.end() ? bound->second : room->server_port;
            std::optional<uint16_t> served;
            if (const auto here = room_ports_.find(room->id); here != room_ports_.end())
                served = here->second;
            else if (options_.shared)
                served = store_.RoomPort(room->id);
            if (served) {
                a.ServerPort = *served;
                if (*served == 0) a.ServerAddr = 0;  // not open
            }
            a.EntryCharge = room->entry_charge;
            a.PasswordFlag = room->password.empty() ? 0 : 1;
        }
    }
    return AnswerTo(from, hall::Encode(a));
}

std::vector<Outgoing> ServerCore::RoomCheck(const Listener &listener, const uint8_t *body, size_t size,
                                            Endpoint from) {
    const auto room_id = hall::DecodeRoomCheck(body, size);
    if (!room_id) return {};
    const auto room = store_.FindRoom(*room_id);
    if (!room) return {};
    const auto addr = ParseIpv4(room->server_addr);
    // hosted elsewhere
    if (listener.room_id ? listener.room_id != room->id
                         : !addr || Endpoint{*addr, room->server_port} != listener.configured)
        return {};

    const int64_t now = clock_.NowMs();
    // Keys are appended in issue order, so the oldest are at the front: expired ones go first, and
    // the list never exceeds 4096.
    while (!room_keys_.empty() &&
           (now - room_keys_.front().issued_ms > options_.room_key_lifetime_ms || room_keys_.size() >= 4096))
        room_keys_.pop_front();
    const uint32_t key = FreshKey();
    room_keys_.push_back({*room_id, key, now});
    return AnswerTo(from, hall::EncodeRoomCheckAnswer(key));
}

bool ServerCore::ConsumeRoomKey(uint32_t room_id, uint32_t key) {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_.NowMs();
    for (auto it = room_keys_.begin(); it != room_keys_.end(); ++it) {
        // A key works once: it is erased even when too old, and then the answer is false.
        if (it->room_id == room_id && it->key == key) {
            const bool fresh = now - it->issued_ms <= options_.room_key_lifetime_ms;
            room_keys_.erase(it);
            return fresh;
        }
    }
    return false;
}

// ---- periodic work

std::vector<Outgoing> ServerCore::Tick() {
    std::lock_guard lock(mutex_);
    std::vector<Outgoing> out;
    try {
        ExpireSessions();
        if (options_.shared) {
            PublishSessions();
            store_.HostBeat(options_.host_id, clock_.NowMs());
        }
        if (!options_.serves_chat) return out;  // the notices are for the chat server's sessions
        for (const auto &notice : store_.TakeUnsentNotices()) {
            Log("notice " + std::to_string(notice.id) + " to " + std::to_string(sessions_.size()) +
                " sessions");
            const Body body = hall::EncodeServerNotice(notice.text);
            // Every session gets the notice, guests included, and all share one encoded body.
            for (const auto &[id, s] : sessions_) out.push_back({s.peer, body, false});
        }
        // a notice channel with nothing new runs no statement: the outage is over when one does
        if (store_down_) store_.Relays();
        // Reached only when no store call above threw, so the store counts as answering again.
        StoreAnswered();
    } catch (const StoreError &e) {
        StoreFailed(e);
    } catch (const std::exception &e) {
        Log(std::string("periodic work failed: ") + e.what());
    }
    return out;
}

}  // namespace zv::server
