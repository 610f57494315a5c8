/*
 * Exercises the account store through its public calls. Secrets are stored only as salted PBKDF2
 * hashes, and wrong passwords lock an account first per address and then everywhere. Guest numbers
 * keep rising across reopenings, and transfers and payments conserve money even when two
 * connections work on one member at once. Schemas without a version are brought up to date, while
 * newer ones are refused. MakeStore seeds the test accounts and OpenStore opens a store without
 * seeding it. Tests that read or edit the SQLite file directly skip themselves when the suite runs
 * on PostgreSQL.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <tuple>

#include "ServerTestSupport.h"
#include "platform/Files.h"

namespace zv::server {
namespace {

using namespace testing;

// Lowercases byte by byte through unsigned char, so a digest can be searched for in both hex
// cases.
std::string Lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads the raw password and safe_password columns in account order, two strings per account. Each
// column must hold text, since its bytes are copied into a std::string.
std::vector<std::string> StoredSecrets(const std::string &db_path) {
    sqlite3 *db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT password, safe_password FROM accounts ORDER BY id", -1, &s, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int col = 0; col < 2; ++col)
            out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, col)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST(StoreSecrets, OnlySaltedSlowHashesReachTheDatabase) {
    // The scan below reads the SQLite database and its write-ahead log as bytes, which only exist
    // for that backend.
    if (OnPostgres()) GTEST_SKIP() << "reads the SQLite files";
    TempDir dir;
    const std::string path = dir.File("z.db");
    {
        // The inner block closes the store before the files are read, so everything it wrote is on
        // disk.
        auto store = MakeStore(path);
        AccountFields same;  // a second account with the first one's password
        same.password_md5 = Md5("pw-one");
        same.safe_password_md5 = Md5("box-one");
        // Account 20009 repeats the first account's passwords, so the salts can be shown to
        // differ.
        store->AddAccount(20009, same);
    }
    // no digest the client sent may appear anywhere in the files, in either case
    std::string bytes;
    // Recent writes may still sit in the -wal file, so both files are concatenated; a missing file
    // adds nothing.
    for (const char *suffix : {"", "-wal"}) bytes += ReadWholeFile(path + suffix).value_or("");
    ASSERT_FALSE(bytes.empty());
    for (const auto &a : kAccounts)
        for (const char *secret : {a.password, a.safe_password}) {
            // Accounts without a safe-box password have an empty secret, and searching for Md5 of
            // it would test nothing useful.
            if (!*secret) continue;
            EXPECT_EQ(bytes.find(Md5(secret)), std::string::npos) << secret;
            EXPECT_EQ(bytes.find(Lower(Md5(secret))), std::string::npos) << secret;
        }

    const auto stored = StoredSecrets(path);
    // Four accounts (three seeded plus 20009) times two columns gives eight strings. Index 6 is
    // 20009's password and index 7 is its safe-box password.
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored[0].rfind("pbkdf2-sha256$1000$", 0), 0u) << stored[0];
    // Index 0 and index 6 come from the same password, so they differ only because each hash has
    // its own salt.
    EXPECT_NE(stored[0], stored[6]) << "the same password hashes differently under its own salt";
    EXPECT_NE(stored[1], stored[7]);
    EXPECT_TRUE(VerifySecret(Md5("pw-one"), stored[6]));
    EXPECT_TRUE(VerifySecret(Lower(Md5("pw-one")), stored[6])) << "hex case is not part of the secret";
    EXPECT_FALSE(VerifySecret(Md5("pw-two"), stored[6]));
    // Index 3 is the second account's safe-box column, which is empty because that account has
    // none.
    EXPECT_EQ(stored[3], "") << "no safe-box password: nothing stored";
    // Each malformed record must fail rather than throw. The cases are an empty record, zero
    // iterations, a non-hex salt, an unknown scheme, and a record missing its hash field.
    for (const char *bad :
         {"", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$1000$zz$00", "md5$1$00$00", "pbkdf2-sha256$1000$0011"})
        EXPECT_FALSE(VerifySecret(Md5("pw-one"), bad)) << bad;
}

TEST(StoreLogin, RepeatedFailuresLockTheAccountForAnHour) {
    auto store = MakeStore();
    const std::string right = Md5("pw-one"), wrong = Md5("nope");
    // One minute in milliseconds, used to step across the lock's hour-long window.
    constexpr int64_t kMinute = 60'000;
    struct Step {
        int64_t at_ms;
        const std::string *password;
        LoginResult expected;
    } const steps[] = {
        {0, &wrong, LoginResult::WrongPassword},
        {1, &wrong, LoginResult::WrongPassword},
        {2, &right, LoginResult::Ok},  // a success starts the count again
        {3, &wrong, LoginResult::WrongPassword},
        {4, &wrong, LoginResult::WrongPassword},
        {5, &wrong, LoginResult::WrongPassword},
        {6, &wrong, LoginResult::WrongPassword},
        {7, &wrong, LoginResult::Locked},  // the fifth in a row
        {8, &right, LoginResult::Locked},  // even the right password waits out the hour
        {59 * kMinute, &right, LoginResult::Locked},
        {61 * kMinute, &wrong, LoginResult::WrongPassword},  // lock over: a fresh count
        {62 * kMinute, &right, LoginResult::Ok},
    };
    // Trace of the steps: the wrong passwords at 0 and 1 are cleared by the success at 2. The
    // wrong passwords at 3 to 7 are five in a row, and the fifth returns Locked. The lock holds at
    // 59 minutes and has expired by 61, where a wrong password counts afresh instead of being
    // locked.
    for (const auto &s : steps) {
        const auto out = store->CheckLogin(20001, "", *s.password, kStartMs + s.at_ms);
        EXPECT_EQ(out.result, s.expected) << "at " << s.at_ms;
        // An existing account is returned on every outcome, locked or not.
        ASSERT_TRUE(out.account);
    }

    // Number 0 with a name looks the account up by name instead of by number.
    EXPECT_EQ(store->CheckLogin(0, "20002", Md5("pw-two"), kStartMs).result, LoginResult::Ok) << "by name";
    EXPECT_EQ(store->CheckLogin(20003, "", Md5("pw-three"), kStartMs).result, LoginResult::Banned);
    EXPECT_EQ(store->CheckLogin(20003, "", wrong, kStartMs).result, LoginResult::WrongPassword)
        << "a ban is only told to someone who knows the password";
    // An unknown number answers the same as a wrong password, and no account is returned.
    const auto unknown = store->CheckLogin(29999, "", right, kStartMs);
    EXPECT_EQ(unknown.result, LoginResult::WrongPassword);
    EXPECT_FALSE(unknown.account);
}

// Somebody guessing from one address locks out only that address; a member logging in from elsewhere
// is not hurt, unless the guesses come from so many places that the account itself must close.
TEST(StoreLogin, GuessesFromOneAddressLockOnlyThatAddress) {
    auto store = MakeStore();
    const std::string right = Md5("pw-one"), wrong = Md5("nope");
    const uint32_t attacker = 0x0A000001, member = 0x0A000002;
    // kMaxFailedLogins wrong passwords, all from the first address, lock the account for that
    // address only.
    for (int i = 0; i < kMaxFailedLogins; ++i) store->CheckLogin(20001, "", wrong, kStartMs + i, attacker);
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 10, attacker).result, LoginResult::Locked);
    // The second address has no failures of its own, so the right password succeeds there.
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 11, member).result, LoginResult::Ok);
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 12, attacker).result, LoginResult::Locked)
        << "the member's success does not open the attacker's lock";

    // from everywhere at once: the account closes for everybody, and --unlock opens it again
    for (int i = 0; i < kMaxFailedLoginsEverywhere; ++i)
        store->CheckLogin(20001, "", wrong, kStartMs + 20 + i, 0x0B000000 + uint32_t(i));
    // kMaxFailedLoginsEverywhere failures, each from a different address, trip the account-wide
    // lock even for the second address.
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 200, member).result, LoginResult::Locked);
    AccountFields unlock;
    unlock.unlock = true;
    // An update with unlock set clears both the account-wide lock and the per-address one, as the
    // next two logins show.
    store->UpdateAccount(20001, unlock);
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 201, member).result, LoginResult::Ok);
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + 202, attacker).result, LoginResult::Ok);
    // Past kLockMs the earlier lock could not apply anyway; the login still succeeds with no new
    // failures counted.
    EXPECT_EQ(store->CheckLogin(20001, "", right, kStartMs + kLockMs + 20, attacker).result, LoginResult::Ok);
}

TEST(StoreLogin, GuestNumbersAreFreshAcrossRestarts) {
    TempDir dir;
    uint32_t first = 0, second = 0;
    {
        auto store = OpenStore(dir.File("g.db"));
        // Two calls on one store give consecutive numbers at or above kGuestIdBase.
        first = store->NextGuestId();
        second = store->NextGuestId();
    }
    EXPECT_GE(first, kGuestIdBase);
    EXPECT_EQ(second, first + 1);
    // A store reopened on the same file continues from the last number handed out, so no guest
    // number repeats after a restart.
    EXPECT_EQ(OpenStore(dir.File("g.db"))->NextGuestId(), second + 1);

    AccountFields f;
    f.password_md5 = Md5("x");
    // kGuestIdBase belongs to guests, so adding a member with it is refused.
    EXPECT_THROW(OpenStore()->AddAccount(kGuestIdBase, f), StoreError) << "members stay below guests";

    // the next member number comes from the highest one, whatever the guests are at
    auto store = MakeStore();
    // 20003 is the highest seeded member number; taking a guest number does not change it.
    EXPECT_EQ(store->HighestMemberId(), 20003u);
    store->NextGuestId();
    // kGuestIdBase - 1 is the highest number a member may have.
    store->AddAccount(kGuestIdBase - 1, f);
    EXPECT_EQ(store->HighestMemberId(), kGuestIdBase - 1);
    // A store with no accounts reports 0.
    EXPECT_EQ(OpenStore()->HighestMemberId(), 0u);
}

TEST(StoreSafeBox, TransfersMoveMoneyWithoutMakingOrLosingAny) {
    auto store = MakeStore();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char *what;
        uint8_t op;
        int64_t gold, points;
        bool opened;
        uint8_t error;
    } const cases[] = {
        {"deposit", kDeposit, 1000, 100, false, kTransferOk},
        {"deposit more gold than held", kDeposit, 4001, 0, false, kDepositGoldShort},
        {"deposit more points than held", kDeposit, 0, 601, false, kDepositPointsShort},
        {"negative amount", kDeposit, -5, 0, false, kBadAmount},
        {"withdraw before the box was opened", kWithdraw, 1, 1, false, kSafeBoxClosed},
        {"withdraw more gold than saved", kWithdraw, 1101, 0, true, kWithdrawGoldShort},
        {"withdraw more points than saved", kWithdraw, 0, 111, true, kWithdrawPointsShort},
        {"withdraw", kWithdraw, 600, 50, true, kTransferOk},
        {"unknown operation", 7, 1, 1, true, kUnknownOperation},
        {"withdraw everything", kWithdraw, 500, 60, true, kTransferOk},
    };
    // Account 20001 starts with 5000 gold and 700 points, and 100 gold and 10 points in its safe
    // box.
    const Balances start = *store->GetBalances(20001);
    Balances before = start;
    // Trace: the deposit of 1000/100 leaves 4000/600 in hand and 1100/110 in the box, so 4001 gold
    // or 601 points is short. Withdrawing 1101 or 111 is short too. Then 600/50 out leaves 500/60,
    // and withdrawing exactly that empties the box. Refused cases move nothing.
    for (const auto &c : cases) {
        Balances after;
        EXPECT_EQ(store->Transfer(20001, c.op, c.gold, c.points, c.opened, after), c.error) << c.what;
        // Whatever the outcome, the gold in hand plus the gold in the box stays at its starting
        // total.
        EXPECT_EQ(after.gold + after.safe_gold, start.gold + start.safe_gold) << c.what;
        EXPECT_EQ(after.points + after.safe_points, start.points + start.safe_points) << c.what;
        // A deposit adds to the box and a withdrawal takes from it; only a successful transfer
        // moves anything.
        const int64_t sign = c.op == kDeposit ? 1 : -1;
        const int64_t moved_gold = c.error == kTransferOk ? sign * c.gold : 0;
        const int64_t moved_points = c.error == kTransferOk ? sign * c.points : 0;
        EXPECT_EQ(after.safe_gold, before.safe_gold + moved_gold) << c.what;
        EXPECT_EQ(after.safe_points, before.safe_points + moved_points) << c.what;
        EXPECT_EQ(store->GetBalances(20001)->gold, after.gold) << c.what << ": the answer is what was stored";
        // The balances each case returns become the baseline for the next, so every case starts
        // from the previous state.
        before = after;
    }
    EXPECT_EQ(before.safe_gold, 0);

    Balances ignored;
    // Account 20002 has no safe-box password, so its box counts as closed even when the caller
    // claims it opened it.
    EXPECT_EQ(store->Transfer(20002, kDeposit, 1, 1, true, ignored), kSafeBoxClosed)
        << "no safe-box password";
    AccountFields full;
    full.safe_gold = kMax;
    // Filling the box to the int64 maximum makes a one-coin deposit overflow.
    store->UpdateAccount(20001, full);
    EXPECT_EQ(store->Transfer(20001, kDeposit, 1, 0, true, ignored), kBadAmount) << "the box would overflow";
    // The refused deposit leaves the stored box at the maximum.
    EXPECT_EQ(store->GetBalances(20001)->safe_gold, kMax);
}

// Two servers (two connections) moving one member's money at once: a payment to the house on one, safe-box
// transfers (read, then written whole) on the other. Every coin is accounted for afterwards.
TEST(StoreHosts, TwoConnectionsMovingOneMembersMoneyLoseNoUpdate) {
    TempDir dir;
    const std::string path = dir.File("shared.db");
    auto first = MakeStore(path);
    // A second Store on the same file is a separate database connection, as a second server would
    // have.
    auto second = OpenStore(path, StoreOptions{kTestIterations});
    const Balances start = *first->GetBalances(20001);
    constexpr int kRounds = 150;
    std::atomic<int> paid{0}, moved{0};
    // Each round pays one gold to the house on the first connection.
    std::thread payer([&] {
        for (int i = 0; i < kRounds; ++i) {
            HousePayment p{1, 20001, kLedgerSpeaker, 1, 0, kStartMs + i};
            if (first->PayHouse(p).result == PayResult::Paid) ++paid;
        }
    });
    // Each round alternately deposits and withdraws 1 gold and 1 point on the second connection,
    // which adds nothing to the totals overall.
    std::thread saver([&] {
        for (int i = 0; i < kRounds; ++i) {
            Balances after;
            if (second->Transfer(20001, i % 2 ? kWithdraw : kDeposit, 1, 1, true, after) == kTransferOk)
                ++moved;
        }
    });
    payer.join();
    saver.join();
    // Every operation must succeed, so no round can be dropped by the concurrent writer.
    EXPECT_EQ(paid, kRounds);
    EXPECT_EQ(moved, kRounds);
    const Balances end = *first->GetBalances(20001);
    // Only the 150 house payments reduce the member's total gold; points are unchanged.
    EXPECT_EQ(end.gold + end.safe_gold, start.gold + start.safe_gold - kRounds);
    EXPECT_EQ(end.points + end.safe_points, start.points + start.safe_points);
    // The ledger holds one line per payment and one per transfer: 2 × 150 = 300.
    EXPECT_EQ(first->Ledger().size(), size_t(2 * kRounds));
}

// A notice queued through one connection (the admin command) reaches the chat server's connection once,
// woken by PostgreSQL's notification there, and gifts crossing between two members on two connections
// at once all go through.
TEST(StoreHosts, NoticesAndCrossingGiftsBetweenConnections) {
    TempDir dir;
    const std::string path = dir.File("shared.db");
    auto chat = MakeStore(path);
    auto admin = OpenStore(path, StoreOptions{kTestIterations});
    // Nothing is queued before the admin side adds a notice.
    EXPECT_TRUE(chat->TakeUnsentNotices().empty());
    admin->AddNotice("维护通知", kStartMs);
    std::vector<Notice> got;
    // Polls up to 200 times at 10 ms, about two seconds, for the notice to reach the other
    // connection.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        got = chat->TakeUnsentNotices();
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "维护通知");
    // Taking the notice through one connection marks it sent for every connection.
    EXPECT_TRUE(admin->TakeUnsentNotices().empty()) << "taken once";

    AccountFields rich;
    rich.gold = 1000;  // enough for every gift whatever the order
    chat->UpdateAccount(20002, rich);
    const int64_t before = chat->GetBalances(20001)->gold + chat->GetBalances(20002)->gold;
    constexpr int kRounds = 100;
    std::atomic<int> paid{0};
    // Each call makes kRounds gift payments from one member to the other through the given store,
    // counting those that are paid.
    auto give = [&](Store &store, uint32_t from, uint32_t to) {
        for (int i = 0; i < kRounds; ++i) {
            GiftPayment p{1, from, to, 101, 1, 1, 1, true, 0, kStartMs};
            try {
                if (store.PayGift(p).result == PayResult::Paid) ++paid;
            } catch (const StoreError &) {  // a deadlock the database broke: the payment is lost
            }
        }
    };
    // The two threads send gifts in opposite directions at once, each on its own connection.
    std::thread one([&] { give(*chat, 20001, 20002); });
    std::thread other([&] { give(*admin, 20002, 20001); });
    one.join();
    other.join();
    EXPECT_EQ(paid, 2 * kRounds) << "no payment lost to two hosts locking each other out";
    // Gifts only move gold between the two members, so their combined gold is unchanged.
    EXPECT_EQ(chat->GetBalances(20001)->gold + chat->GetBalances(20002)->gold, before);
}

// The database server dropping the connection (a restart) costs the statement in flight, not the
// server: the next one connects again.
TEST(StoreHosts, ALostConnectionIsMadeAgain) {
    if (!OnPostgres()) GTEST_SKIP() << "PostgreSQL's connections";
    auto store = MakeStore();
    // psql ends every other client connection to the shared cluster, including the store's.
    const std::string kill =
        "psql -q '" + zv::testing::PgCluster::Shared().Address() +
        "' -c 'SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid()"
        " AND backend_type = $$client backend$$' >/dev/null";
    ASSERT_EQ(std::system(kill.c_str()), 0);
    // The first statement after the cut may fail with StoreError; that call alone is lost.
    try {
        store->GetBalances(20001);
    } catch (const StoreError &) {  // the statement that found the connection gone
    }
    // The next statement reconnects and reads the seeded 5000 gold.
    const auto b = store->GetBalances(20001);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->gold, 5000);
    HousePayment p{1, 20001, kLedgerSpeaker, 7, 0, kStartMs};
    EXPECT_EQ(store->PayHouse(p).result, PayResult::Paid);
    // The payment of 7 went through the new connection: 5000 - 7 = 4993.
    EXPECT_EQ(store->GetBalances(20001)->gold, 4993);
}

// A data folder from before schema versions gains the new tables and keeps its data; one from a newer
// server is refused rather than written in a form that server does not expect.
TEST(StoreMigration, OldDatabasesAreBroughtUpToDateAndNewerOnesRefused) {
    if (OnPostgres()) GTEST_SKIP() << "edits the SQLite file directly";
    TempDir dir;
    const std::string path = dir.File("old.db");
    // Creates the seeded database and closes it at once, so the file can be edited behind the
    // store's back.
    MakeStore(path).reset();
    auto sql = [&](const char *statement) {
        sqlite3 *db = nullptr;
        sqlite3_open(path.c_str(), &db);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    };
    // Removing the version row and two tables makes the file look like a database from before
    // schema versions.
    sql("DELETE FROM meta WHERE key = 'schema_version'; DROP TABLE live_sessions; DROP TABLE room_presence");
    // Reopening adds the missing tables and keeps the accounts.
    auto store = OpenStore(path);
    EXPECT_EQ(store->Accounts().size(), std::size(kAccounts));
    EXPECT_TRUE(store->JoinRoomShared(20001, 1, 1, "host", kStartMs)) << "the dropped tables are back";
    // Writing a shared session confirms live_sessions exists again.
    store->PutSharedSession({20001, false, 1, std::string(32, 'x'), kStartMs});
    // The store must be closed before the file is edited again.
    store.reset();

    // A version higher than this server knows must stop OpenStore.
    sql("UPDATE meta SET value = 99 WHERE key = 'schema_version'");
    try {
        OpenStore(path);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const StoreError &e) {
        EXPECT_NE(std::string(e.what()).find("newer zvserver"), std::string::npos) << e.what();
    }
}

TEST(StoreRecords, BadValuesAreRefusedAndUpdatesKeepUnnamedFields) {
    auto store = MakeStore();
    struct Case {
        const char *what;
        AccountFields fields;
    } cases[] = {
        {"taken name",
         [] {
             AccountFields f;
             f.account = "20001";
             return f;
         }()},
        {"empty nickname",
         [] {
             AccountFields f;
             f.nickname = "";
             return f;
         }()},
        {"long nickname",
         [] {
             AccountFields f;
             f.nickname = std::string(33, 'n');
             return f;
         }()},
        {"guest group",
         [] {
             AccountFields f;
             f.group = 0;
             return f;
         }()},
        {"negative gold",
         [] {
             AccountFields f;
             f.gold = -1;
             return f;
         }()},
        {"digest not hex",
         [] {
             AccountFields f;
             f.password_md5 = std::string(32, 'g');
             return f;
         }()},
    };
    // Every case is refused for account 20002. The cases are a name 20001 already holds, an empty
    // or 33-character nickname, guest group 0, negative gold and a digest with non-hex characters.
    for (const auto &c : cases) EXPECT_THROW(store->UpdateAccount(20002, c.fields), StoreError) << c.what;
    EXPECT_THROW(store->UpdateAccount(29999, AccountFields{}), StoreError) << "no such account";
    // Adding an account under a number already in use is refused.
    EXPECT_THROW(store->AddAccount(20001,
                                   [] {
                                       AccountFields f;
                                       f.password_md5 = Md5("x");
                                       return f;
                                   }()),
                 StoreError);

    AccountFields f;
    f.nickname = "renamed";
    f.safe_password_md5 = "";  // removes it
    // Only the fields set in f change; the rest of account 20001 keeps its values.
    store->UpdateAccount(20001, f);
    const auto a = *store->FindAccount(20001);
    EXPECT_EQ(a.nickname, "renamed");
    EXPECT_FALSE(a.has_safe_password);
    // Gold was not named in the update, so it keeps the seeded 5000.
    EXPECT_EQ(a.gold, 5000);
    // The password was not named either, so the old one still logs in.
    EXPECT_EQ(store->CheckLogin(20001, "", Md5("pw-one"), kStartMs).result, LoginResult::Ok);

    RoomFields room;
    room.name = "r";
    // A server address that is not an IP address is refused.
    room.server_addr = "not-an-address";
    EXPECT_THROW(store->AddRoom(7, room), StoreError);
    room.server_addr = "127.0.0.1";
    // 70000 is above the largest TCP port, 65535.
    room.server_port = 70000;
    EXPECT_THROW(store->AddRoom(7, room), StoreError);
    room.server_port = 8201;
    store->AddRoom(7, room);
    RoomFields charge;
    charge.entry_charge = -6000;
    // Only entry_charge is named, so the port set when the room was added stays.
    store->UpdateRoom(7, charge);
    EXPECT_EQ(store->FindRoom(7)->server_port, 8201);
    EXPECT_EQ(store->FindRoom(7)->entry_charge, -6000);

    store->AddNotice("one", kStartMs);
    store->AddNotice("two", kStartMs);
    const auto taken = store->TakeUnsentNotices();
    ASSERT_EQ(taken.size(), 2u);
    // Notices come back in the order they were added.
    EXPECT_EQ(taken[1].text, "two");
    EXPECT_TRUE(store->TakeUnsentNotices().empty()) << "each notice goes out once";
}

// What the member list shows beside the account, and a room's castle: both written by the administration.
TEST(StoreRecords, MemberMarksAndCastlesKeepWhatIsGivenAndRefuseBadValues) {
    auto store = MakeStore();
    AccountFields marks;
    marks.week_star = 3;
    marks.vehicle = 12;
    store->UpdateAccount(20001, marks);
    // Resetting marks leaves only month_star named in the next update.
    marks = {};
    marks.month_star = 8;  // the others stay
    store->UpdateAccount(20001, marks);
    auto a = *store->FindAccount(20001);
    EXPECT_EQ(a.week_star, 3);
    EXPECT_EQ(a.month_star, 8);
    EXPECT_EQ(a.vehicle, 12u);
    EXPECT_EQ(store->Accounts().at(0).vehicle, 12u);
    // An account never given marks reads 0.
    EXPECT_EQ(store->FindAccount(20002)->week_star, 0) << "no marks: none";

    struct Bad {
        const char *what;
        std::optional<int64_t> week, month, vehicle;
    } const bad[] = {
        {"week star above 8", 9, {}, {}},
        {"negative month star", {}, -1, {}},
        {"vehicle beyond 32 bits", {}, {}, int64_t{1} << 32},
    };
    // Each bad update also names gold = 1, so a refused update is shown to apply none of its
    // fields.
    for (const auto &b : bad) {
        AccountFields f;
        f.week_star = b.week;
        f.month_star = b.month;
        f.vehicle = b.vehicle;
        f.gold = 1;
        EXPECT_THROW(store->UpdateAccount(20001, f), StoreError) << b.what;
    }
    a = *store->FindAccount(20001);
    EXPECT_EQ(std::tuple(a.week_star, a.month_star, a.vehicle, a.gold), std::tuple(3, 8, 12u, 5000))
        << "a refused change leaves everything";
    marks = {};
    marks.week_star = 1;
    // A valid mark for a missing account is still refused.
    EXPECT_THROW(store->UpdateAccount(29999, marks), StoreError) << "no such account";

    RoomFields room;
    room.name = "r";
    store->AddRoom(7, room);
    // A room without a castle reports king 0.
    EXPECT_EQ(store->FindCastle(7).king, 0u);
    CastleFields f;
    f.king = 20001;
    f.amount = 500;
    // The castle fills in each member's nickname, and since_ms is the time passed in.
    Castle c = store->SetCastle(7, f, kStartMs);
    EXPECT_EQ(std::tuple(c.king, c.king_name, c.queen, c.queen_name, c.amount, c.since_ms),
              std::tuple(20001u, "nick20001", 0u, "", 500u, kStartMs));
    f = {};
    f.amount = 900;  // paying more keeps the time
    // Changing only the amount keeps the time the castle was taken.
    EXPECT_EQ(store->SetCastle(7, f, kStartMs + 1000).since_ms, kStartMs);
    f = {};
    f.queen = 20002;
    // Naming a new queen moves since_ms to this call's time, while king and amount carry over.
    c = store->SetCastle(7, f, kStartMs + 2000);
    EXPECT_EQ(std::tuple(c.king, c.queen, c.queen_name, c.amount, c.since_ms),
              std::tuple(20001u, 20002u, "nick20002", 900u, kStartMs + 2000));

    struct BadCastle {
        const char *what;
        uint32_t room;
        CastleFields fields;
    } const bad_castles[] = {
        {"unknown room", 8, {.king = 20001}},
        {"unknown king", 7, {.king = 29999}},
        {"a guest for queen", 7, {.queen = int64_t{kGuestIdBase}}},
        {"negative amount", 7, {.amount = -1}},
        {"amount beyond 32 bits", 7, {.amount = int64_t{1} << 32}},
    };
    // Every bad castle is refused, at a later time than the last valid change.
    for (const auto &b : bad_castles)
        EXPECT_THROW(store->SetCastle(b.room, b.fields, kStartMs + 3000), StoreError) << b.what;
    // The refused changes leave the castle exactly as the last valid one set it.
    EXPECT_TRUE(store->FindCastle(7).SameAs(c));
    f = {};
    // Setting king to 0 clears the king and its name, and the queen stays.
    f.king = 0;
    c = store->SetCastle(7, f, kStartMs + 4000);
    EXPECT_EQ(std::tuple(c.king, c.king_name, c.queen), std::tuple(0u, "", 20002u));
}

}  // namespace
}  // namespace zv::server
