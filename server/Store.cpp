/*
 * Keeps the servers' lasting state in a SQLite or PostgreSQL database reached through Database:
 * accounts and their login lock-outs, rooms with their settings, staff, bans and castles, money
 * with its ledger, notices, and the state that several server processes share. Stmt wraps one
 * prepared statement bound by position, and Transaction rolls back whatever is not committed, so
 * any early return or StoreError inside a money operation leaves no partial write. Open runs
 * Migrate before it hands out a Store, so every other method finds the current schema. Money
 * operations open a transaction, lock the account rows they touch, check balances, change them
 * through Move and write one ledger line for each movement. Bad input to the write methods raises
 * StoreError through Require before anything is written.
 */
#include "server/Store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/Gbk.h"
#include "server/Passwords.h"

namespace zv::server {
namespace {

// A prepared statement; values are bound by position (1-based), absent optionals bind NULL.
class Stmt {
public:
    // The statement's positions are the ?N placeholders in its SQL, counted from 1.
    Stmt(Database *db, const std::string &sql) : stmt_(db->Prepare(sql)) {}

    Stmt &Bind(int i, int64_t v) {
        stmt_->BindInt(i, v);
        return *this;
    }
    Stmt &BindBlob(int i, const std::string &v) {
        stmt_->BindBlob(i, v);
        return *this;
    }
    Stmt &Bind(int i, const std::string &v) {
        stmt_->BindText(i, v);
        return *this;
    }
    // An absent value binds NULL, which the COALESCE(?N, column) updates read as "keep the stored
    // value". A bool is bound as 0 or 1 through the int64_t overload; other types use the overload
    // that matches them.
    template <class T>
    Stmt &Bind(int i, const std::optional<T> &v) {
        if (!v) {
            stmt_->BindNull(i);
            return *this;
        }
        if constexpr (std::is_same_v<T, bool>)
            return Bind(i, int64_t{*v});
        else
            return Bind(i, *v);
    }

    // true while there is a row
    bool Step() { return stmt_->Step(); }
    // Steps to the end and drops any rows, for statements that return none. Callers also use it to
    // finish a RETURNING statement after its one row has been read.
    void Run() {
        while (Step()) {
        }
    }
    int64_t Int(int col) const { return stmt_->Int(col); }
    std::string Blob(int col) const { return stmt_->Blob(col); }
    std::string Text(int col) const { return stmt_->Text(col); }

private:
    std::unique_ptr<DbStatement> stmt_;
};

// Rolls back unless committed.
class Transaction {
public:
    // Begin runs on construction. If the COMMIT inside Commit throws, done_ stays false and the
    // destructor still tries a ROLLBACK.
    explicit Transaction(Database *db) : db_(db) { db->Begin(); }
    ~Transaction() {
        if (!done_) {
            try {
                // A failed ROLLBACK is swallowed because the destructor may run while a StoreError
                // is already unwinding, and a second exception there would end the program.
                Stmt(db_, "ROLLBACK").Run();
            } catch (const StoreError &) {  // a lost connection has rolled it back already
            }
        }
    }
    void Commit() {
        Stmt(db_, "COMMIT").Run();
        done_ = true;
    }

private:
    Database *db_;
    bool done_ = false;
};

// The first migration step. Every statement is IF NOT EXISTS, so a database made before versions
// were counted keeps its tables and rows.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts("
    " id INTEGER PRIMARY KEY, account TEXT NOT NULL UNIQUE, nickname TEXT NOT NULL,"
    " user_group INTEGER NOT NULL, face_index INTEGER NOT NULL,"
    " password TEXT NOT NULL, safe_password TEXT NOT NULL DEFAULT '',"
    " gold INTEGER NOT NULL DEFAULT 0, points INTEGER NOT NULL DEFAULT 0,"
    " safe_gold INTEGER NOT NULL DEFAULT 0, safe_points INTEGER NOT NULL DEFAULT 0,"
    " max_rooms INTEGER NOT NULL DEFAULT 3, flag_a INTEGER NOT NULL DEFAULT 0, flag_b INTEGER NOT NULL "
    "DEFAULT 0,"
    " banned INTEGER NOT NULL DEFAULT 0, failed_logins INTEGER NOT NULL DEFAULT 0,"
    " locked_until INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS rooms("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL, district INTEGER NOT NULL DEFAULT 0,"
    " server_addr TEXT NOT NULL, server_port INTEGER NOT NULL, entry_charge INTEGER NOT NULL DEFAULT 0,"
    " password TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS relays(id INTEGER PRIMARY KEY, addr TEXT NOT NULL, port INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS notices("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, created INTEGER NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0)",
    // a room's settings as the room record the room servers send (kept whole, reserved bytes too),
    // its welcome texts and rights table
    "CREATE TABLE IF NOT EXISTS room_settings("
    " room_id INTEGER PRIMARY KEY, record BLOB NOT NULL, welcome TEXT NOT NULL DEFAULT '',"
    " rights TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS room_staff("
    " room_id INTEGER NOT NULL, user_id INTEGER NOT NULL, list INTEGER NOT NULL,"
    " PRIMARY KEY(room_id, user_id, list))",
    // wrong passwords by account and source address: one address locks only itself out
    "CREATE TABLE IF NOT EXISTS login_failures("
    " account_id INTEGER NOT NULL, addr INTEGER NOT NULL, failures INTEGER NOT NULL,"
    " locked_until INTEGER NOT NULL, PRIMARY KEY(account_id, addr))",
    "CREATE TABLE IF NOT EXISTS room_visits("
    " user_id INTEGER PRIMARY KEY, at INTEGER NOT NULL, addr INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS installs("
    " id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, customer TEXT NOT NULL, mac TEXT NOT NULL,"
    " local_addr TEXT NOT NULL, at INTEGER NOT NULL)",
    // apart from accounts, so databases made before them gain them without a migration
    "CREATE TABLE IF NOT EXISTS member_marks("
    " user_id INTEGER PRIMARY KEY, week_star INTEGER NOT NULL DEFAULT 0,"
    " month_star INTEGER NOT NULL DEFAULT 0, vehicle INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS room_bans("
    " room_id INTEGER NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL, until INTEGER NOT NULL,"
    " PRIMARY KEY(room_id, kind, value))",
    "CREATE TABLE IF NOT EXISTS room_entries(room_id INTEGER PRIMARY KEY, count INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS castles("
    " room_id INTEGER PRIMARY KEY, king INTEGER NOT NULL DEFAULT 0, queen INTEGER NOT NULL DEFAULT 0,"
    " amount INTEGER NOT NULL DEFAULT 0, since INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS money_ledger("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms INTEGER NOT NULL, room_id INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, from_user INTEGER NOT NULL, to_user INTEGER NOT NULL,"
    " gold INTEGER NOT NULL DEFAULT 0, points INTEGER NOT NULL DEFAULT 0,"
    " gift_id INTEGER NOT NULL DEFAULT 0, quantity INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS gift_totals("
    " room_id INTEGER NOT NULL, user_id INTEGER NOT NULL, gift_id INTEGER NOT NULL, total INTEGER NOT NULL,"
    " PRIMARY KEY(room_id, user_id, gift_id))",
    // the ledger's gift and fireworks lines summed by giver, kept with them so the castle needs no scan
    "CREATE TABLE IF NOT EXISTS room_givers("
    " room_id INTEGER NOT NULL, user_id INTEGER NOT NULL, gold INTEGER NOT NULL, last_line INTEGER NOT NULL,"
    " PRIMARY KEY(room_id, user_id))",
    "CREATE INDEX IF NOT EXISTS room_givers_by_gold ON room_givers(room_id, gold DESC, last_line)",
    "CREATE TABLE IF NOT EXISTS game_points(user_id INTEGER PRIMARY KEY, points INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS profiles("
    " user_id INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(user_id, name))",
    "CREATE TABLE IF NOT EXISTS recharge_orders("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, yuan INTEGER NOT NULL,"
    " gold INTEGER NOT NULL, created_ms INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS room_seals("
    " room_id INTEGER NOT NULL, user_id INTEGER NOT NULL, seal_id INTEGER NOT NULL, until INTEGER NOT NULL,"
    " PRIMARY KEY(room_id, user_id))",
};

// What the servers of one community share when they run as several processes or on several hosts.
const char *const kSharedState[] = {
    // the chat server's live sessions, for room servers elsewhere: the source address and a keyed digest
    // of the password's MD5 (under the key in secrets), never the digest itself
    "CREATE TABLE IF NOT EXISTS live_sessions("
    " user_id INTEGER PRIMARY KEY, guest INTEGER NOT NULL, addr INTEGER NOT NULL, tag BLOB NOT NULL,"
    " last_seen INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS secrets(name TEXT PRIMARY KEY, value BLOB NOT NULL)",
    // who is in which room, and which process put them there (its rows go when it starts again)
    "CREATE TABLE IF NOT EXISTS room_presence("
    " user_id INTEGER NOT NULL, room_id INTEGER NOT NULL, host TEXT NOT NULL, since INTEGER NOT NULL,"
    " PRIMARY KEY(user_id, room_id))",
    // the port a room is served on (0: it could not open), for the room location answers elsewhere
    "CREATE TABLE IF NOT EXISTS room_ports(room_id INTEGER PRIMARY KEY, port INTEGER NOT NULL)",
    // media relays serving now, for the room servers to hand out
    "CREATE TABLE IF NOT EXISTS relay_hosts("
    " addr TEXT NOT NULL, port INTEGER NOT NULL, started INTEGER NOT NULL, PRIMARY KEY(addr, port))",
    // what a room tells every room of the community: a server-wide gift or a speaker line
    "CREATE TABLE IF NOT EXISTS room_broadcasts("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, origin TEXT NOT NULL, kind INTEGER NOT NULL, body BLOB NOT NULL,"
    " created INTEGER NOT NULL)",
};

// trial accounts and when they end, apart from accounts like the member marks
const char *const kTrialAccounts[] = {
    "CREATE TABLE IF NOT EXISTS trial_accounts(user_id INTEGER PRIMARY KEY, until_ms INTEGER NOT NULL)",
};

// The channel AddNotice signals inside its transaction and TakeUnsentNotices watches through
// WorthALook.
const char *const kNoticeChannel = "zv_notices";
// presence rows of a host that has not beaten since ?2 (a host that never beat counts as alive)
const char *const kHostAlive =
    " AND NOT EXISTS(SELECT 1 FROM host_beats WHERE host_beats.host = room_presence.host"
    " AND host_beats.last_seen < ?2)";
// The channel AddBroadcast signals and BroadcastsAfter watches.
const char *const kBroadcastChannel = "zv_broadcasts";

// Each process that keeps members in rooms says every second that it runs; the rooms of one that went
// quiet (it crashed, or its host is gone) no longer count.
const char *const kHostBeats[] = {
    "CREATE TABLE IF NOT EXISTS host_beats(host TEXT PRIMARY KEY, last_seen INTEGER NOT NULL)",
};

