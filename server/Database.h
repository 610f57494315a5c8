// The two databases the store runs on: SQLite in a file (one host, nothing to set up) and PostgreSQL
// (several hosts sharing one community). Statements are written once with numbered placeholders
// (?1, ?2, ...) in the SQL both understand; the PostgreSQL side renumbers them. Not thread-safe: one
// owner per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::server {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class DbKind : uint8_t { Sqlite, Postgres };

class DbStatement {
public:
    virtual ~DbStatement() = default;
    virtual void BindInt(int i, int64_t v) = 0;
    virtual void BindText(int i, const std::string &v) = 0;
    virtual void BindBlob(int i, const std::string &v) = 0;
    virtual void BindNull(int i) = 0;
    // true while there is a row; throws StoreError (a broken constraint: "already in use")
    virtual bool Step() = 0;
    virtual int64_t Int(int col) const = 0;  // booleans read as 0/1
    virtual std::string Text(int col) const = 0;
    virtual std::string Blob(int col) const = 0;
};

class Database {
public:
    virtual ~Database() = default;
    virtual DbKind kind() const = 0;
    virtual std::unique_ptr<DbStatement> Prepare(const std::string &sql) = 0;
    // rows the last INSERT/UPDATE/DELETE touched
    virtual int64_t Changes() const = 0;
    // Opens a transaction that writes: SQLite takes its write lock at once; PostgreSQL runs it at read
    // committed, so statements that read what they then write lock their rows (see ForUpdate).
    virtual void Begin() = 0;
    // " FOR UPDATE" inside a PostgreSQL transaction, where rows read must be locked against another
    // host's writer; "" elsewhere
    virtual const char *ForUpdate() const = 0;
    // PostgreSQL: starts listening on a notification channel; true once something was notified on it
    // since the last call. SQLite (one host): always true, callers poll.
    virtual void Listen(const std::string &channel) = 0;
    virtual bool Notified(const std::string &channel) = 0;
    virtual void Notify(const std::string &channel) = 0;
};

// "postgresql://..." or "postgres://..." (libpq's connection address), anything else a SQLite file
// path (":memory:" for a private in-memory one). Throws StoreError.
std::unique_ptr<Database> OpenDatabase(const std::string &where);
bool IsPostgresAddress(const std::string &where);
// The address with any password left out, for messages.
std::string PrintableAddress(const std::string &where);

}  // namespace zv::server
