// The community's lasting state in one SQLite database: accounts with their balances and safe boxes,
// rooms, relays, pending notices. Every statement is prepared with bound values. Not thread-safe:
// one owner (the server core) serialises calls.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/Database.h"

namespace zv::server {

struct StoreOptions {
    int hash_iterations = 100000;  // PBKDF2 rounds for new password hashes
};

// Member numbers stay below this; guests are numbered from it upwards.
inline constexpr uint32_t kGuestIdBase = 900000000;
inline constexpr int kMaxFailedLogins = 5;              // in a row, from one address
inline constexpr int kMaxFailedLoginsEverywhere = 100;  // in a row, from all addresses together
inline constexpr int64_t kLockMs = 60 * 60 * 1000;

struct Account {
    uint32_t id = 0;
    std::string account;
    std::string nickname;
    uint8_t group = 6;
    int32_t face = 1;
    int64_t gold = 0, points = 0, safe_gold = 0, safe_points = 0;
    uint32_t max_rooms = 3;
    uint8_t flag_a = 0, flag_b = 0;
    bool banned = false;
    bool has_safe_password = false;
    int failed_logins = 0;
    int64_t locked_until_ms = 0;  // wall clock
    // what the member list shows of the member: star ranks 1..8 and the entrance vehicle (0: none)
    uint8_t week_star = 0, month_star = 0;
    uint32_t vehicle = 0;
    // a trial account ends at this wall-clock time (ms since the Unix epoch); 0: a full account
    int64_t trial_until_ms = 0;
};
inline constexpr int64_t kMaxStarRank = 8;

// Fields to write; absent ones stay as they are (or take their defaults when adding).
struct AccountFields {
    std::optional<std::string> account, nickname;
    std::optional<std::string> password_md5, safe_password_md5;  // MD5 hex; "" clears the safe password
    std::optional<int64_t> group, face, gold, points, safe_gold, safe_points, max_rooms, flag_a, flag_b;
    std::optional<int64_t> week_star, month_star, vehicle;
    std::optional<int64_t> trial_until_ms;  // 0 makes it a full account
    std::optional<bool> banned;
    // profile lines kept as given (see kProfileKeys), written with the rest; "" clears one
    std::vector<std::pair<std::string, std::string>> profile;
    bool unlock = false;
};

// The personal data of a profile, besides nickname and face, and which of them others may see.
struct ProfileKey {
    const char *name;
    size_t max_gbk_bytes;
    bool public_;
};
inline constexpr ProfileKey kProfileKeys[] = {
    {"Sex", 2, true},        {"RealName", 20, true}, {"Age", 3, true},
    {"HomePage", 100, true}, {"Email", 50, false},   {"MobileCode", 20, false},
};

struct Room {
    uint32_t id = 0;
    std::string name;
    uint32_t district = 0;
    std::string server_addr = "127.0.0.1";  // dotted IPv4 of the room server
    uint16_t server_port = 0;               // 0: any free port, chosen when the server starts
    int32_t entry_charge = 0;
    std::string password;  // kept readable: the room server hands it to the room's managers
};

struct RoomFields {
    std::optional<std::string> name, server_addr, password;
    std::optional<int64_t> district, server_port, entry_charge;
};

// A room's settings: the room record as the room servers send it, welcome texts, rights table text.
struct RoomSettingsRow {
    std::string record;  // the record's bytes
    std::string welcome;
    std::string rights;
};

// A room's castle king and queen (0: none), what the title cost and since when it is held.
struct Castle {
    uint32_t king = 0, queen = 0;
    uint32_t amount = 0;
    int64_t since_ms = 0;               // wall clock; set when the king or the queen changes
    std::string king_name, queen_name;  // their nicknames, "" for none