// ReadAccount reads these columns by position, and BeginLogin reads the stored password hash at
// position 16, so reordering them means moving those indexes too. Column 13 says whether a box
// password is set. The COALESCEs give 0 for accounts that have no member_marks or trial_accounts
// row under the left joins.
constexpr const char *kAccountColumns =
    "id, account, nickname, user_group, face_index, gold, points, safe_gold, safe_points, max_rooms,"
    " flag_a, flag_b, banned, safe_password <> '', failed_logins, locked_until, password,"
    " COALESCE(week_star, 0), COALESCE(month_star, 0), COALESCE(vehicle, 0), COALESCE(until_ms, 0)";
constexpr const char *kAccountsJoined =
    " FROM accounts LEFT JOIN member_marks ON member_marks.user_id = accounts.id"
    " LEFT JOIN trial_accounts ON trial_accounts.user_id = accounts.id";

// Column 16, the stored password hash, is skipped on purpose here, so the hash never becomes part
// of an Account; only BeginLogin reads it.
Account ReadAccount(const Stmt &s) {
    Account a;
    a.id = uint32_t(s.Int(0));
    a.account = s.Text(1);
    a.nickname = s.Text(2);
    a.group = uint8_t(s.Int(3));
    a.face = int32_t(s.Int(4));
    a.gold = s.Int(5);
    a.points = s.Int(6);
    a.safe_gold = s.Int(7);
    a.safe_points = s.Int(8);
    a.max_rooms = uint32_t(s.Int(9));
    a.flag_a = uint8_t(s.Int(10));
    a.flag_b = uint8_t(s.Int(11));
    a.banned = s.Int(12) != 0;
    a.has_safe_password = s.Int(13) != 0;
    a.failed_logins = int(s.Int(14));
    a.locked_until_ms = s.Int(15);
    a.week_star = uint8_t(s.Int(17));
    a.month_star = uint8_t(s.Int(18));
    a.vehicle = uint32_t(s.Int(19));
    a.trial_until_ms = s.Int(20);
    return a;
}

// Every check failure becomes a StoreError. The write methods run their checks before they open a
// transaction, so a refusal writes nothing.
void Require(bool ok, const std::string &what) {
    if (!ok) throw StoreError(what);
}

// An absent value passes unchecked, because absent means "keep the stored value" in updates.
void CheckRange(const std::optional<int64_t> &v, int64_t lo, int64_t hi, const char *name) {
    if (v)
        Require(*v >= lo && *v <= hi,
                std::string(name) + " must be " + std::to_string(lo) + ".." + std::to_string(hi));
}

// Length is measured on ToGbk's output, not on the UTF-8 input. The control check looks at bytes
// below 0x20 only, so the bytes of multi-byte UTF-8 characters, which are all 0x80 or above, pass.
void CheckText(const std::optional<std::string> &v, size_t max_gbk_bytes, const char *name) {
    if (!v) return;
    Require(!v->empty(), std::string(name) + " must not be empty");
    Require(ToGbk(*v).size() <= max_gbk_bytes,
            std::string(name) + " is longer than " + std::to_string(max_gbk_bytes) + " bytes");
    for (unsigned char c : *v) Require(c >= 0x20, std::string(name) + " holds a control character");
}

// Exactly 32 hex digits of either case; no "0x" prefix and no surrounding spaces.
bool IsMd5Hex(const std::string &s) {
    if (s.size() != 32) return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return true;
}

