// The chat, hall and room-check servers' request handling, apart from any socket: a received body
// goes in, the datagrams to send come out. The socket loop (Network) and the tests and fuzzer call
// Handle the same way. Thread-safe: one lock around sessions and the store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/Timers.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTable.h"
#include "server/Passwords.h"
#include "server/Store.h"

namespace zv::server {

struct Endpoint {
    uint32_t addr = 0;  // IPv4, network order
    uint16_t port = 0;  // host order
    auto operator<=>(const Endpoint &) const = default;
};
std::string ToString(Endpoint e);
std::string AddressString(uint32_t addr);                      // dotted, from network order
std::optional<uint32_t> ParseIpv4(const std::string &dotted);  // network order

// What a listening socket serves; one socket may serve several.
using msg::kChatService;
using msg::kHallService;
using msg::kRoomService;
class RoomCore;
struct Listener {
    unsigned services = 0;
    Endpoint configured;   // room servers: the endpoint as the rooms table names it
    uint32_t room_id = 0;  // the room served on this socket (its port chooses the room)
    RoomCore *room = nullptr;
};

struct Outgoing {
    Endpoint to;
    hall::Body body;        // begins with its message type
    bool answer = true;     // an answer goes back with the request's sequence; a notice is unsolicited
    uint32_t sequence = 0;  // an answer given later names its request's sequence here
    uint8_t type() const { return body.empty() ? 0 : body[0]; }
};

struct CoreOptions {
    std::string line_text = "电信";
    int64_t session_timeout_ms = 60000;
    size_t max_sessions = 10000;
    size_t max_guests_per_address = 50;
    int max_bad_keys_per_minute = 30;
    // password checks: workers beside the core (0: on the caller's thread), how many may wait, and the
    // login attempts one address gets (a burst, then a rate) before it is refused unchecked
    size_t hash_workers = 0;
    size_t hash_queue = 256;
    double login_burst = 10,
           logins_per_s = 2;  // wrong session keys from one address before it is ignored a minute
    int64_t room_key_lifetime_ms = 120000;
    // Other processes serve other roles of the community: sessions, presence in rooms, room ports and
    // server-wide room events go through the store as well. host_id names this process there.
    bool shared = false;
    std::string host_id;
    // this process answers logins (and so hands out the pending server notices)
    bool serves_chat = true;
    std::function<void(const std::string &)> log;  // default: stderr with a time stamp
};

// Who may enter a room, as the chat server knows them.
struct RoomEntrant {
    // Busy: not checked (rationed or queue full); Pending: the answer comes through the callback
    enum class Check : uint8_t { Ok, WrongPassword, Banned, Busy, Pending };
    Check result = Check::WrongPassword;
    uint32_t user_id = 0;
    bool guest = false;
    uint8_t user_type = 0;  // the account's group; 0 for guests
    std::string nickname;
    int64_t gold = 0, points = 0;
    uint32_t max_rooms = 1;
    uint8_t week_star = 0, month_star = 0;
    uint32_t vehicle = 0;
    bool trial = false;  // a trial account: kept out of the rooms' administration
};

class ServerCore {
public:
    // wall_clock: milliseconds since the Unix epoch (lock-outs outlive a restart).
    ServerCore(Store &store, const Clock &wall_clock, RandomSource &random, CoreOptions options = {});

    // One received request. Bodies shorter than their layout, types the listener does not serve and
    // requests without a live session are dropped (or answered with the failure result their answer has).
    std::vector<Outgoing> Handle(const Listener &listener, uint8_t type, const uint8_t *body, size_t size,
                                 Endpoint from, uint32_t sequence = 0);
    // With hash workers, login answers are given later through send (each names its request's
    // sequence); without a sender every check runs inside Handle.
    using DeferredSend = std::function<void(const Listener &, std::vector<Outgoing>)>;
    void SetDeferredSend(DeferredSend send);
    ~ServerCore();
    // Expires sessions and room keys; returns the pending server notices addressed to every session.
    std::vector<Outgoing> Tick();

    // A room server whose table port is 0 got a free port when it started; room location answers name it.
    void SetBoundPort(Endpoint configured, uint16_t bound_port);
    // The port a room is served on; 0: the room could not get a socket and is not open.
    void SetRoomPort(uint32_t room_id, uint16_t port);
    size_t LiveSessions();
    // For the room servers: a key handed out by a room check, usable once.
    bool ConsumeRoomKey(uint32_t room_id, uint32_t key);