    bool SameAs(const Castle &o) const {  // names aside: a rename is no change of the castle
        return king == o.king && queen == o.queen && amount == o.amount && since_ms == o.since_ms;
    }
};
struct CastleFields {
    std::optional<int64_t> king = {}, queen = {}, amount = {};  // absent: unchanged
};

// The staff lists of a room.
inline constexpr int kManagerList = 1, kOwnerList = 2;

// What a room holds against whom: kicks and bans keep a user id, an address (decimal, network order), an
// adapter address or a disk serial out; gags and speaker bans follow a user id back in.
inline constexpr int kBanKick = 0, kBanEntry = 1, kBanAddress = 2, kBanAdapter = 3, kBanDisk = 4,
                     kBanChat = 5, kBanSpeaker = 6;
inline constexpr int64_t kUntilCleared = std::numeric_limits<int64_t>::max();

struct RoomVisit {
    int64_t at_ms = 0;  // wall clock; 0: never
    uint32_t addr = 0;  // IPv4, network order
};

struct Relay {
    std::string addr;
    uint16_t port = 0;
};

enum class LoginResult : uint8_t { Ok = 0, WrongPassword = 1, Banned = 2, Locked = 3 };
struct LoginOutcome {
    LoginResult result = LoginResult::WrongPassword;
    std::optional<Account> account;  // set for every known account
};

// What a password check needs from the store, read before the slow comparison runs outside its lock.
struct LoginAttempt {
    std::optional<Account> account;
    std::string stored;  // the stored hash (a stand-in for unknown accounts)
    uint32_t from_addr = 0;
    int64_t failures = 0, locked_until_ms = 0;  // from this address
    bool locked = false;                        // refused unchecked
};

enum class SafeOpenResult : uint8_t { Ok = 0, WrongPassword = 1, NoPassword = 2 };

struct Balances {
    int64_t gold = 0, points = 0, safe_gold = 0, safe_points = 0;
};

// Transfer operations and the error numbers the safe-box window understands.
inline constexpr uint8_t kDeposit = 0, kWithdraw = 1;
inline constexpr uint8_t kTransferOk = 0, kDepositGoldShort = 1, kWithdrawGoldShort = 2,
                         kDepositPointsShort = 11, kWithdrawPointsShort = 21,
                         kSafeBoxClosed = 3,  // no safe password, or a withdraw before the box was opened
    kUnknownOperation = 4, kBadAmount = 9;

struct Notice {
    int64_t id = 0;
    std::string text;
};

// Every movement of money a room makes, one line each. The house (user 0) is the other side of every
// line, so the accounts' sum plus the house's net is constant: a line to the house is money it took
// in, a line from it money it paid out (shares, lucky bonuses).
inline constexpr uint32_t kHouse = 0;
enum LedgerKind : int {
    kLedgerGift = 1,            // giver to the house: the price
    kLedgerGiftShare = 2,       // house to the receiver: its share, gold or points
    kLedgerLuckyBonus = 3,      // house to the giver of a lucky gift
    kLedgerFireworks = 4,       // buyer to the house: the price
    kLedgerFireworksShare = 5,  // house to a sharer
    kLedgerMagicEmotion = 6,    // sender to the house: the price
    kLedgerSeal = 7,            // sender to the house: the price
    kLedgerSealCleared = 8,     // whoever cleared a seal to the house: the clearing price
    kLedgerSpeaker = 9,         // sender to the house: the price
    kLedgerDice = 10,           // thrower to the house: the charge
    // points to the house and the house's gold back: two lines
    kLedgerPointsExchange = 11,
    kLedgerGamePoints = 12,  // buyer to the house: the gold; quantity: the game points bought
    // game points carry no money: quantity 1, a start to the house, an hour's reward from it
    kLedgerGameStart = 13,
    kLedgerPresenceGamePoint = 14,
    // the member to its own safe box and back (from and to are the member: no house money)
    kLedgerSafeDeposit = 15,
    kLedgerSafeWithdraw = 16,
    kLedgerRecharge = 17,  // house to the member: the gold of a confirmed recharge order
    kLedgerAcclaim = 18,   // sender to the house: the acclaim's charge
};
struct LedgerLine {
    int64_t id = 0, at_ms = 0;
    uint32_t room_id = 0;
    int kind = 0;
    uint32_t from_user = 0, to_user = 0;
    int64_t gold = 0, points = 0;
    uint32_t gift_id = 0, quantity = 0;
};

// A gift as the room priced it from the catalogue.
struct GiftPayment {
    uint32_t room_id = 0, sender = 0, receiver = 0, gift_id = 0, quantity = 0;
    int64_t price = 0;  // gold the sender pays for all units
    int64_t share = 0;  // what the receiver is credited
    bool share_in_gold = false;
    int64_t bonus = 0;  // gold the house pays the sender back (lucky gifts)
    int64_t at_ms = 0;
};
enum class PayResult : uint8_t { Paid, TooFewCoins, NoAccount, Overflow, TooFewPoints };
struct GiftOutcome {
    PayResult result = PayResult::NoAccount;
    Balances sender, receiver;   // after it (the sender's as they are when refused)
    int64_t receiver_total = 0;  // the receiver's total of this gift in this room
};

struct FireworksPayment {
    uint32_t room_id = 0, buyer = 0, gift_id = 0;
    int64_t price = 0;
    std::vector<uint32_t> sharers;  // those who are not accounts, repeats and the buyer are left out
    int64_t at_ms = 0;
};
struct FireworksOutcome {
    PayResult result = PayResult::NoAccount;
    Balances buyer;
    int64_t share = 0;  // each sharer's; the rest of the price stays with the house
    std::vector<std::pair<uint32_t, Balances>> credited;
};

// An effect the house sells (magic emotion, seal, speaker message): the payer's gold to the house.
struct HousePayment {
    uint32_t room_id = 0, payer = 0;
    int kind = 0;          // a LedgerKind
    int64_t price = 0;     // gold
    uint32_t item_id = 0;  // the emotion or seal, kept as the ledger line's gift id
    int64_t at_ms = 0;
};
struct HouseOutcome {
    PayResult result = PayResult::NoAccount;
    Balances payer;      // after it (as they are when refused)
    bool stale = false;  // a seal payment found the seal not as it was asked for: nothing paid
};

struct ExchangeOutcome {
    PayResult result = PayResult::NoAccount;
    Balances after;  // as they are when refused
};

// The default of the points exchange, where a room's record names no rate and on the web page: the
// fewest points taken, and the percentage of them paid in gold.
inline constexpr int64_t kMinExchangePoints = 1000;
inline constexpr uint32_t kDefaultExchangePercent = 10;
// past it, points bought with gold would exchange into more gold than they cost
inline constexpr uint32_t kMaxExchangePercent = 100;

// A recharge asked for on the web page; money changes hands only when the administrator confirms it.
enum class RechargeState : int { Pending = 0, Done = 1 };
struct RechargeOrder {
    int64_t id = 0;
    uint32_t user_id = 0;
    int64_t yuan = 0, gold = 0, created_ms = 0;
    RechargeState state = RechargeState::Pending;
};
enum class ConfirmResult : uint8_t { Confirmed, UnknownOrder, AlreadyDone, NoAccount, Overflow };

// Game points are a balance of their own, bought with gold and spent one per game.
struct GamePointsOutcome {
    PayResult result = PayResult::NoAccount;  // TooFewPoints: no game point to spend, or too many held
    Balances payer;
    uint32_t game_points = 0;  // after it
};
inline constexpr int64_t kMaxGamePoints = std::numeric_limits<uint32_t>::max();

// The seal a member carries in a room until a wall-clock time.
struct RoomSeal {
    uint32_t seal_id = 0;
    int64_t until_ms = 0;
};

struct Giver {
    uint32_t user_id = 0;
    int64_t gold = 0;
};

// A process silent this long has stopped: the members it kept in rooms are free to enter elsewhere.
inline constexpr int64_t kHostSilenceMs = 30'000;

// A chat server's session as the other servers of the community see it.
struct SharedSession {
    uint32_t user_id = 0;
    bool guest = false;
    uint32_t addr = 0;  // IPv4, network order
    std::string tag;    // keyed digest of the password's MD5 (members)
    int64_t last_seen_ms = 0;
};

struct Broadcast {
    int64_t id = 0;
    int kind = 0;
    std::string body;
};

class Store {
public:
    // path: a SQLite file (":memory:" for a private in-memory database) or a PostgreSQL address
    // ("postgresql://..."). Brings the schema up to date. Throws StoreError.
    static std::unique_ptr<Store> Open(const std::string &path, StoreOptions options = {});
    // The same over a connection made elsewhere.
    static std::unique_ptr<Store> Open(std::unique_ptr<Database> db, StoreOptions options = {});
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // True when the database had no community yet (then SeedDemo is due).
    bool IsEmpty();