// inet_pton with AF_INET accepts only four dotted decimal parts, so "1.2.3" and "localhost" are
// refused.
bool IsIpv4(const std::string &s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

namespace {

// The schema's SQLite text, as PostgreSQL spells it: 64-bit integers, byte strings, generated keys.
std::string ForPostgres(std::string sql) {
    // Each search resumes after the text just put in, so a replacement is never scanned again. The
    // order matters: AUTOINCREMENT goes first, then a bare id key becomes an identity column, and
    // only then does INTEGER become BIGINT, because after that step the id patterns would no
    // longer match. For example " id INTEGER PRIMARY KEY AUTOINCREMENT" ends as " id BIGINT
    // GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY". The leading space or parenthesis keeps keys
    // such as user_id and room_id plain. BY DEFAULT still lets accounts and rooms insert their own
    // ids.
    auto replace = [&sql](const std::string &from, const std::string &to) {
        for (size_t p = sql.find(from); p != std::string::npos; p = sql.find(from, p + to.size()))
            sql.replace(p, from.size(), to);
    };
    replace("INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER PRIMARY KEY");
    // Covers tables whose id column comes straight after the opening parenthesis, such as relays.
    replace("(id INTEGER PRIMARY KEY", "(id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    replace(" id INTEGER PRIMARY KEY", " id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    replace("INTEGER", "BIGINT");
    replace("BLOB", "BYTEA");
    return sql;
}

}  // namespace

// Opens the database at path and migrates it; see the overload below.
std::unique_ptr<Store> Store::Open(const std::string &path, StoreOptions options) {
    return Open(OpenDatabase(path), options);
}

// Migration runs before the store is returned. If it throws, the unique_ptr frees the half-made
// store and the caller gets the exception instead.
std::unique_ptr<Store> Store::Open(std::unique_ptr<Database> db, StoreOptions options) {
    std::unique_ptr<Store> store(new Store(std::move(db), options));
    store->Migrate();
    return store;
}

Store::Store(std::unique_ptr<Database> db, StoreOptions options)
    : database_(std::move(db)), db_(database_.get()), options_(options) {
    // Zero or negative iteration counts are raised to 1, so HashSecret always runs at least one
    // round.
    if (options_.hash_iterations < 1) options_.hash_iterations = 1;
}

Store::~Store() = default;

DbKind Store::kind() const { return db_->kind(); }

// Each step brings a database from the version before it to its own; a database made before versions
// were counted is at version 0 and takes the first step, whose statements all keep what exists.
void Store::Migrate() {
    // Step i brings version i to version i+1. For example, a database at version 2 runs steps 2
    // and 3 and is then recorded as version 4. A statement added to an earlier step never runs on
    // a database that is already past that step, so new tables go into a new step at the end.
    const std::vector<std::vector<const char *>> steps = {
        {std::begin(kSchema), std::end(kSchema)},
        {std::begin(kSharedState), std::end(kSharedState)},
        {std::begin(kHostBeats), std::end(kHostBeats)},
        {std::begin(kTrialAccounts), std::end(kTrialAccounts)},
    };
    const bool pg = db_->kind() == DbKind::Postgres;
    // several hosts starting together: the first migrates, the others wait for it here (even creating
    // a table that may exist races on PostgreSQL)
    constexpr int64_t kMigrationLock = 0x7a76'0001;
    // The session-level advisory lock is held until the Unlock guard below releases it, which also
    // happens when the migration throws.
    if (pg) Stmt(db_, "SELECT pg_advisory_lock(?1)").Bind(1, kMigrationLock).Run();
    struct Unlock {
        Database *db;
        bool pg;
        ~Unlock() {
            if (!pg) return;
            try {
                Stmt(db, "SELECT pg_advisory_unlock(?1)").Bind(1, kMigrationLock).Run();
            } catch (const StoreError &) {  // gone with the connection anyway
            }
        }
    } unlock{db_, pg};
    // meta is made before the transaction and outside it, so that a fresh database has a table
    // from which to read its version.
    Stmt(db_, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)").Run();
    Transaction tx(db_);
    int64_t version = 0;
    {
        Stmt s(db_, "SELECT value FROM meta WHERE key = 'schema_version'");
        if (s.Step()) version = s.Int(0);
    }
    // A version above the number of steps known here is refused, so this build does not run
    // against tables it does not know.
    if (version > int64_t(steps.size()))
        throw StoreError("the database was made by a newer zvserver (schema version " +
                         std::to_string(version) + ")");
    for (auto v = size_t(version); v < steps.size(); ++v)
        for (const char *sql : steps[v]) Stmt(db_, pg ? ForPostgres(sql) : std::string(sql)).Run();
    // Records the step count as the new version in the same transaction as the steps, so a failed
    // step leaves the old version in place.
    Stmt(db_,
         "INSERT INTO meta(key, value) VALUES('schema_version', ?1)"
         " ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .Bind(1, int64_t(steps.size()))
        .Run();
    tx.Commit();
}

// True only when both accounts and rooms have no rows; a query that returns no row gives false.
bool Store::IsEmpty() {
    Stmt s(db_, "SELECT (SELECT COUNT(*) FROM accounts) + (SELECT COUNT(*) FROM rooms)");
    return s.Step() && s.Int(0) == 0;
}

// ---- accounts

static void WriteProfile(Database *db, uint32_t id, const AccountFields &f) {
    // An empty value deletes that profile field, and any other value inserts or replaces it.
    // Position 3 is bound only for the upsert, because the DELETE has two placeholders.
    for (const auto &[name, value] : f.profile) {
        Stmt s(db, value.empty() ? "DELETE FROM profiles WHERE user_id = ?1 AND name = ?2"
                                 : "INSERT INTO profiles(user_id, name, value) VALUES(?1, ?2, ?3)"
                                   " ON CONFLICT(user_id, name) DO UPDATE SET value = excluded.value");
        s.Bind(1, int64_t{id}).Bind(2, name);
        if (!value.empty()) s.Bind(3, value);
        s.Run();
    }
}

// All the checks and the slow password hashing happen before the transaction opens, so the
// transaction is not held open during hashing. With adding, the row is inserted; otherwise only
// the fields that are present change.
void Store::WriteAccount(uint32_t id, const AccountFields &f, bool adding) {
    // Numbers from kGuestIdBase up belong to guests, which ReserveGuestIds hands out, so a member
    // can never take one.
    Require(id >= 1 && id < kGuestIdBase,
            "the account number must be 1.." + std::to_string(kGuestIdBase - 1));
    CheckText(f.account, 50, "the account name");
    CheckText(f.nickname, 32, "the nickname");
    CheckRange(f.group, 1, 255, "the group");
    CheckRange(f.face, 0, 9999, "the face index");
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    CheckRange(f.gold, 0, kMax, "gold");
    CheckRange(f.points, 0, kMax, "points");
    CheckRange(f.safe_gold, 0, kMax, "safe-box gold");
    CheckRange(f.safe_points, 0, kMax, "safe-box points");
    CheckRange(f.max_rooms, 1, 100, "the room limit");
    CheckRange(f.flag_a, 0, 255, "flag A");
    CheckRange(f.flag_b, 0, 255, "flag B");
    CheckRange(f.week_star, 0, kMaxStarRank, "the week-star rank");
    CheckRange(f.month_star, 0, kMaxStarRank, "the month-star rank");
    CheckRange(f.vehicle, 0, std::numeric_limits<uint32_t>::max(), "the vehicle");
    if (f.password_md5) Require(IsMd5Hex(*f.password_md5), "the password digest must be 32 hex digits");
    for (const auto &[name, value] : f.profile) {
        const auto *key = std::find_if(std::begin(kProfileKeys), std::end(kProfileKeys),
                                       [&name = name](const ProfileKey &k) { return name == k.name; });
        Require(key != std::end(kProfileKeys), "there is no profile field " + name);
        Require(ToGbk(value).size() <= key->max_gbk_bytes, name + " is too long");
        Require(std::none_of(value.begin(), value.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                name + " holds control characters");
    }
    // An empty box digest means "no box password" and is stored as ''; an absent one keeps
    // whatever is stored.
    if (f.safe_password_md5 && !f.safe_password_md5->empty())
        Require(IsMd5Hex(*f.safe_password_md5), "the safe-box password digest must be 32 hex digits");

    std::optional<std::string> password, safe_password;
    // The stored value is HashSecret of the MD5 hex the client sends, not of a plain password.
    if (f.password_md5) password = HashSecret(*f.password_md5, options_.hash_iterations);
    if (f.safe_password_md5)
        safe_password =
            f.safe_password_md5->empty() ? "" : HashSecret(*f.safe_password_md5, options_.hash_iterations);

    Transaction tx(db_);
    if (adding) {
        Require(password.has_value(), "a new account needs a password");
        // Defaults for absent fields: the account name is the decimal id, the nickname is the
        // account name, the group is 6, the face is 1 and max_rooms is 3. For example,
        // AddAccount(42, {password}) makes account "42" with nickname "42".
        const std::string name = f.account.value_or(std::to_string(id));
        Stmt s(db_,
               "INSERT INTO accounts(id, account, nickname, user_group, face_index, password, safe_password,"
               " gold, points, safe_gold, safe_points, max_rooms, flag_a, flag_b, banned)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        s.Bind(1, int64_t{id}).Bind(2, name).Bind(3, f.nickname.value_or(name)).Bind(4, f.group.value_or(6));
        s.Bind(5, f.face.value_or(1)).Bind(6, *password).Bind(7, safe_password.value_or(""));
        s.Bind(8, f.gold.value_or(0)).Bind(9, f.points.value_or(0)).Bind(10, f.safe_gold.value_or(0));
        s.Bind(11, f.safe_points.value_or(0))
            .Bind(12, f.max_rooms.value_or(3))
            .Bind(13, f.flag_a.value_or(0));
        s.Bind(14, f.flag_b.value_or(0)).Bind(15, int64_t{f.banned.value_or(false)});
        s.Run();
        // Marks, trial end and profile are written in the same transaction, so a failure in any of
        // them also removes the new account row.
        WriteMarks(id, f);
        WriteTrial(id, f);
        WriteProfile(db_, id, f);
        tx.Commit();
        return;
    }
    // Each COALESCE keeps its column when its parameter is NULL. A nonzero ?16 (unlock) clears
    // both the failure count and the lock.
    Stmt s(db_,
           "UPDATE accounts SET account = COALESCE(?2, account), nickname = COALESCE(?3, nickname),"
           " user_group = COALESCE(?4, user_group), face_index = COALESCE(?5, face_index),"
           " password = COALESCE(?6, password), safe_password = COALESCE(?7, safe_password),"
           " gold = COALESCE(?8, gold), points = COALESCE(?9, points), safe_gold = COALESCE(?10, safe_gold),"
           " safe_points = COALESCE(?11, safe_points), max_rooms = COALESCE(?12, max_rooms),"
           " flag_a = COALESCE(?13, flag_a), flag_b = COALESCE(?14, flag_b), banned = COALESCE(?15, banned),"
           " failed_logins = CASE WHEN ?16 <> 0 THEN 0 ELSE failed_logins END,"
           " locked_until = CASE WHEN ?16 <> 0 THEN 0 ELSE locked_until END"
           " WHERE id = ?1");
    s.Bind(1, int64_t{id}).Bind(2, f.account).Bind(3, f.nickname).Bind(4, f.group).Bind(5, f.face);
    s.Bind(6, password).Bind(7, safe_password).Bind(8, f.gold).Bind(9, f.points).Bind(10, f.safe_gold);
    s.Bind(11, f.safe_points).Bind(12, f.max_rooms).Bind(13, f.flag_a).Bind(14, f.flag_b).Bind(15, f.banned);
    s.Bind(16, int64_t{f.unlock});
    s.Run();
    // Zero changed rows means there is no such account. The throw rolls back through tx before any
    // marks or profile fields are written.
    Require(db_->Changes() == 1, "there is no account " + std::to_string(id));
    // Unlocking also clears every per-address failure row, so no address stays locked out of the
    // account.
    if (f.unlock) {
        Stmt clear(db_, "DELETE FROM login_failures WHERE account_id = ?1");
        clear.Bind(1, int64_t{id}).Run();
    }
    WriteMarks(id, f);
    WriteTrial(id, f);
    WriteProfile(db_, id, f);
    tx.Commit();
}

// Profile fields come sorted by name; an unknown id gives an empty list.
std::vector<std::pair<std::string, std::string>> Store::Profile(uint32_t id) {
    Stmt s(db_, "SELECT name, value FROM profiles WHERE user_id = ?1 ORDER BY name");
    s.Bind(1, int64_t{id});
    std::vector<std::pair<std::string, std::string>> out;
    while (s.Step()) out.emplace_back(s.Text(0), s.Text(1));
    return out;
}

// An absent value leaves the trial as it is, 0 makes a full account by removing the row, and any
// other value sets the end time.
void Store::WriteTrial(uint32_t id, const AccountFields &f) {
    if (!f.trial_until_ms) return;
    if (*f.trial_until_ms == 0) {
        Stmt(db_, "DELETE FROM trial_accounts WHERE user_id = ?1").Bind(1, int64_t{id}).Run();
        return;
    }
    Stmt s(db_,
           "INSERT INTO trial_accounts(user_id, until_ms) VALUES(?1, ?2)"
           " ON CONFLICT(user_id) DO UPDATE SET until_ms = excluded.until_ms");
    s.Bind(1, int64_t{id}).Bind(2, *f.trial_until_ms).Run();
}

void Store::WriteMarks(uint32_t id, const AccountFields &f) {
    // Runs only when some mark is given. A new row takes 0 for the marks that are absent; an
    // existing row keeps its stored value for them.
    if (!f.week_star && !f.month_star && !f.vehicle) return;
    Stmt s(
        db_,
        "INSERT INTO member_marks(user_id, week_star, month_star, vehicle)"
        " VALUES(?1, COALESCE(?2, 0), COALESCE(?3, 0), COALESCE(?4, 0))"
        " ON CONFLICT(user_id) DO UPDATE SET week_star = COALESCE(?2, member_marks.week_star),"
        " month_star = COALESCE(?3, member_marks.month_star), vehicle = COALESCE(?4, member_marks.vehicle)");
    s.Bind(1, int64_t{id}).Bind(2, f.week_star).Bind(3, f.month_star).Bind(4, f.vehicle).Run();
}

void Store::AddAccount(uint32_t id, const AccountFields &fields) { WriteAccount(id, fields, true); }
void Store::UpdateAccount(uint32_t id, const AccountFields &fields) { WriteAccount(id, fields, false); }

// Unlike BeginLogin, this does not read the password hash.
std::optional<Account> Store::FindAccount(uint32_t id) {
    Stmt s(db_, (std::string("SELECT ") + kAccountColumns + kAccountsJoined + " WHERE id = ?1").c_str());
    s.Bind(1, int64_t{id});
    if (!s.Step()) return std::nullopt;
    return ReadAccount(s);
}

std::optional<Account> Store::FindAccountByName(const std::string &account) {
    Stmt s(db_, (std::string("SELECT ") + kAccountColumns + kAccountsJoined + " WHERE account = ?1").c_str());
    s.Bind(1, account);
    if (!s.Step()) return std::nullopt;
    return ReadAccount(s);
}

std::vector<Account> Store::Accounts() {
    Stmt s(db_, (std::string("SELECT ") + kAccountColumns + kAccountsJoined + " ORDER BY id").c_str());
    std::vector<Account> out;
    while (s.Step()) out.push_back(ReadAccount(s));
    return out;
}

// Guest numbers are left out; 0 when there are no members.
uint32_t Store::HighestMemberId() {
    Stmt s(db_, "SELECT COALESCE(MAX(id), 0) FROM accounts WHERE id < ?1");
    s.Bind(1, int64_t{kGuestIdBase});
    return s.Step() ? uint32_t(s.Int(0)) : 0;
}

// Reads the account by id, or by account name when id is 0, together with this address's failure
// row, and works out whether a lock is still running. The password itself is checked by the
// caller, with VerifySecret against at.stored, and the result goes to FinishLogin.
LoginAttempt Store::BeginLogin(uint32_t id, const std::string &account, int64_t now_ms, uint32_t from_addr) {
    LoginAttempt at;
    at.from_addr = from_addr;
    {
        Stmt s(db_, (std::string("SELECT ") + kAccountColumns + kAccountsJoined + " WHERE " +
                     (id ? "id = ?1" : "account = ?1"))
                        .c_str());
        if (id)
            s.Bind(1, int64_t{id});
        else
            s.Bind(1, account);
        if (s.Step()) {
            at.account = ReadAccount(s);
            at.stored = s.Text(16);
        }
    }
    // An unknown account gets a hash made from an empty secret to check against, so it takes as
    // long to refuse as a wrong password on a real account.
    if (!at.account) {
        // unknown accounts cost one check too, so they answer as slowly as known ones
        PrepareDummyHash();
        at.stored = dummy_hash_;
        return at;
    }
    {
        Stmt f(db_, "SELECT failures, locked_until FROM login_failures WHERE account_id = ?1 AND addr = ?2");
        f.Bind(1, int64_t{at.account->id}).Bind(2, int64_t{from_addr});
        if (f.Step()) at.failures = f.Int(0), at.locked_until_ms = f.Int(1);
    }
    // Either lock counts: the account-wide lock or the one for this address alone. A lock whose
    // end has passed counts as none.
    at.locked = at.account->locked_until_ms > now_ms || at.locked_until_ms > now_ms;
    return at;
}

// Updates both failure counts from one password check and returns the result. Without an account
// the outcome carries none.
LoginOutcome Store::FinishLogin(const LoginAttempt &at, bool right, int64_t now_ms) {
    LoginOutcome out;
    out.account = at.account;
    if (!out.account) return out;
    // Attempts during a lock change no counts, so they do not lengthen the lock.
    if (at.locked) {
        out.result = LoginResult::Locked;
        return out;
    }
    Account &a = *out.account;
    int64_t failures = at.failures, locked_until = at.locked_until_ms;
    // A lock that ran out leaves its old counts behind. Resetting them here means the first wrong
    // password after it counts as 1, not as one more past the limit.
    if (a.locked_until_ms != 0) a.failed_logins = 0;  // a lock ran out: fresh counts
    if (locked_until != 0) failures = 0;
    if (right) {
        a.failed_logins = 0;
        a.locked_until_ms = 0;
        failures = 0;
        locked_until = 0;
        out.result = a.banned ? LoginResult::Banned : LoginResult::Ok;
    } else {
        a.failed_logins += 1;
        failures += 1;
        // The address is locked once it reaches kMaxFailedLogins failures, and the whole account
        // once the count from every address reaches kMaxFailedLoginsEverywhere, both for kLockMs
        // from now. The failure that reaches a limit is already answered Locked rather than
        // WrongPassword.
        locked_until = failures >= kMaxFailedLogins ? now_ms + kLockMs : 0;
        // from everywhere together only far more failures lock the account itself
        a.locked_until_ms = a.failed_logins >= kMaxFailedLoginsEverywhere ? now_ms + kLockMs : 0;
        out.result = locked_until || a.locked_until_ms ? LoginResult::Locked : LoginResult::WrongPassword;
    }
    // a right password with nothing to forgive writes nothing: a login storm costs no commit each
    if (right && at.account->failed_logins == 0 && at.account->locked_until_ms == 0 && at.failures == 0 &&
        at.locked_until_ms == 0)
        return out;
    Transaction t(db_);
    {
        Stmt u(db_, "UPDATE accounts SET failed_logins = ?2, locked_until = ?3 WHERE id = ?1");
        u.Bind(1, int64_t{a.id}).Bind(2, int64_t{a.failed_logins}).Bind(3, a.locked_until_ms).Run();
    }
    // Zero failures removes this address's row instead of storing a 0, so the table holds only
    // addresses with failures.
    if (failures == 0) {
        Stmt d(db_, "DELETE FROM login_failures WHERE account_id = ?1 AND addr = ?2");
        d.Bind(1, int64_t{a.id}).Bind(2, int64_t{at.from_addr}).Run();
    } else {
        Stmt u(db_,
               "INSERT INTO login_failures(account_id, addr, failures, locked_until) VALUES(?1, ?2, ?3, ?4)"
               " ON CONFLICT(account_id, addr) DO UPDATE SET failures = ?3, locked_until = ?4");
        u.Bind(1, int64_t{a.id}).Bind(2, int64_t{at.from_addr}).Bind(3, failures).Bind(4, locked_until).Run();
    }
    t.Commit();
    return out;
}

// A locked attempt skips the slow VerifySecret. FinishLogin returns Locked before it touches any
// count, so the false passed here does not add a failure.
LoginOutcome Store::CheckLogin(uint32_t id, const std::string &account, const std::string &md5_hex,
                               int64_t now_ms, uint32_t from_addr) {
    const LoginAttempt at = BeginLogin(id, account, now_ms, from_addr);
    if (at.locked) return FinishLogin(at, false, now_ms);
    return FinishLogin(at, VerifySecret(md5_hex, at.stored), now_ms);
}

// Made once, lazily, with the store's iteration count, so the dummy check costs the same as a real
// one.
void Store::PrepareDummyHash() {
    if (dummy_hash_.empty()) dummy_hash_ = HashSecret("", options_.hash_iterations);
}

// Returns the first number of a block of count numbers and moves the stored next number past the
// block; a count of 0 is taken as 1. For example, with next_guest_id at N, a block of 50 returns N
// and stores N + 50.
uint32_t Store::ReserveGuestIds(uint32_t count) {
    if (count == 0) count = 1;
    Transaction tx(db_);
    int64_t next = kGuestIdBase;
    // the row first, so chat servers on two hosts lock the same one and never hand out one number twice
    Stmt(db_, "INSERT INTO meta(key, value) VALUES('next_guest_id', ?1) ON CONFLICT DO NOTHING")
        .Bind(1, int64_t{kGuestIdBase})
        .Run();
    {
        // ForUpdate locks the row until the transaction ends, so a second host reads the number
        // only after the first has moved it on.
        Stmt s(db_, std::string("SELECT value FROM meta WHERE key = 'next_guest_id'") + db_->ForUpdate());
        if (s.Step()) next = s.Int(0);
    }
    // A stored value below the base, or a block that would run past the largest uint32_t, starts
    // again from kGuestIdBase, so numbers are handed out again from the start.
    if (next < kGuestIdBase || next + count - 1 > std::numeric_limits<uint32_t>::max()) next = kGuestIdBase;
    Stmt u(db_,
           "INSERT INTO meta(key, value) VALUES('next_guest_id', ?1)"
           " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    u.Bind(1, next + count).Run();
    tx.Commit();
    return uint32_t(next);
}

// ---- safe box

SafeOpenResult Store::CheckSafePassword(uint32_t id, const std::string &md5_hex) {
    // An unknown account also answers NoPassword.
    Stmt s(db_, "SELECT safe_password FROM accounts WHERE id = ?1");
    s.Bind(1, int64_t{id});
    if (!s.Step()) return SafeOpenResult::NoPassword;
    const std::string stored = s.Text(0);
    if (stored.empty()) return SafeOpenResult::NoPassword;
    return VerifySecret(md5_hex, stored) ? SafeOpenResult::Ok : SafeOpenResult::WrongPassword;
}

// Empty when there is no such account.
std::optional<Balances> Store::GetBalances(uint32_t id) {
    // inside a transaction this locks the row until it ends, so two hosts moving one member's money
    // take turns
    Stmt s(db_, std::string("SELECT gold, points, safe_gold, safe_points FROM accounts WHERE id = ?1") +
                    db_->ForUpdate());
    s.Bind(1, int64_t{id});
    if (!s.Step()) return std::nullopt;
    return Balances{s.Int(0), s.Int(1), s.Int(2), s.Int(3)};
}

// Moves gold and points between the account and its box under a row lock. out always carries the
// balances: those read before a refusal, or the new ones after a commit.
uint8_t Store::Transfer(uint32_t id, uint8_t operation, int64_t gold, int64_t points, bool box_opened,
                        Balances &out, int64_t at_ms) {
    Transaction tx(db_);
    Balances b;
    bool has_password = false;
    {
        Stmt s(db_, std::string("SELECT gold, points, safe_gold, safe_points, safe_password <> '' FROM "
                                "accounts WHERE id = ?1") +
                        db_->ForUpdate());
        s.Bind(1, int64_t{id});
        // An unknown account is answered as a closed box.
        if (!s.Step()) return kSafeBoxClosed;
        b = {s.Int(0), s.Int(1), s.Int(2), s.Int(3)};
        has_password = s.Int(4) != 0;
    }
    out = b;
    // Without a box password, neither a deposit nor a withdrawal is allowed.
    if (!has_password) return kSafeBoxClosed;
    if (gold < 0 || points < 0) return kBadAmount;
    // from/to: the account side and the box side, swapped for a withdraw
    int64_t *from_gold = &b.gold, *from_points = &b.points, *to_gold = &b.safe_gold,
            *to_points = &b.safe_points;
    if (operation == kDeposit) {
        if (gold > b.gold) return kDepositGoldShort;
        if (points > b.points) return kDepositPointsShort;
    } else if (operation == kWithdraw) {
        // A deposit needs no opened box; only a withdrawal needs box_opened.
        if (!box_opened) return kSafeBoxClosed;
        if (gold > b.safe_gold) return kWithdrawGoldShort;
        if (points > b.safe_points) return kWithdrawPointsShort;
        std::swap(from_gold, to_gold);
        std::swap(from_points, to_points);
    } else {
        return kUnknownOperation;
    }
    // The all-zero check comes after the shortage checks, so a zero request on a closed box still
    // reports the closed box first.
    if (gold == 0 && points == 0) return kBadAmount;
    // Only the receiving side can overflow, because the shortage checks above keep the giving side
    // from going below zero. For example, a deposit of 100 gold from 150 leaves 50 gold and adds
    // 100 to the box gold.
    if (__builtin_add_overflow(*to_gold, gold, to_gold) ||
        __builtin_add_overflow(*to_points, points, to_points))
        return kBadAmount;
    *from_gold -= gold;
    *from_points -= points;
    Stmt u(db_, "UPDATE accounts SET gold = ?2, points = ?3, safe_gold = ?4, safe_points = ?5 WHERE id = ?1");
    u.Bind(1, int64_t{id})
        .Bind(2, b.gold)
        .Bind(3, b.points)
        .Bind(4, b.safe_gold)
        .Bind(5, b.safe_points)
        .Run();
    // Room 0, from and to both the account itself; the kind tells deposit from withdrawal.
    AddLedgerLine({0, at_ms, 0, operation == kDeposit ? kLedgerSafeDeposit : kLedgerSafeWithdraw, id, id,
                   gold, points, 0, 0});
    tx.Commit();
    // Runs only after the commit, so out shows the new balances only once they are stored.
    out = b;
    return kTransferOk;
}

// ---- rooms

void Store::WriteRoom(uint32_t id, const RoomFields &f, bool adding) {
    // Unlike WriteAccount, this opens no transaction; the single INSERT or UPDATE is the whole
    // write.
    Require(id >= 1, "the room number must be positive");
    CheckText(f.name, 64, "the room name");
    CheckRange(f.district, 0, std::numeric_limits<uint32_t>::max(), "the district");
    CheckRange(f.server_port, 0, 65535, "the room-server port");
    CheckRange(f.entry_charge, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
               "the entry charge");
    if (f.server_addr)
        Require(IsIpv4(*f.server_addr), "the room-server address must be a dotted IPv4 address");
    // An empty password means the room has none. It is checked only when it is not empty, because
    // CheckText refuses empty text.
    if (f.password && !f.password->empty()) CheckText(f.password, 32, "the room password");
    if (adding) {
        Require(f.name.has_value(), "a new room needs a name");
        Stmt s(db_,
               "INSERT INTO rooms(id, name, district, server_addr, server_port, entry_charge, password)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        s.Bind(1, int64_t{id}).Bind(2, *f.name).Bind(3, f.district.value_or(0));
        s.Bind(4, f.server_addr.value_or("127.0.0.1")).Bind(5, f.server_port.value_or(0));
        s.Bind(6, f.entry_charge.value_or(0)).Bind(7, f.password.value_or("")).Run();
        return;
    }
    Stmt s(db_,
           "UPDATE rooms SET name = COALESCE(?2, name), district = COALESCE(?3, district),"
           " server_addr = COALESCE(?4, server_addr), server_port = COALESCE(?5, server_port),"
           " entry_charge = COALESCE(?6, entry_charge), password = COALESCE(?7, password) WHERE id = ?1");
    s.Bind(1, int64_t{id}).Bind(2, f.name).Bind(3, f.district).Bind(4, f.server_addr).Bind(5, f.server_port);
    s.Bind(6, f.entry_charge).Bind(7, f.password).Run();
    // Zero changed rows means there is no such room.
    Require(db_->Changes() == 1, "there is no room " + std::to_string(id));
}

void Store::AddRoom(uint32_t id, const RoomFields &fields) { WriteRoom(id, fields, true); }
void Store::UpdateRoom(uint32_t id, const RoomFields &fields) { WriteRoom(id, fields, false); }

namespace {
// Reads columns by position in kRoomSelect's order.
Room ReadRoom(const Stmt &s) {
    Room r;
    r.id = uint32_t(s.Int(0));
    r.name = s.Text(1);
    r.district = uint32_t(s.Int(2));
    r.server_addr = s.Text(3);
    r.server_port = uint16_t(s.Int(4));
    r.entry_charge = int32_t(s.Int(5));
    r.password = s.Text(6);
    return r;
}
constexpr const char *kRoomSelect =
    "SELECT id, name, district, server_addr, server_port, entry_charge, password FROM rooms";
}  // namespace

std::optional<Room> Store::FindRoom(uint32_t id) {
    Stmt s(db_, (std::string(kRoomSelect) + " WHERE id = ?1").c_str());
    s.Bind(1, int64_t{id});
    if (!s.Step()) return std::nullopt;
    return ReadRoom(s);
}

std::vector<Room> Store::Rooms() {
    Stmt s(db_, (std::string(kRoomSelect) + " ORDER BY id").c_str());
    std::vector<Room> out;
    while (s.Step()) out.push_back(ReadRoom(s));
    return out;
}

// ---- room settings, staff lists and visits

std::optional<RoomSettingsRow> Store::FindRoomSettings(uint32_t room_id) {
    // The record is read back as a blob, whole and byte for byte.
    Stmt s(db_, "SELECT record, welcome, rights FROM room_settings WHERE room_id = ?1");
    s.Bind(1, int64_t{room_id});
    if (!s.Step()) return std::nullopt;
    return RoomSettingsRow{s.Blob(0), s.Text(1), s.Text(2)};
}

// Replaces the whole row, record, welcome texts and rights together.
void Store::PutRoomSettings(uint32_t room_id, const RoomSettingsRow &row) {
    Stmt s(db_,
           "INSERT INTO room_settings(room_id, record, welcome, rights) VALUES(?1, ?2, ?3, ?4)"
           " ON CONFLICT(room_id) DO UPDATE SET record = ?2, welcome = ?3, rights = ?4");
    s.Bind(1, int64_t{room_id}).BindBlob(2, row.record).Bind(3, row.welcome).Bind(4, row.rights).Run();
}

// Members of one list in one room, in id order.
std::vector<uint32_t> Store::RoomStaff(uint32_t room_id, int list) {
    Stmt s(db_, "SELECT user_id FROM room_staff WHERE room_id = ?1 AND list = ?2 ORDER BY user_id");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{list});
    std::vector<uint32_t> out;
    while (s.Step()) out.push_back(uint32_t(s.Int(0)));
    return out;
}

// Adding twice does nothing because of DO NOTHING, and removing someone who is not listed changes
// no row.
void Store::SetRoomStaff(uint32_t room_id, uint32_t user_id, int list, bool on) {
    Stmt s(db_,
           on ? "INSERT INTO room_staff(room_id, user_id, list) VALUES(?1, ?2, ?3) ON CONFLICT DO NOTHING"
              : "DELETE FROM room_staff WHERE room_id = ?1 AND user_id = ?2 AND list = ?3");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{user_id}).Bind(3, int64_t{list}).Run();
}

// ---- kicks, bans and popularity

void Store::SetRoomBan(uint32_t room_id, int kind, const std::string &value, int64_t until_ms) {
    // Setting the same ban again moves its end time to until_ms.
    Stmt s(db_,
           "INSERT INTO room_bans(room_id, kind, value, until) VALUES(?1, ?2, ?3, ?4)"
           " ON CONFLICT(room_id, kind, value) DO UPDATE SET until = ?4");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{kind}).Bind(3, value).Bind(4, until_ms).Run();
}

void Store::DropRoomBan(uint32_t room_id, int kind, const std::string &value) {
    Stmt s(db_, "DELETE FROM room_bans WHERE room_id = ?1 AND kind = ?2 AND value = ?3");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{kind}).Bind(3, value).Run();
}

// A ban whose until equals now counts as ended, both in the DELETE (<=) and in the SELECT (>).
bool Store::RoomBanned(uint32_t room_id, int kind, const std::string &value, int64_t now_ms) {
    // an expired ban goes when it is next asked about
    Stmt(db_, "DELETE FROM room_bans WHERE room_id = ?1 AND kind = ?2 AND value = ?3 AND until <= ?4")
        .Bind(1, int64_t{room_id})
        .Bind(2, int64_t{kind})
        .Bind(3, value)
        .Bind(4, now_ms)
        .Run();
    Stmt s(db_, "SELECT 1 FROM room_bans WHERE room_id = ?1 AND kind = ?2 AND value = ?3 AND until > ?4");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{kind}).Bind(3, value).Bind(4, now_ms);
    return s.Step();
}

// Both kind bounds are included.
void Store::ClearRoomBans(uint32_t room_id, int first_kind, int last_kind) {
    Stmt s(db_, "DELETE FROM room_bans WHERE room_id = ?1 AND kind BETWEEN ?2 AND ?3");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{first_kind}).Bind(3, int64_t{last_kind}).Run();
}

// Adds count to the room's total, stopping at the largest uint32_t: 4294967290 plus 10 stores
// 4294967295. The first entry inserts count as it is, and uint32_t keeps it in range.
uint32_t Store::CountRoomEntries(uint32_t room_id, uint32_t count) {
    Stmt s(db_,
           "INSERT INTO room_entries(room_id, count) VALUES(?1, ?2)"
           " ON CONFLICT(room_id) DO UPDATE SET count = CASE WHEN room_entries.count + ?2 <= 4294967295"
           " THEN room_entries.count + ?2 ELSE 4294967295 END RETURNING count");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{count});
    const uint32_t total = s.Step() ? uint32_t(s.Int(0)) : 0;
    // Steps the statement to its end after the RETURNING row is read, so it is not left
    // half-stepped.
    s.Run();
    return total;
}

