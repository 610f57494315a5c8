// Shared pieces of the server tests: a temporary folder, a predictable key source, a demo-like store.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "protocol/Digest.h"
#include "server/Passwords.h"
#include "server/Store.h"
#include "tests/support/PgCluster.h"

namespace zv::server::testing {

inline constexpr int kTestIterations = 1000;  // the real count is slow on purpose
inline constexpr int64_t kStartMs = 1'700'000'000'000;

inline std::string Md5(const std::string &password) { return MD5Hex(password); }

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvserver-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Keys 0x1000, 0x1001, ...: a test can name the next key, and a wrong one.
class CountingRandom final : public RandomSource {
public:
    uint32_t NonZeroU32() override { return next_++; }
    uint32_t next_ = 0x1000;
};

struct TestAccount {
    uint32_t id;
    const char *password, *safe_password;
    int group;
    int64_t gold, points, safe_gold, safe_points;
    bool banned;
};

// 20001 with a safe box, 20002 without, 20003 banned.
inline const TestAccount kAccounts[] = {
    {20001, "pw-one", "box-one", 3, 5000, 700, 100, 10, false},
    {20002, "pw-two", "", 6, 10, 2, 0, 0, false},
    {20003, "pw-three", "", 6, 0, 0, 0, 0, true},
};

// With ZV_TEST_STORE=postgresql the same tests run on PostgreSQL: a private schema of a throw-away
// cluster stands for each in-memory database, and one schema per file path for a database file.
inline bool OnPostgres() {
    const char *which = getenv("ZV_TEST_STORE");
    return which && std::string(which) == "postgresql";
}

// A database that a test takes away and gives back: while it is down, every statement fails as a
// stopped server or a writer holding the file past the busy time-out makes it fail.
struct StoreSwitch {
    std::atomic<bool> down{false};
    std::atomic<int> failures{0};
    std::atomic<int> transactions{0};  // begun, failed or not
    void Fail() const {
        ++const_cast<StoreSwitch *>(this)->failures;
        throw StoreError("server closed the connection unexpectedly");
    }
};

class FlakyDatabase final : public Database {
public:
    FlakyDatabase(std::unique_ptr<Database> real, const StoreSwitch &sw) : real_(std::move(real)), sw_(sw) {}
    DbKind kind() const override { return real_->kind(); }
    std::unique_ptr<DbStatement> Prepare(const std::string &sql) override {
        if (sw_.down) sw_.Fail();
        return std::make_unique<Statement>(real_->Prepare(sql), sw_);
    }
    int64_t Changes() const override { return real_->Changes(); }
    void Begin() override {
        ++const_cast<StoreSwitch &>(sw_).transactions;
        if (sw_.down) sw_.Fail();
        real_->Begin();
    }
    const char *ForUpdate() const override { return real_->ForUpdate(); }
    void Listen(const std::string &channel) override { real_->Listen(channel); }
    bool Notified(const std::string &channel) override { return real_->Notified(channel); }
    void Notify(const std::string &channel) override { real_->Notify(channel); }

private:
    struct Statement final : DbStatement {
        Statement(std::unique_ptr<DbStatement> s, const StoreSwitch &sw) : real(std::move(s)), sw(sw) {}
        void BindInt(int i, int64_t v) override { real->BindInt(i, v); }
        void BindText(int i, const std::string &v) override { real->BindText(i, v); }
        void BindBlob(int i, const std::string &v) override { real->BindBlob(i, v); }
        void BindNull(int i) override { real->BindNull(i); }
        bool Step() override {
            if (sw.down) sw.Fail();
            return real->Step();
        }
        int64_t Int(int col) const override { return real->Int(col); }
        std::string Text(int col) const override { return real->Text(col); }
        std::string Blob(int col) const override { return real->Blob(col); }
        std::unique_ptr<DbStatement> real;
        const StoreSwitch &sw;
    };
    std::unique_ptr<Database> real_;
    const StoreSwitch &sw_;
};

// sw: where the test takes the database away (none: never)
inline std::unique_ptr<Store> OpenStore(const std::string &path = ":memory:", StoreOptions options = {},
                                        const StoreSwitch *sw = nullptr) {
    std::string where = path;
    if (OnPostgres()) {
        auto &cluster = zv::testing::PgCluster::Shared();
        if (!cluster.available()) throw StoreError("no PostgreSQL for the tests: " + cluster.why());
        where = path == ":memory:"
                    ? cluster.FreshSchemaAddress()
                    : cluster.SchemaAddress("f" + std::to_string(std::hash<std::string>{}(path)));
    }
    if (!sw) return Store::Open(where, options);
    return Store::Open(std::make_unique<FlakyDatabase>(OpenDatabase(where), *sw), options);
}

inline std::unique_ptr<Store> MakeStore(const std::string &path = ":memory:",
                                        const StoreSwitch *sw = nullptr) {
    auto store = OpenStore(path, StoreOptions{kTestIterations}, sw);
    for (const auto &a : kAccounts) {
        AccountFields f;
        f.nickname = "nick" + std::to_string(a.id);
        f.password_md5 = Md5(a.password);
        if (*a.safe_password) f.safe_password_md5 = Md5(a.safe_password);
        f.group = a.group;
        f.gold = a.gold;
        f.points = a.points;
        f.safe_gold = a.safe_gold;
        f.safe_points = a.safe_points;
        f.banned = a.banned;
        store->AddAccount(a.id, f);
    }
    return store;
}

}  // namespace zv::server::testing