    // ---- for the room servers, which share this core's store and sessions
    // A member by the MD5 of the password: a live chat session from the same address answers at once,
    // otherwise the store's slow check with its lock-out. A guest needs a live guest session. With hash
    // workers and later given, a slow check runs on a worker (Pending) and later gets the outcome there.
    RoomEntrant CheckRoomEntrant(uint32_t user_id, const std::string &password_md5, Endpoint from,
                                 std::function<void(const RoomEntrant &)> later = {});
    // Counts the rooms a user is in; false (nothing counted) when max_rooms are taken already.
    bool JoinRoom(uint32_t user_id, uint32_t room_id, uint32_t max_rooms);
    void LeaveRoom(uint32_t user_id, uint32_t room_id);
    size_t RoomMembersTotal();
    // A room's server-wide event for the rooms of other processes (shared only); kind: kBroadcastGift
    // or kBroadcastChat.
    void Broadcast(int kind, const std::string &body);
    // The events other processes broadcast since the last call, for this process's rooms.
    std::vector<zv::server::Broadcast> TakeBroadcasts();
    static constexpr int kBroadcastGift = 1, kBroadcastChat = 2;
    const Clock &clock() const { return clock_; }
    RandomSource &random() { return random_; }
    // The rooms of this process reach each other here (a gift told server-wide). Rooms register
    // themselves for their lifetime; f runs for each with the list locked, so it must not add or remove
    // rooms, and the caller must hold no room's lock.
    void AddRoom(RoomCore *room);
    void RemoveRoom(RoomCore *room);
    void ForEachRoom(const std::function<void(RoomCore &)> &f);
    // Runs f with the store, serialised with everything else this core does. A StoreError passes on
    // to the caller, logged once per outage.
    template <class F>
    auto WithStore(F &&f) {
        std::lock_guard lock(mutex_);
        try {
            if constexpr (std::is_void_v<decltype(f(store_))>) {
                f(store_);
                StoreAnswered();
            } else {
                auto result = f(store_);
                StoreAnswered();
                return result;
            }
        } catch (const StoreError &e) {
            StoreFailed(e);
            throw;
        }
    }
    // The same, with nullopt (void: false) where the store failed.
    template <class F>
    auto TryStore(F &&f) {
        using R = decltype(f(store_));
        if constexpr (std::is_void_v<R>) {
            try {
                WithStore(f);
                return true;
            } catch (const StoreError &) {
                return false;
            }
        } else {
            try {
                return std::optional<R>(WithStore(f));
            } catch (const StoreError &) {
                return std::optional<R>();
            }
        }
    }
    // Whether the last store call failed (an outage under way).
    bool StoreDown() const { return store_down_.load(); }

private:
    struct Session {
        uint32_t user_id = 0;
        uint32_t key = 0;
        uint8_t group = 0;
        bool guest = false;
        bool safe_box_open = false;
        Endpoint peer;
        int64_t last_seen_ms = 0;
        int64_t trial_until_ms = 0;              // a trial account's end (0: a full account)
        std::array<uint8_t, 32> password_tag{};  // keyed digest of the password's MD5 (members)
    };
    struct IssuedRoomKey {
        uint32_t room_id, key;
        int64_t issued_ms;
    };