// 0 when the room has no entries yet.
uint32_t Store::RoomEntries(uint32_t room_id) {
    Stmt s(db_, "SELECT count FROM room_entries WHERE room_id = ?1");
    s.Bind(1, int64_t{room_id});
    return s.Step() ? uint32_t(s.Int(0)) : 0;
}

// ---- castles

namespace {
// The left joins give '' as the name for a king or queen of 0, or for an account that no longer
// exists.
constexpr const char *kCastleSelect =
    "SELECT c.king, c.queen, c.amount, c.since, COALESCE(k.nickname, ''), COALESCE(q.nickname, '')"
    " FROM castles c LEFT JOIN accounts k ON k.id = c.king AND c.king <> 0"
    " LEFT JOIN accounts q ON q.id = c.queen AND c.queen <> 0 WHERE c.room_id = ?1";
}  // namespace

// A room without a castle row gives a default Castle.
Castle Store::FindCastle(uint32_t room_id) {
    Stmt s(db_, kCastleSelect);
    s.Bind(1, int64_t{room_id});
    Castle c;
    if (!s.Step()) return c;
    c.king = uint32_t(s.Int(0));
    c.queen = uint32_t(s.Int(1));
    c.amount = uint32_t(s.Int(2));
    c.since_ms = s.Int(3);
    c.king_name = s.Text(4);
    c.queen_name = s.Text(5);
    return c;
}