    // ---- accounts
    // Throws StoreError with a readable reason for bad values or a taken number/name.
    void AddAccount(uint32_t id, const AccountFields &fields);
    void UpdateAccount(uint32_t id, const AccountFields &fields);
    std::optional<Account> FindAccount(uint32_t id);
    std::optional<Account> FindAccountByName(const std::string &account);
    std::vector<Account> Accounts();
    // The highest member number in use (0 when there is none), by the table's key alone.
    uint32_t HighestMemberId();

    // Password check with lock-out: kMaxFailedLogins wrong passwords in a row from one source address
    // lock the account for that address for kLockMs, and kMaxFailedLoginsEverywhere in a row from
    // anywhere lock it everywhere (so nobody can lock a member out from elsewhere cheaply); while
    // locked even the right password is refused unchecked.
    LoginOutcome CheckLogin(uint32_t id, const std::string &account, const std::string &md5_hex,
                            int64_t now_ms, uint32_t from_addr = 0);
    // The same in three steps, so the slow comparison (VerifySecret(md5, attempt.stored)) can run
    // without holding whatever guards the store.
    LoginAttempt BeginLogin(uint32_t id, const std::string &account, int64_t now_ms, uint32_t from_addr);
    LoginOutcome FinishLogin(const LoginAttempt &attempt, bool right, int64_t now_ms);
    uint32_t NextGuestId() { return ReserveGuestIds(1); }
    // count guest numbers in a row, the first returned, in one write
    uint32_t ReserveGuestIds(uint32_t count);
    // Makes the stand-in hash that unknown accounts are checked against (slow), so no login pays for it.
    void PrepareDummyHash();

