#include "server/Database.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

namespace zv::server {
namespace {

const char *const kInUse = "that number or name is already in use";

// ---- SQLite

class SqliteStatement final : public DbStatement {
public:
    SqliteStatement(sqlite3 *db, const std::string &sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void BindInt(int i, int64_t v) override { Check(sqlite3_bind_int64(stmt_, i, v)); }
    void BindText(int i, const std::string &v) override {
        Check(sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
    }
    void BindBlob(int i, const std::string &v) override {
        Check(sqlite3_bind_blob(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
    }
    void BindNull(int i) override { Check(sqlite3_bind_null(stmt_, i)); }
    bool Step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        if ((rc & 0xff) == SQLITE_CONSTRAINT) throw StoreError(kInUse);
        throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
    }
    int64_t Int(int col) const override { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) const override {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::string Blob(int col) const override {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
    }
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

class SqliteDatabase final : public Database {
public:
    explicit SqliteDatabase(const std::string &path) {
        const int rc =
            sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("cannot open " + path + ": " + why);
        }
        sqlite3_busy_timeout(db_, 5000);
        if (path != ":memory:") Run("PRAGMA journal_mode=WAL");  // the admin command writes while serving
    }
    ~SqliteDatabase() override { sqlite3_close(db_); }

    DbKind kind() const override { return DbKind::Sqlite; }
    std::unique_ptr<DbStatement> Prepare(const std::string &sql) override {
        return std::make_unique<SqliteStatement>(db_, sql);
    }
    int64_t Changes() const override { return sqlite3_changes(db_); }
    void Begin() override { Run("BEGIN IMMEDIATE"); }  // a concurrent writer waits up front
    const char *ForUpdate() const override { return ""; }
    void Listen(const std::string &) override {}
    bool Notified(const std::string &) override { return true; }
    void Notify(const std::string &) override {}

private:
    void Run(const char *sql) {
        SqliteStatement s(db_, sql);
        while (s.Step()) {
        }
    }
    sqlite3 *db_ = nullptr;
};

// ---- PostgreSQL

constexpr Oid kInt8Oid = 20, kTextOid = 25, kByteaOid = 17;

// ?N becomes $N outside quoted text.
std::string Renumber(const std::string &sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'') quoted = !quoted;
        if (!quoted && c == '?' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
            out += '$';
        else
            out += c;
    }
    return out;
}

class PgDatabase;

class PgStatement final : public DbStatement {
public:
    PgStatement(PgDatabase &db, std::string sql) : db_(db), sql_(Renumber(sql)) {}
    ~PgStatement() override { PQclear(result_); }

    void BindInt(int i, int64_t v) override { Set(i, std::to_string(v), kInt8Oid, 0); }
    void BindText(int i, const std::string &v) override { Set(i, v, kTextOid, 0); }
    void BindBlob(int i, const std::string &v) override { Set(i, v, kByteaOid, 1); }
    void BindNull(int i) override {
        Set(i, {}, 0, 0);
        nulls_[size_t(i - 1)] = true;
    }
    bool Step() override;
    int64_t Int(int col) const override {
        if (PQgetisnull(result_, row_, col)) return 0;
        const char *v = PQgetvalue(result_, row_, col);
        if (v[0] == 't') return 1;
        if (v[0] == 'f') return 0;
        return std::strtoll(v, nullptr, 10);
    }
    std::string Text(int col) const override {
        return std::string(PQgetvalue(result_, row_, col), size_t(PQgetlength(result_, row_, col)));
    }
    std::string Blob(int col) const override {
        if (PQgetisnull(result_, row_, col)) return {};
        size_t length = 0;
        unsigned char *bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char *>(PQgetvalue(result_, row_, col)), &length);
        if (!bytes) throw StoreError("database: out of memory");
        std::string out(reinterpret_cast<const char *>(bytes), length);
        PQfreemem(bytes);
        return out;
    }

private:
    void Set(int i, std::string v, Oid type, int format) {
        const auto at = size_t(i - 1);
        if (values_.size() <= at) {
            values_.resize(at + 1);
            types_.resize(at + 1, 0);
            formats_.resize(at + 1, 0);
            nulls_.resize(at + 1, false);
        }
        values_[at] = std::move(v);
        types_[at] = type;
        formats_[at] = format;
        nulls_[at] = false;
    }

    PgDatabase &db_;
    std::string sql_;
    std::vector<std::string> values_;
    std::vector<Oid> types_;
    std::vector<int> formats_;
    std::vector<bool> nulls_;
    PGresult *result_ = nullptr;
    int row_ = -1;
};

class PgDatabase final : public Database {
public:
    explicit PgDatabase(const std::string &address) {
        conn_ = PQconnectdb(address.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            PQfinish(conn_);
            throw StoreError("cannot open " + PrintableAddress(address) + ": " + why);
        }
        // "already exists, skipping" and the like are not for the server's log
        PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    }
    ~PgDatabase() override { PQfinish(conn_); }

    DbKind kind() const override { return DbKind::Postgres; }
    std::unique_ptr<DbStatement> Prepare(const std::string &sql) override {
        return std::make_unique<PgStatement>(*this, sql);
    }
    int64_t Changes() const override { return changes_; }
    void Begin() override { Run("BEGIN"); }
    // outside a transaction a row lock would end with its statement and only cost a write
    const char *ForUpdate() const override { return in_transaction_ ? " FOR UPDATE" : ""; }
    void Listen(const std::string &channel) override {
        CheckChannel(channel);
        Run("LISTEN " + channel);
        listening_.insert(channel);
    }
    bool Notified(const std::string &channel) override {
        if (!listening_.contains(channel)) return true;
        PQconsumeInput(conn_);
        while (PGnotify *n = PQnotifies(conn_)) {
            notified_.insert(n->relname);
            PQfreemem(n);
        }
        return notified_.erase(channel) > 0;
    }
    void Notify(const std::string &channel) override {
        CheckChannel(channel);
        Run("NOTIFY " + channel);  // inside a transaction: delivered when it commits
    }

    PGresult *Execute(const std::string &sql, const std::vector<std::string> &values,
                      const std::vector<Oid> &types, const std::vector<int> &formats,
                      const std::vector<bool> &nulls) {
        const bool ends = sql == "COMMIT" || sql == "ROLLBACK";
        if (PQstatus(conn_) != CONNECTION_OK) {
            // a transaction cut off is gone on the server: its remaining statements must fail, not run
            // alone on a new connection; between transactions reconnecting loses nothing
            if (in_transaction_) {
                if (ends) in_transaction_ = false;
                throw StoreError("database: the connection was lost");
            }
            PQreset(conn_);
            if (PQstatus(conn_) != CONNECTION_OK) throw StoreError("database: the connection was lost");
            for (const auto &channel : listening_) Run("LISTEN " + channel);
        }
        if (ends) in_transaction_ = false;
        std::vector<const char *> pointers(values.size());
        std::vector<int> lengths(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            pointers[i] = nulls[i] ? nullptr : values[i].c_str();
            lengths[i] = int(values[i].size());
        }
        PGresult *r = PQexecParams(conn_, sql.c_str(), int(values.size()), types.data(), pointers.data(),
                                   lengths.data(), formats.data(), 0);
        const auto status = PQresultStatus(r);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            if (sql == "BEGIN") in_transaction_ = true;
            const char *tuples = PQcmdTuples(r);
            changes_ = *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
            return r;
        }
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        std::string why = PQresultErrorMessage(r);
        PQclear(r);
        if (state && state[0] == '2' && state[1] == '3') throw StoreError(kInUse);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw StoreError("database: " + why);
    }

private:
    void Run(const std::string &sql) { PQclear(Execute(sql, {}, {}, {}, {})); }
    static void CheckChannel(const std::string &channel) {
        for (char c : channel)
            if (!std::islower(static_cast<unsigned char>(c)) && c != '_')
                throw StoreError("database: bad channel name");
    }
    PGconn *conn_ = nullptr;
    int64_t changes_ = 0;
    bool in_transaction_ = false;
    std::set<std::string> listening_, notified_;
};

bool PgStatement::Step() {
    if (!result_) {
        result_ = db_.Execute(sql_, values_, types_, formats_, nulls_);
        row_ = -1;
    }
    if (PQresultStatus(result_) != PGRES_TUPLES_OK) return false;
    return ++row_ < PQntuples(result_);
}

}  // namespace

bool IsPostgresAddress(const std::string &where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string PrintableAddress(const std::string &where) {
    if (!IsPostgresAddress(where)) return where;
    // postgresql://user:secret@host/... and ...?password=secret
    std::string out = where;
    const size_t scheme = out.find("://") + 3;
    const size_t at = out.find('@', scheme), slash = out.find('/', scheme);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const size_t colon = out.find(':', scheme);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
        const size_t end = out.find('&', p);
        out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    }
    return out;
}

std::unique_ptr<Database> OpenDatabase(const std::string &where) {
    if (IsPostgresAddress(where)) return std::make_unique<PgDatabase>(where);
    return std::make_unique<SqliteDatabase>(where);
}

}  // namespace zv::server