// An absent field keeps the current value, and 0 clears a title. The room and any named account
// must exist, and those checks run inside the transaction.
Castle Store::SetCastle(uint32_t room_id, const CastleFields &f, int64_t now_ms) {
    CheckRange(f.king, 0, kGuestIdBase - 1, "the castle king");
    CheckRange(f.queen, 0, kGuestIdBase - 1, "the castle queen");
    CheckRange(f.amount, 0, std::numeric_limits<uint32_t>::max(), "the castle amount");
    Transaction tx(db_);
    Require(FindRoom(room_id).has_value(), "there is no room " + std::to_string(room_id));
    for (const auto &who : {f.king, f.queen})
        if (who && *who != 0)
            Require(FindAccount(uint32_t(*who)).has_value(), "there is no account " + std::to_string(*who));
    Castle c = FindCastle(room_id);
    const uint32_t king = uint32_t(f.king.value_or(c.king)), queen = uint32_t(f.queen.value_or(c.queen));
    // the time tells how long the title has been held: paying more does not restart it
    if (king != c.king || queen != c.queen) c.since_ms = now_ms;
    Stmt s(db_,
           "INSERT INTO castles(room_id, king, queen, amount, since) VALUES(?1, ?2, ?3, ?4, ?5)"
           " ON CONFLICT(room_id) DO UPDATE SET king = ?2, queen = ?3, amount = ?4, since = ?5");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{king}).Bind(3, int64_t{queen});
    s.Bind(4, f.amount.value_or(c.amount)).Bind(5, c.since_ms).Run();
    // Read again so that the returned castle carries the nicknames of the new king and queen.
    c = FindCastle(room_id);
    tx.Commit();
    return c;
}

// The WHERE clause refuses a result below zero, so a shortage and an unknown account both change
// no row and give nullopt. There is no transaction here; the balances are read after the update.
std::optional<Balances> Store::AddPoints(uint32_t id, int64_t delta) {
    {
        Stmt s(db_, "UPDATE accounts SET points = points + ?2 WHERE id = ?1 AND points + ?2 >= 0");
        s.Bind(1, int64_t{id}).Bind(2, delta).Run();
    }
    if (db_->Changes() != 1) return std::nullopt;
    return GetBalances(id);
}

// Same as AddPoints, for gold.
std::optional<Balances> Store::AddCoins(uint32_t id, int64_t delta) {
    {
        Stmt s(db_, "UPDATE accounts SET gold = gold + ?2 WHERE id = ?1 AND gold + ?2 >= 0");
        s.Bind(1, int64_t{id}).Bind(2, delta).Run();
    }
    if (db_->Changes() != 1) return std::nullopt;
    return GetBalances(id);
}

// ---- a room's money