    std::vector<Outgoing> Dispatch(const Listener &listener, uint8_t type, const uint8_t *body, size_t size,
                                   Endpoint from);
    struct LoginJob {
        Listener listener;
        hall::LoginRequest request;
        Endpoint from;
        uint32_t sequence = 0;
        LoginAttempt attempt;
        std::function<void(bool right)> done;  // a room entry's check: told the outcome, answers itself
        // what a retransmission of the same request matches while this one is checked
        std::tuple<uint32_t, uint16_t, uint32_t, bool> Key() const {
            return {from.addr, from.port, done ? request.UserId : sequence, bool(done)};
        }
    };
    // requests queued or being checked (jobs_mutex_): their retransmissions cost no second check
    using CheckKey = std::tuple<uint32_t, uint16_t, uint32_t, bool>;
    std::set<CheckKey> checking_;
    bool Checking(const CheckKey &key);
    // Queues a check unless the same request is queued already; false when the queue is full.
    bool QueueCheck(LoginJob job);
    // What a finished slow check makes of a room entrant (the core locked).
    RoomEntrant EntrantAfterCheck(const LoginAttempt &attempt, bool right);
    // A new guest's number, from a block reserved in the store with one write.
    uint32_t NewGuestId();
    uint32_t guest_next_ = 0, guest_end_ = 0;
    std::vector<Outgoing> Login(const Listener &listener, const uint8_t *body, size_t size, Endpoint from,
                                uint32_t sequence);
    std::vector<Outgoing> FinishLogin(const LoginJob &job, bool right);
    std::vector<Outgoing> Logout(const uint8_t *body, size_t size);
    std::vector<Outgoing> UserInfo(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> Profile(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> OpenSafeBox(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> Transfer(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> Heartbeat(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> InstallReport(const uint8_t *body, size_t size);
    std::vector<Outgoing> RoomLocation(const uint8_t *body, size_t size, Endpoint from);
    std::vector<Outgoing> RoomCheck(const Listener &listener, const uint8_t *body, size_t size,
                                    Endpoint from);

    // The session of user_id when it is live and key matches (refreshing it), else null.
    Session *LiveSession(uint32_t user_id, uint32_t key);
    void ExpireSessions();
    std::vector<Outgoing> OpenSession(const Session &s);
    // Frees a place in a full session table for user_id (0: a new guest); false when only members
    // hold it.
    bool MakeRoomForSession(uint32_t user_id);
    void GuestsGiveWay(Endpoint from);
    uint32_t FreshKey();
    void Log(const std::string &line) const;
    // An outage is logged when it begins and when it ends, not at every call it fails.
    void StoreFailed(const std::exception &e);
    void StoreAnswered() {
        if (store_down_.load()) StoreBack();
    }
    void StoreBack();
    std::atomic<bool> store_down_{false};

    Store &store_;
    const Clock &clock_;
    RandomSource &random_;
    CoreOptions options_;
    std::mutex mutex_;
    using Sessions = std::unordered_map<uint32_t, Session>;
    Sessions sessions_;
    // guests by when they were last seen, in all and per address: a flood of guests costs no scan of
    // the session table
    using Seen = std::set<std::pair<int64_t, uint32_t>>;
    Seen guests_by_seen_;
    std::unordered_map<uint32_t, Seen> guests_of_addr_;
    void Index(const Session &s);
    void Unindex(const Session &s);
    Sessions::iterator EraseSession(Sessions::iterator it);
    void Touch(Session &s, int64_t now_ms);
    std::map<Endpoint, uint16_t> bound_ports_;
    std::map<uint32_t, uint16_t> room_ports_;
    std::deque<IssuedRoomKey> room_keys_;
    std::array<uint8_t, 32> tag_key_{};  // random per process
    struct BadKeys {
        int64_t window_start_ms = 0;
        int count = 0;
        int64_t blocked_until_ms = 0;
    };
    std::unordered_map<uint32_t, BadKeys> bad_keys_;  // by source address
    struct LoginBucket {
        double tokens = 0;
        int64_t last_ms = 0;
    };
    std::unordered_map<uint32_t, LoginBucket> login_buckets_;  // by source address
    uint32_t current_sequence_ = 0;
    DeferredSend deferred_;
    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<LoginJob> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    void HashWorker();
    void DelayWorker();
    void SendLater(LoginJob &job, bool right);
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        LoginJob job;
    };
    std::deque<Delayed> delayed_;  // answers for unknown numbers, due in order
    int64_t check_us_ = 40000;     // how long a password check takes here
    bool TakeLoginToken(uint32_t addr, int64_t now);
    Endpoint current_peer_;  // the sender of the request being handled
    std::unordered_map<uint32_t, std::vector<uint32_t>> rooms_of_user_;
    size_t room_members_ = 0;
    std::mutex rooms_mutex_;
    std::vector<RoomCore *> rooms_;
    // sessions as last written to the store (shared): when the store is told again
    struct Published {
        int64_t last_seen_ms;
        std::array<uint8_t, 32> tag;
        Endpoint peer;
    };
    std::unordered_map<uint32_t, Published> published_;
    void PublishSessions();
    void PublishSession(const Session &s);
    int64_t last_broadcast_ = -1;  // -1: not read yet (older ones are not for this process)

    std::array<uint8_t, 32> PasswordTag(const std::string &password_md5) const;
};

}  // namespace zv::server
