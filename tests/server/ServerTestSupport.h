// Shared pieces of the server tests: a temporary folder, a predictable key source, a demo-like store.
#pragma once

#include <stdlib.h>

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

inline std::unique_ptr<Store> OpenStore(const std::string &path = ":memory:", StoreOptions options = {}) {
    if (!OnPostgres()) return Store::Open(path, options);
    auto &cluster = zv::testing::PgCluster::Shared();
    if (!cluster.available()) throw StoreError("no PostgreSQL for the tests: " + cluster.why());
    if (path == ":memory:") return Store::Open(cluster.FreshSchemaAddress(), options);
    return Store::Open(cluster.SchemaAddress("f" + std::to_string(std::hash<std::string>{}(path))), options);
}

inline std::unique_ptr<Store> MakeStore(const std::string &path = ":memory:") {
    auto store = OpenStore(path, StoreOptions{kTestIterations});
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