void Store::LockAccounts(std::vector<uint32_t> ids) {
    // SQLite's transactions write one at a time anyway
    if (db_->kind() != DbKind::Postgres) return;
    // Sorting and removing duplicates make every transaction lock shared accounts in the same id
    // order, so two payments between the same two members cannot each hold one row and wait for
    // the other. For example, ids {7, 3, 7} become the array literal "{3,7}".
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string list = "{";
    // list.size() > 1 means an id already follows the "{", so a comma is needed; the closing brace
    // is added when binding.
    for (uint32_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
    Stmt(db_, "SELECT id FROM accounts WHERE id = ANY(CAST(?1 AS BIGINT[])) ORDER BY id FOR UPDATE")
        .Bind(1, list + "}")
        .Run();
}

// Adds signed deltas to gold and points and refuses an overflow or a result below zero, writing
// nothing then. Callers run it inside their transaction, so the FOR UPDATE in GetBalances holds
// the row until they commit.
bool Store::Move(uint32_t id, int64_t gold, int64_t points, Balances &after) {
    const auto now = GetBalances(id);
    if (!now) return false;
    Balances b = *now;
    if (__builtin_add_overflow(b.gold, gold, &b.gold) ||
        __builtin_add_overflow(b.points, points, &b.points) || b.gold < 0 || b.points < 0)
        return false;
    Stmt u(db_, "UPDATE accounts SET gold = ?2, points = ?3 WHERE id = ?1");
    u.Bind(1, int64_t{id}).Bind(2, b.gold).Bind(3, b.points).Run();
    after = b;
    return true;
}

// l.id is ignored, since the database makes the id. The new line's id is returned, and CountGiving
// stores it as last_line.
int64_t Store::AddLedgerLine(const LedgerLine &l) {
    Stmt s(
        db_,
        "INSERT INTO money_ledger(at_ms, room_id, kind, from_user, to_user, gold, points, gift_id, quantity)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id");
    s.Bind(1, l.at_ms).Bind(2, int64_t{l.room_id}).Bind(3, int64_t{l.kind}).Bind(4, int64_t{l.from_user});
    s.Bind(5, int64_t{l.to_user}).Bind(6, l.gold).Bind(7, l.points).Bind(8, int64_t{l.gift_id});
    s.Bind(9, int64_t{l.quantity});
    const int64_t id = s.Step() ? s.Int(0) : 0;
    s.Run();
    return id;
}

// Adds to a giver's running total in the room. last_line is the giver's latest ledger line, which
// TopGivers uses to order givers with equal totals.
void Store::CountGiving(uint32_t room_id, uint32_t user_id, int64_t gold, int64_t line) {
    Stmt s(db_,
           "INSERT INTO room_givers(room_id, user_id, gold, last_line) VALUES(?1, ?2, ?3, ?4)"
           " ON CONFLICT(room_id, user_id) DO UPDATE SET gold = room_givers.gold + ?3, last_line = ?4");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{user_id}).Bind(3, gold);
    s.Bind(4, line).Run();
}

// Negative amounts or a gift to oneself return the default outcome before any transaction opens.
// The sender pays price, the receiver gets share in gold or points, and the sender may get bonus
// back, all in one transaction.
GiftOutcome Store::PayGift(const GiftPayment &p) {
    GiftOutcome o;
    if (p.price < 0 || p.share < 0 || p.bonus < 0 || p.sender == p.receiver) return o;
    Transaction tx(db_);
    // Both rows are locked in id order before either balance is read.
    LockAccounts({p.sender, p.receiver});
    const auto sender = GetBalances(p.sender);
    if (!sender || !GetBalances(p.receiver)) return o;
    o.sender = *sender;
    if (sender->gold < p.price) {
        o.result = PayResult::TooFewCoins;
        return o;
    }
    // a balance that would pass the largest number refuses it all (the transaction rolls back)
    auto overflow = [&] {
        o.result = PayResult::Overflow;
        o.sender = *sender;
        return o;
    };
    if (!Move(p.sender, -p.price, 0, o.sender)) return overflow();
    CountGiving(p.room_id, p.sender, p.price,
                AddLedgerLine({0, p.at_ms, p.room_id, kLedgerGift, p.sender, kHouse, p.price, 0, p.gift_id,
                               p.quantity}));
    // For example, a price of 100 with a share of 60 paid in points takes 100 gold from the sender
    // and adds 60 points to the receiver; the ledger shows both lines against kHouse.
    const int64_t gold = p.share_in_gold ? p.share : 0, points = p.share_in_gold ? 0 : p.share;
    if (!Move(p.receiver, gold, points, o.receiver)) return overflow();
    AddLedgerLine(
        {0, p.at_ms, p.room_id, kLedgerGiftShare, kHouse, p.receiver, gold, points, p.gift_id, p.quantity});
    // The bonus goes back to the sender as gold, on its own ledger line.
    if (p.bonus > 0) {
        if (!Move(p.sender, p.bonus, 0, o.sender)) return overflow();
        AddLedgerLine(
            {0, p.at_ms, p.room_id, kLedgerLuckyBonus, kHouse, p.sender, p.bonus, 0, p.gift_id, p.quantity});
    }
    {
        // The receiver's count of this gift in this room, which comes back as receiver_total.
        Stmt s(db_,
               "INSERT INTO gift_totals(room_id, user_id, gift_id, total) VALUES(?1, ?2, ?3, ?4)"
               " ON CONFLICT(room_id, user_id, gift_id) DO UPDATE SET total = gift_totals.total + ?4 "
               "RETURNING total");
        s.Bind(1, int64_t{p.room_id}).Bind(2, int64_t{p.receiver}).Bind(3, int64_t{p.gift_id});
        s.Bind(4, int64_t{p.quantity});
        if (s.Step()) o.receiver_total = s.Int(0);
        s.Run();
    }
    tx.Commit();
    o.result = PayResult::Paid;
    return o;
}

// The buyer pays price, which is split equally among the distinct sharers that are members with an
// account, leaving out the buyer and kHouse. The remainder of the integer division is credited to
// nobody: 100 among 3 sharers gives 33 each, and 1 stays unpaid.
FireworksOutcome Store::PayFireworks(const FireworksPayment &p) {
    FireworksOutcome o;
    if (p.price < 0) return o;
    Transaction tx(db_);
    {
        // The buyer is locked together with every sharer, all in one sorted order.
        std::vector<uint32_t> everybody = p.sharers;
        everybody.push_back(p.buyer);
        LockAccounts(everybody);
    }
    const auto buyer = GetBalances(p.buyer);
    if (!buyer) return o;
    o.buyer = *buyer;
    if (buyer->gold < p.price) {
        o.result = PayResult::TooFewCoins;
        return o;
    }
    auto overflow = [&] {
        o.result = PayResult::Overflow;
        o.buyer = *buyer;
        o.share = 0;
        o.credited.clear();
        return o;
    };
    if (!Move(p.buyer, -p.price, 0, o.buyer)) return overflow();
    CountGiving(
        p.room_id, p.buyer, p.price,
        AddLedgerLine({0, p.at_ms, p.room_id, kLedgerFireworks, p.buyer, kHouse, p.price, 0, p.gift_id, 1}));
    std::vector<uint32_t> sharers;
    for (uint32_t id : p.sharers)
        if (id != p.buyer && id != kHouse && id < kGuestIdBase &&
            std::find(sharers.begin(), sharers.end(), id) == sharers.end() && GetBalances(id))
            sharers.push_back(id);
    // With no sharers left the share is 0 and nobody is credited, but the buyer has still paid.
    o.share = sharers.empty() ? 0 : p.price / int64_t(sharers.size());
    if (o.share > 0)
        for (uint32_t id : sharers) {
            Balances after;
            if (!Move(id, o.share, 0, after)) return overflow();
            AddLedgerLine(
                {0, p.at_ms, p.room_id, kLedgerFireworksShare, kHouse, id, o.share, 0, p.gift_id, 1});
            o.credited.emplace_back(id, after);
        }
    tx.Commit();
    o.result = PayResult::Paid;
    return o;
}

// One charge to the house in its own transaction, committed only when it was paid.
HouseOutcome Store::PayHouse(const HousePayment &p) {
    HouseOutcome o;
    if (p.price < 0) return o;
    Transaction tx(db_);
    const auto payer = GetBalances(p.payer);
    if (!payer) return o;
    o.payer = *payer;
    o.result = ChargeToHouse(p, *payer, o.payer);
    if (o.result == PayResult::Paid) tx.Commit();
    return o;
}

// Opens no transaction of its own, so callers must already hold one. after equals before on every
// refusal.
PayResult Store::ChargeToHouse(const HousePayment &p, const Balances &before, Balances &after) {
    after = before;
    if (before.gold < p.price) return PayResult::TooFewCoins;
    if (!Move(p.payer, -p.price, 0, after)) {
        after = before;
        return PayResult::Overflow;
    }
    AddLedgerLine({0, p.at_ms, p.room_id, p.kind, p.payer, kHouse, p.price, 0, p.item_id, 1});
    return PayResult::Paid;
}

// Takes points and gives gold at the rate the caller sets. The two ledger lines record each
// direction against kHouse.
ExchangeOutcome Store::ExchangePoints(uint32_t room_id, uint32_t user, int64_t points, int64_t gold,
                                      int64_t at_ms) {
    ExchangeOutcome o;
    if (points <= 0 || gold < 0) return o;
    Transaction tx(db_);
    const auto now = GetBalances(user);
    if (!now) return o;
    o.after = *now;
    if (now->points < points) {
        o.result = PayResult::TooFewPoints;
        return o;
    }
    if (!Move(user, gold, -points, o.after)) {
        o.result = PayResult::Overflow;
        o.after = *now;
        return o;
    }
    AddLedgerLine({0, at_ms, room_id, kLedgerPointsExchange, user, kHouse, 0, points, 0, 0});
    AddLedgerLine({0, at_ms, room_id, kLedgerPointsExchange, kHouse, user, gold, 0, 0, 0});
    tx.Commit();
    o.result = PayResult::Paid;
    return o;
}

// The order starts Pending (state 0) and credits nothing until ConfirmRecharge. Amounts that are
// not positive, or an unknown account, throw.
int64_t Store::AddRechargeOrder(uint32_t user, int64_t yuan, int64_t gold, int64_t now_ms) {
    if (yuan <= 0 || gold <= 0) throw StoreError("a recharge wants a positive amount");
    if (!GetBalances(user)) throw StoreError("there is no account " + std::to_string(user));
    Stmt s(
        db_,
        "INSERT INTO recharge_orders(user_id, yuan, gold, created_ms) VALUES(?1, ?2, ?3, ?4) RETURNING id");
    s.Bind(1, int64_t{user}).Bind(2, yuan).Bind(3, gold).Bind(4, now_ms);
    const int64_t id = s.Step() ? s.Int(0) : 0;
    s.Run();
    return id;
}

// State 0 is Pending; any other value is Done.
std::vector<RechargeOrder> Store::RechargeOrders() {
    Stmt s(db_, "SELECT id, user_id, yuan, gold, created_ms, state FROM recharge_orders ORDER BY id");
    std::vector<RechargeOrder> out;
    while (s.Step())
        out.push_back({s.Int(0), uint32_t(s.Int(1)), s.Int(2), s.Int(3), s.Int(4),
                       s.Int(5) == 0 ? RechargeState::Pending : RechargeState::Done});
    return out;
}

// The order row stays locked until the commit, and state becomes 1 in the same transaction as the
// credit, so a second confirmation gets AlreadyDone and the gold is never added twice.
ConfirmResult Store::ConfirmRecharge(int64_t order_id, int64_t at_ms, Balances &after) {
    Transaction tx(db_);
    Stmt q(db_,
           std::string("SELECT user_id, gold, state FROM recharge_orders WHERE id = ?1") + db_->ForUpdate());
    q.Bind(1, order_id);
    if (!q.Step()) return ConfirmResult::UnknownOrder;
    const auto user = uint32_t(q.Int(0));
    const int64_t gold = q.Int(1);
    if (q.Int(2) != 0) return ConfirmResult::AlreadyDone;
    if (!GetBalances(user)) return ConfirmResult::NoAccount;
    if (!Move(user, gold, 0, after)) return ConfirmResult::Overflow;
    AddLedgerLine({0, at_ms, 0, kLedgerRecharge, kHouse, user, gold, 0, 0, 0});
    Stmt u(db_, "UPDATE recharge_orders SET state = 1 WHERE id = ?1");
    u.Bind(1, order_id).Run();
    tx.Commit();
    return ConfirmResult::Confirmed;
}