    // ---- safe box and profile
    SafeOpenResult CheckSafePassword(uint32_t id, const std::string &md5_hex);
    std::optional<Balances> GetBalances(uint32_t id);
    // One transaction; out gets the balances after it (unchanged on an error).
    uint8_t Transfer(uint32_t id, uint8_t operation, int64_t gold, int64_t points, bool box_opened,
                     Balances &out, int64_t at_ms = 0);
    std::vector<std::pair<std::string, std::string>> Profile(uint32_t id);

    // ---- rooms, relays, notices, install reports
    void AddRoom(uint32_t id, const RoomFields &fields);
    void UpdateRoom(uint32_t id, const RoomFields &fields);
    std::optional<Room> FindRoom(uint32_t id);
    std::vector<Room> Rooms();
    std::optional<RoomSettingsRow> FindRoomSettings(uint32_t room_id);
    void PutRoomSettings(uint32_t room_id, const RoomSettingsRow &row);
    std::vector<uint32_t> RoomStaff(uint32_t room_id, int list);
    void SetRoomStaff(uint32_t room_id, uint32_t user_id, int list, bool on);
    // until_ms is wall clock; kUntilCleared lasts until the kind is cleared.
    void SetRoomBan(uint32_t room_id, int kind, const std::string &value, int64_t until_ms);
    void DropRoomBan(uint32_t room_id, int kind, const std::string &value);
    bool RoomBanned(uint32_t room_id, int kind, const std::string &value, int64_t now_ms);
    void ClearRoomBans(uint32_t room_id, int first_kind, int last_kind);
    // The room's popularity: entries counted since it was made.
    uint32_t CountRoomEntry(uint32_t room_id) { return CountRoomEntries(room_id, 1); }
    uint32_t CountRoomEntries(uint32_t room_id, uint32_t count);
    uint32_t RoomEntries(uint32_t room_id);
    // A room without a castle record has neither king nor queen.
    Castle FindCastle(uint32_t room_id);
    // Throws StoreError for an unknown room or account, or an amount out of range.
    Castle SetCastle(uint32_t room_id, const CastleFields &fields, int64_t now_ms);
    // Points move by delta in one statement; nothing (no change) when they would fall below zero or the
    // account does not exist. Returns the balances after the change.
    std::optional<Balances> AddPoints(uint32_t id, int64_t delta);
    // Coins likewise: one statement, never below zero.
    std::optional<Balances> AddCoins(uint32_t id, int64_t delta);
    // ---- a room's money, each in one transaction with its ledger lines
    GiftOutcome PayGift(const GiftPayment &p);
    FireworksOutcome PayFireworks(const FireworksPayment &p);
    HouseOutcome PayHouse(const HousePayment &p);
    // points into gold: the points to the house, gold from it
    ExchangeOutcome ExchangePoints(uint32_t room_id, uint32_t user, int64_t points, int64_t gold,
                                   int64_t at_ms);
    // Throws StoreError for an unknown account or amounts out of range.
    int64_t AddRechargeOrder(uint32_t user, int64_t yuan, int64_t gold, int64_t now_ms);
    std::vector<RechargeOrder> RechargeOrders();
    // Credits the order's gold with its ledger line and marks it done, in one transaction.
    ConfirmResult ConfirmRecharge(int64_t order_id, int64_t at_ms, Balances &after);
    uint32_t GamePoints(uint32_t user);
    GamePointsOutcome BuyGamePoints(uint32_t room_id, uint32_t user, uint32_t count, int64_t price,
                                    int64_t at_ms);
    GamePointsOutcome SpendGamePoint(uint32_t room_id, uint32_t user, uint32_t game_id, int64_t at_ms);
    GamePointsOutcome GrantGamePoint(uint32_t room_id, uint32_t user, int64_t at_ms);
    // A seal put on receiver (p.kind kLedgerSeal; refused as stale when it carries one) or its seal
    // p.item_id cleared (kLedgerSealCleared; stale unless it carries exactly that one), paid and
    // written together.
    HouseOutcome PaySeal(const HousePayment &p, uint32_t receiver, int64_t until_ms = 0);
    // The member's seal in the room, when it has not expired by now_ms (an expired one is dropped).
    std::optional<RoomSeal> FindSeal(uint32_t room_id, uint32_t user_id, int64_t now_ms);
    // Drops the member's seal when it is still seal_id (an expiry racing a new seal keeps the new one).
    void DropSeal(uint32_t room_id, uint32_t user_id, uint32_t seal_id);
    // The room's biggest givers (gold given as gifts and fireworks), most first; on a tie, who reached
    // the sum first.
    std::vector<Giver> TopGivers(uint32_t room_id, size_t count);
    std::vector<LedgerLine> Ledger(int64_t after_id = 0);
    // The member's previous room entry, replaced by this one.
    RoomVisit SwapRoomVisit(uint32_t user_id, int64_t now_ms, uint32_t addr);
    // The same in two steps, the writing one for many visits in one transaction.
    RoomVisit FindRoomVisit(uint32_t user_id);
    void PutRoomVisits(const std::vector<std::pair<uint32_t, RoomVisit>> &visits);
    void AddRelay(const std::string &addr, uint16_t port);
    std::vector<Relay> Relays();
    int64_t AddNotice(const std::string &text, int64_t now_ms);
    // Marks them sent in the same transaction, so each goes out once.
    std::vector<Notice> TakeUnsentNotices();
    void RecordInstall(uint32_t user_id, const std::string &customer, const std::string &mac,
                       const std::string &local_addr, int64_t now_ms);