// 0 for a user without a row.
uint32_t Store::GamePoints(uint32_t user) {
    Stmt s(db_, "SELECT points FROM game_points WHERE user_id = ?1");
    s.Bind(1, int64_t{user});
    return s.Step() ? uint32_t(s.Int(0)) : 0;
}

// A result below 0 or above kMaxGamePoints is refused and nothing is written.
std::optional<uint32_t> Store::MoveGamePoints(uint32_t id, int64_t delta) {
    const int64_t after = int64_t{GamePoints(id)} + delta;
    if (after < 0 || after > kMaxGamePoints) return std::nullopt;
    Stmt s(db_,
           "INSERT INTO game_points(user_id, points) VALUES(?1, ?2)"
           " ON CONFLICT(user_id) DO UPDATE SET points = excluded.points");
    s.Bind(1, int64_t{id}).Bind(2, after).Run();
    return uint32_t(after);
}

// Game points are added before the gold is taken. If taking the gold fails, the transaction rolls
// both back. TooFewPoints here means the cap on game points would be passed.
GamePointsOutcome Store::BuyGamePoints(uint32_t room_id, uint32_t user, uint32_t count, int64_t price,
                                       int64_t at_ms) {
    GamePointsOutcome o;
    if (count == 0 || price < 0) return o;
    Transaction tx(db_);
    const auto now = GetBalances(user);
    if (!now) return o;
    o.payer = *now;
    o.game_points = GamePoints(user);
    if (now->gold < price) {
        o.result = PayResult::TooFewCoins;
        return o;
    }
    const auto held = MoveGamePoints(user, count);
    if (!held) {
        o.result = PayResult::TooFewPoints;
        return o;
    }
    if (!Move(user, -price, 0, o.payer)) {
        o.result = PayResult::Overflow;
        o.payer = *now;
        return o;
    }
    AddLedgerLine({0, at_ms, room_id, kLedgerGamePoints, user, kHouse, price, 0, 0, count});
    tx.Commit();
    o.game_points = *held;
    o.result = PayResult::Paid;
    return o;
}

// One game point less, with game_id on the ledger line.
GamePointsOutcome Store::SpendGamePoint(uint32_t room_id, uint32_t user, uint32_t game_id, int64_t at_ms) {
    return StepGamePoints(user, -1, {0, at_ms, room_id, kLedgerGameStart, user, kHouse, 0, 0, game_id, 1});
}

// One game point more, from kHouse.
GamePointsOutcome Store::GrantGamePoint(uint32_t room_id, uint32_t user, int64_t at_ms) {
    return StepGamePoints(user, 1, {0, at_ms, room_id, kLedgerPresenceGamePoint, kHouse, user, 0, 0, 0, 1});
}

// Moves game points by delta and writes line in one transaction; a refused move writes neither.
GamePointsOutcome Store::StepGamePoints(uint32_t user, int64_t delta, const LedgerLine &line) {
    GamePointsOutcome o;
    Transaction tx(db_);
    const auto now = GetBalances(user);
    if (!now) return o;
    o.payer = *now;
    o.game_points = GamePoints(user);
    const auto held = MoveGamePoints(user, delta);
    if (!held) {
        o.result = PayResult::TooFewPoints;
        return o;
    }
    AddLedgerLine(line);
    tx.Commit();
    o.game_points = *held;
    o.result = PayResult::Paid;
    return o;
}

// Putting a seal (kLedgerSeal) needs the receiver to have no seal and an end after now. Clearing
// one (kLedgerSealCleared) needs the receiver's current seal to be item_id. A mismatch sets stale
// and charges nothing.
HouseOutcome Store::PaySeal(const HousePayment &p, uint32_t receiver, int64_t until_ms) {
    HouseOutcome o;
    const bool put = p.kind == kLedgerSeal;
    if (p.price < 0 || (!put && p.kind != kLedgerSealCleared) || (put && until_ms <= p.at_ms)) return o;
    Transaction tx(db_);
    LockAccounts({p.payer, receiver});
    const auto payer = GetBalances(p.payer);
    if (!payer) return o;
    o.payer = *payer;
    // FindSeal first deletes a seal that has run out, so such a seal counts as none here.
    const auto now = FindSeal(p.room_id, receiver, p.at_ms);
    if (put ? now.has_value() : (!now || now->seal_id != p.item_id)) {
        o.stale = true;
        return o;
    }
    // Only putting a seal needs the receiver to have an account; clearing one does not.
    if (put && !GetBalances(receiver)) return o;
    o.result = ChargeToHouse(p, *payer, o.payer);
    if (o.result != PayResult::Paid) return o;
    // A plain INSERT is used because FindSeal has just found no seal for this room and user.
    if (put) {
        Stmt s(db_, "INSERT INTO room_seals(room_id, user_id, seal_id, until) VALUES(?1, ?2, ?3, ?4)");
        s.Bind(1, int64_t{p.room_id}).Bind(2, int64_t{receiver}).Bind(3, int64_t{p.item_id});
        s.Bind(4, until_ms).Run();
    } else {
        DropSeal(p.room_id, receiver, p.item_id);
    }
    tx.Commit();
    return o;
}

// A seal whose until equals now counts as run out and is deleted.
std::optional<RoomSeal> Store::FindSeal(uint32_t room_id, uint32_t user_id, int64_t now_ms) {
    Stmt(db_, "DELETE FROM room_seals WHERE room_id = ?1 AND user_id = ?2 AND until <= ?3")
        .Bind(1, int64_t{room_id})
        .Bind(2, int64_t{user_id})
        .Bind(3, now_ms)
        .Run();
    Stmt s(db_, "SELECT seal_id, until FROM room_seals WHERE room_id = ?1 AND user_id = ?2");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{user_id});
    if (!s.Step()) return std::nullopt;
    return RoomSeal{uint32_t(s.Int(0)), s.Int(1)};
}

void Store::DropSeal(uint32_t room_id, uint32_t user_id, uint32_t seal_id) {
    Stmt s(db_, "DELETE FROM room_seals WHERE room_id = ?1 AND user_id = ?2 AND seal_id = ?3");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t{user_id}).Bind(3, int64_t{seal_id}).Run();
}

// Only givers above 0 gold, most gold first. Among equal totals, the giver whose latest giving has
// the lower ledger id comes first.
std::vector<Giver> Store::TopGivers(uint32_t room_id, size_t count) {
    Stmt s(db_,
           "SELECT user_id, gold FROM room_givers WHERE room_id = ?1 AND gold > 0"
           " ORDER BY gold DESC, last_line LIMIT ?2");
    s.Bind(1, int64_t{room_id}).Bind(2, int64_t(count));
    std::vector<Giver> out;
    while (s.Step()) out.push_back({uint32_t(s.Int(0)), s.Int(1)});
    return out;
}

// Lines after after_id in id order; pass the last id seen to read only newer ones, or 0 for all of
// them.
std::vector<LedgerLine> Store::Ledger(int64_t after_id) {
    Stmt s(db_,
           "SELECT id, at_ms, room_id, kind, from_user, to_user, gold, points, gift_id, quantity"
           " FROM money_ledger WHERE id > ?1 ORDER BY id");
    s.Bind(1, after_id);
    std::vector<LedgerLine> out;
    while (s.Step())
        out.push_back({s.Int(0), s.Int(1), uint32_t(s.Int(2)), int(s.Int(3)), uint32_t(s.Int(4)),
                       uint32_t(s.Int(5)), s.Int(6), s.Int(7), uint32_t(s.Int(8)), uint32_t(s.Int(9))});
    return out;
}

// The default RoomVisit when the user has none.
RoomVisit Store::FindRoomVisit(uint32_t user_id) {
    RoomVisit before;
    Stmt s(db_, "SELECT at, addr FROM room_visits WHERE user_id = ?1");
    s.Bind(1, int64_t{user_id});
    if (s.Step()) before = {s.Int(0), uint32_t(s.Int(1))};
    return before;
}

// Writes the whole batch in one transaction; an empty batch opens none.
void Store::PutRoomVisits(const std::vector<std::pair<uint32_t, RoomVisit>> &visits) {
    if (visits.empty()) return;
    Transaction t(db_);
    for (const auto &[user_id, visit] : visits) {
        Stmt s(db_,
               "INSERT INTO room_visits(user_id, at, addr) VALUES(?1, ?2, ?3)"
               " ON CONFLICT(user_id) DO UPDATE SET at = ?2, addr = ?3");
        s.Bind(1, int64_t{user_id}).Bind(2, visit.at_ms).Bind(3, int64_t{visit.addr}).Run();
    }
    t.Commit();
}

// Returns the previous visit, or the default when there is none, and records this one in the same
// transaction.
RoomVisit Store::SwapRoomVisit(uint32_t user_id, int64_t now_ms, uint32_t addr) {
    Transaction t(db_);
    RoomVisit before;
    {
        Stmt s(db_, "SELECT at, addr FROM room_visits WHERE user_id = ?1");
        s.Bind(1, int64_t{user_id});
        if (s.Step()) before = {s.Int(0), uint32_t(s.Int(1))};
    }
    Stmt s(db_,
           "INSERT INTO room_visits(user_id, at, addr) VALUES(?1, ?2, ?3)"
           " ON CONFLICT(user_id) DO UPDATE SET at = ?2, addr = ?3");
    s.Bind(1, int64_t{user_id}).Bind(2, now_ms).Bind(3, int64_t{addr}).Run();
    t.Commit();
    return before;
}

// ---- relays, notices, installs

void Store::AddRelay(const std::string &addr, uint16_t port) {
    // The same address and port may be added more than once; each call is a new row.
    Require(IsIpv4(addr), "the relay address must be a dotted IPv4 address");
    Stmt s(db_, "INSERT INTO relays(addr, port) VALUES(?1, ?2)");
    s.Bind(1, addr).Bind(2, int64_t{port}).Run();
}

// In the order they were added.
std::vector<Relay> Store::Relays() {
    Stmt s(db_, "SELECT addr, port FROM relays ORDER BY id");
    std::vector<Relay> out;
    while (s.Step()) out.push_back({s.Text(0), uint16_t(s.Int(1))});
    return out;
}

// The Notify is given inside the transaction, so listeners hear of the notice only once it is
// committed.
int64_t Store::AddNotice(const std::string &text, int64_t now_ms) {
    Require(!text.empty(), "the notice is empty");
    Transaction tx(db_);
    Stmt s(db_, "INSERT INTO notices(text, created) VALUES(?1, ?2) RETURNING id");
    s.Bind(1, text).Bind(2, now_ms);
    const int64_t id = s.Step() ? s.Int(0) : 0;
    s.Run();
    db_->Notify(kNoticeChannel);  // the chat servers listening hear of it when this commits
    tx.Commit();
    return id;
}