    // ---- what the servers of one community share across processes and hosts
    void PutSharedSession(const SharedSession &s);
    void DropSharedSession(uint32_t user_id);
    std::optional<SharedSession> FindSharedSession(uint32_t user_id);
    // Sessions seen since the time (wall clock).
    size_t SharedSessionCount(int64_t seen_since_ms);
    // The named secret; fresh is stored and returned when there is none yet (the first host decides).
    std::string SharedSecret(const std::string &name, const std::string &fresh);
    // Counts the member into the room unless it is in max_rooms others already (true when it is in
    // the room afterwards); host names the process that keeps the member there.
    bool JoinRoomShared(uint32_t user_id, uint32_t room_id, uint32_t max_rooms, const std::string &host,
                        int64_t now_ms);
    void LeaveRoomShared(uint32_t user_id, uint32_t room_id);
    // Forgets who a process kept in these rooms (it restarted without them).
    void ClearRoomPresence(const std::vector<uint32_t> &room_ids);
    // Members of the room, as kept by processes that beat within kHostSilenceMs of now.
    uint32_t RoomPresenceCount(uint32_t room_id, int64_t now_ms);
    // The process is running (every second or so).
    void HostBeat(const std::string &host, int64_t now_ms);
    void SetRoomPort(uint32_t room_id, uint16_t port);
    std::optional<uint16_t> RoomPort(uint32_t room_id);
    void AddRelayHost(const std::string &addr, uint16_t port, int64_t now_ms);
    // The relay that announced itself last.
    std::optional<Relay> LatestRelayHost();
    int64_t AddBroadcast(const std::string &origin, int kind, const std::string &body, int64_t now_ms);
    // Broadcasts after the id from other origins, oldest first; old ones are dropped as they age.
    std::vector<Broadcast> BroadcastsAfter(int64_t after_id, const std::string &origin);
    int64_t LastBroadcastId();