// Cheap when nothing is new: WorthALook can skip the query, and the EXISTS probe avoids the write
// transaction. Only ids up to the last one read are marked sent, so a notice added after the
// SELECT is returned by the next call.
std::vector<Notice> Store::TakeUnsentNotices() {
    std::vector<Notice> out;
    if (!WorthALook(kNoticeChannel, notices_watch_)) return out;
    {
        Stmt probe(db_, "SELECT EXISTS(SELECT 1 FROM notices WHERE sent = 0)");
        if (!probe.Step() || probe.Int(0) == 0) return out;  // the usual case: no write lock taken
    }
    Transaction tx(db_);
    {
        Stmt s(db_,
               std::string("SELECT id, text FROM notices WHERE sent = 0 ORDER BY id") + db_->ForUpdate());
        while (s.Step()) out.push_back({s.Int(0), s.Text(1)});
    }
    if (!out.empty()) {
        Stmt u(db_, "UPDATE notices SET sent = 1 WHERE sent = 0 AND id <= ?1");
        u.Bind(1, out.back().id).Run();
    }
    tx.Commit();
    return out;
}

void Store::RecordInstall(uint32_t user_id, const std::string &customer, const std::string &mac,
                          const std::string &local_addr, int64_t now_ms) {
    Stmt s(db_, "INSERT INTO installs(user_id, customer, mac, local_addr, at) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.Bind(1, int64_t{user_id}).Bind(2, customer).Bind(3, mac).Bind(4, local_addr).Bind(5, now_ms).Run();
}

// ---- shared across processes

void Store::PutSharedSession(const SharedSession &x) {
    // Replaces any earlier row of the user, so each user has at most one shared session.
    Stmt s(db_,
           "INSERT INTO live_sessions(user_id, guest, addr, tag, last_seen) VALUES(?1, ?2, ?3, ?4, ?5)"
           " ON CONFLICT(user_id) DO UPDATE SET guest = ?2, addr = ?3, tag = ?4, last_seen = ?5");
    s.Bind(1, int64_t{x.user_id}).Bind(2, int64_t{x.guest}).Bind(3, int64_t{x.addr}).BindBlob(4, x.tag);
    s.Bind(5, x.last_seen_ms).Run();
}

// Removes the user's shared session row.
void Store::DropSharedSession(uint32_t user_id) {
    Stmt(db_, "DELETE FROM live_sessions WHERE user_id = ?1").Bind(1, int64_t{user_id}).Run();
}

// The tag is read back as a blob.
std::optional<SharedSession> Store::FindSharedSession(uint32_t user_id) {
    Stmt s(db_, "SELECT guest, addr, tag, last_seen FROM live_sessions WHERE user_id = ?1");
    s.Bind(1, int64_t{user_id});
    if (!s.Step()) return std::nullopt;
    return SharedSession{user_id, s.Int(0) != 0, uint32_t(s.Int(1)), s.Blob(2), s.Int(3)};
}

// Sessions whose last_seen is at or after seen_since_ms.
size_t Store::SharedSessionCount(int64_t seen_since_ms) {
    Stmt s(db_, "SELECT COUNT(*) FROM live_sessions WHERE last_seen >= ?1");
    s.Bind(1, seen_since_ms);
    return s.Step() ? size_t(s.Int(0)) : 0;
}

// The first process to store name keeps its value, and later callers get that stored value and not
// their own fresh one. fresh comes back only if no row can be read after the insert.
std::string Store::SharedSecret(const std::string &name, const std::string &fresh) {
    Stmt(db_, "INSERT INTO secrets(name, value) VALUES(?1, ?2) ON CONFLICT DO NOTHING")
        .Bind(1, name)
        .BindBlob(2, fresh)
        .Run();
    Stmt s(db_, "SELECT value FROM secrets WHERE name = ?1");
    s.Bind(1, name);
    return s.Step() ? s.Blob(0) : fresh;
}

// Counts the user's rooms on hosts still beating. A room the user is already in answers true
// without a second row, writing nothing. Reaching max_rooms answers false.
bool Store::JoinRoomShared(uint32_t user_id, uint32_t room_id, uint32_t max_rooms, const std::string &host,
                           int64_t now_ms) {
    Transaction tx(db_);
    // two room hosts admitting one member at once take turns here
    if (db_->kind() == DbKind::Postgres)
        Stmt(db_, "SELECT pg_advisory_xact_lock(?1)").Bind(1, int64_t{user_id}).Run();
    int64_t in = 0;
    bool here = false;
    {
        // Rows of hosts whose last beat is older than kHostSilenceMs before now are not counted,
        // so a crashed host's members do not use up their room limit.
        Stmt s(db_, std::string("SELECT room_id FROM room_presence WHERE user_id = ?1") + kHostAlive);
        s.Bind(1, int64_t{user_id}).Bind(2, now_ms - kHostSilenceMs);
        while (s.Step()) {
            ++in;
            here |= s.Int(0) == room_id;
        }
    }
    if (here) return true;
    if (in >= int64_t{max_rooms}) return false;
    Stmt(db_, "INSERT INTO room_presence(user_id, room_id, host, since) VALUES(?1, ?2, ?3, ?4)")
        .Bind(1, int64_t{user_id})
        .Bind(2, int64_t{room_id})
        .Bind(3, host)
        .Bind(4, now_ms)
        .Run();
    tx.Commit();
    return true;
}

// Removes one presence row; removing a missing one changes nothing.
void Store::LeaveRoomShared(uint32_t user_id, uint32_t room_id) {
    Stmt(db_, "DELETE FROM room_presence WHERE user_id = ?1 AND room_id = ?2")
        .Bind(1, int64_t{user_id})
        .Bind(2, int64_t{room_id})
        .Run();
}

// Removes the presence rows of these rooms, whichever host wrote them, in one transaction.
void Store::ClearRoomPresence(const std::vector<uint32_t> &room_ids) {
    Transaction tx(db_);
    for (uint32_t id : room_ids)
        Stmt(db_, "DELETE FROM room_presence WHERE room_id = ?1").Bind(1, int64_t{id}).Run();
    tx.Commit();
}

// The same rule for live hosts as JoinRoomShared.
uint32_t Store::RoomPresenceCount(uint32_t room_id, int64_t now_ms) {
    Stmt s(db_, std::string("SELECT COUNT(*) FROM room_presence WHERE room_id = ?1") + kHostAlive);
    s.Bind(1, int64_t{room_id}).Bind(2, now_ms - kHostSilenceMs);
    return s.Step() ? uint32_t(s.Int(0)) : 0;
}

// Beats from the same host replace each other, so there is one row per host.
void Store::HostBeat(const std::string &host, int64_t now_ms) {
    Stmt(db_,
         "INSERT INTO host_beats(host, last_seen) VALUES(?1, ?2) ON CONFLICT(host) DO UPDATE SET last_seen = "
         "?2")
        .Bind(1, host)
        .Bind(2, now_ms)
        .Run();
}

// Port 0 is stored too; per the schema it means the room could not open.
void Store::SetRoomPort(uint32_t room_id, uint16_t port) {
    Stmt(db_,
         "INSERT INTO room_ports(room_id, port) VALUES(?1, ?2) ON CONFLICT(room_id) DO UPDATE SET port = ?2")
        .Bind(1, int64_t{room_id})
        .Bind(2, int64_t{port})
        .Run();
}

// nullopt when the room has no row, which is not the same as a stored 0.
std::optional<uint16_t> Store::RoomPort(uint32_t room_id) {
    Stmt s(db_, "SELECT port FROM room_ports WHERE room_id = ?1");
    s.Bind(1, int64_t{room_id});
    if (!s.Step()) return std::nullopt;
    return uint16_t(s.Int(0));
}

// Adding the same address and port again only moves started on.
void Store::AddRelayHost(const std::string &addr, uint16_t port, int64_t now_ms) {
    Require(IsIpv4(addr), "the relay address must be a dotted IPv4 address");
    Stmt(db_,
         "INSERT INTO relay_hosts(addr, port, started) VALUES(?1, ?2, ?3)"
         " ON CONFLICT(addr, port) DO UPDATE SET started = ?3")
        .Bind(1, addr)
        .Bind(2, int64_t{port})
        .Bind(3, now_ms)
        .Run();
}

// The relay that started most recently.
std::optional<Relay> Store::LatestRelayHost() {
    Stmt s(db_, "SELECT addr, port FROM relay_hosts ORDER BY started DESC LIMIT 1");
    if (!s.Step()) return std::nullopt;
    return Relay{s.Text(0), uint16_t(s.Int(1))};
}

// Also deletes broadcasts more than a minute old in the same transaction, so the table stays small
// without a separate sweep.
int64_t Store::AddBroadcast(const std::string &origin, int kind, const std::string &body, int64_t now_ms) {
    Transaction tx(db_);
    Stmt s(db_,
           "INSERT INTO room_broadcasts(origin, kind, body, created) VALUES(?1, ?2, ?3, ?4) RETURNING id");
    s.Bind(1, origin).Bind(2, int64_t{kind}).BindBlob(3, body).Bind(4, now_ms);
    const int64_t id = s.Step() ? s.Int(0) : 0;
    s.Run();
    // a minute is long past every host's next look
    Stmt(db_, "DELETE FROM room_broadcasts WHERE created < ?1").Bind(1, now_ms - 60'000).Run();
    db_->Notify(kBroadcastChannel);
    tx.Commit();
    return id;
}

// The first call starts listening and answers true. After that, a look is worth it on a
// notification, or on every 30th call that had none: calls 30, 60 and so on. The count rises only
// when no notification came.
bool Store::WorthALook(const char *channel, ChannelWatch &watch) {
    // PostgreSQL says when something was added; a look now and then covers a notification lost with a
    // broken connection (SQLite: always)
    if (!watch.listening) {
        db_->Listen(channel);
        watch.listening = true;
        return true;
    }
    return db_->Notified(channel) || ++watch.quiet_polls % 30 == 0;
}

// Events of other origins after after_id, in order; a process never gets back its own broadcasts.
std::vector<Broadcast> Store::BroadcastsAfter(int64_t after_id, const std::string &origin) {
    std::vector<Broadcast> out;
    if (!WorthALook(kBroadcastChannel, broadcasts_watch_)) return out;
    Stmt s(db_, "SELECT id, kind, body FROM room_broadcasts WHERE id > ?1 AND origin <> ?2 ORDER BY id");
    s.Bind(1, after_id).Bind(2, origin);
    while (s.Step()) out.push_back({s.Int(0), int(s.Int(1)), s.Blob(2)});
    return out;
}

// 0 when there are none.
int64_t Store::LastBroadcastId() {
    Stmt s(db_, "SELECT COALESCE(MAX(id), 0) FROM room_broadcasts");
    return s.Step() ? s.Int(0) : 0;
}

}  // namespace zv::server