    int hash_iterations() const { return options_.hash_iterations; }
    DbKind kind() const;

private:
    Store(std::unique_ptr<Database> db, StoreOptions options);
    void Migrate();
    void WriteAccount(uint32_t id, const AccountFields &fields, bool adding);
    void WriteMarks(uint32_t id, const AccountFields &fields);
    void WriteTrial(uint32_t id, const AccountFields &fields);
    void WriteRoom(uint32_t id, const RoomFields &fields, bool adding);
    int64_t AddLedgerLine(const LedgerLine &line);  // its id
    // line: the ledger line of the giving, which orders givers of equal sums
    void CountGiving(uint32_t room_id, uint32_t user_id, int64_t gold, int64_t line);
    // gold or points moved by delta inside the caller's transaction; false when it would go below zero
    // or past the largest balance
    bool Move(uint32_t id, int64_t gold, int64_t points, Balances &after);
    // The payer's gold to the house with its ledger line, inside the caller's transaction; after is the
    // payer's balances then (before when refused).
    PayResult ChargeToHouse(const HousePayment &p, const Balances &before, Balances &after);
    // Locks the accounts' rows in one order for the rest of the transaction (PostgreSQL), so payments
    // touching several members on several hosts take turns instead of deadlocking.
    void LockAccounts(std::vector<uint32_t> ids);
    // one game point spent or granted with its ledger line, in a transaction of its own
    GamePointsOutcome StepGamePoints(uint32_t user, int64_t delta, const LedgerLine &line);
    // game points moved by delta inside the caller's transaction; nullopt when out of 0..kMaxGamePoints
    std::optional<uint32_t> MoveGamePoints(uint32_t id, int64_t delta);

    std::unique_ptr<Database> database_;
    Database *db_;
    struct ChannelWatch {
        bool listening = false;
        unsigned quiet_polls = 0;
    };
    ChannelWatch notices_watch_, broadcasts_watch_;
    // Whether a table fed through the channel may hold something new: listens on first use.
    bool WorthALook(const char *channel, ChannelWatch &watch);
    StoreOptions options_;
    std::string dummy_hash_;  // verified for unknown accounts so they answer as slowly as known ones
};

// The small community a fresh data folder starts with.
void SeedDemo(Store &store);

}  // namespace zv::server
