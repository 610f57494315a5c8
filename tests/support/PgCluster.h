// A throw-away PostgreSQL cluster in a temporary folder, reached through a socket in that folder:
// started on first use, stopped and removed with the object. Run as root, the cluster belongs to
// "nobody" (the server refuses to run as root). Needs Debian's postgresql package; without it
// available() is false and why() says so.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace zv::testing {

class PgCluster {
public:
    explicit PgCluster(bool durable = false) {
        bin_ = BinDir();
        if (bin_.empty()) {
            why_ = "PostgreSQL's server programs are not installed (scripts/setup.sh installs them)";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "zvpg-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        as_ = geteuid() == 0 ? "runuser -u nobody -- " : "";
        if (geteuid() == 0 && std::system(("chown nobody '" + dir_ + "'").c_str()) != 0) {
            why_ = "cannot hand the folder to nobody";
            return;
        }
        const std::string data = dir_ + "/data";
        if (!Run(bin_ + "/initdb -D '" + data + "' -U zv -A trust -E UTF8 --locale=C.UTF-8")) {
            why_ = "initdb failed (see " + dir_ + "/initdb.log)";
            return;
        }
        // tests need no durability; the benchmark keeps PostgreSQL's defaults
        std::string options = "-k '" + dir_ + "' -p 5432 -c listen_addresses='' -c max_connections=200";
        if (!durable) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        if (!Run(bin_ + "/pg_ctl -D '" + data + "' -o \"" + options + "\" -l '" + dir_ +
                 "/server.log' -w start")) {
            why_ = "the server did not start (see " + dir_ + "/server.log)";
            return;
        }
        started_ = true;
    }
    ~PgCluster() {
        if (started_) Run(bin_ + "/pg_ctl -D '" + dir_ + "/data' -m immediate -w stop");
        if (!dir_.empty() && !getenv("ZV_KEEP_PG")) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool available() const { return started_; }
    const std::string &why() const { return why_; }
    // The cluster's own database; schema: the search path of the connection (empty: public).
    std::string Address(const std::string &schema = {}) const {
        std::string a = "postgresql:///postgres?host=" + dir_ + "&port=5432&user=zv";
        if (!schema.empty()) a += "&options=-csearch_path%3D" + schema;
        return a;
    }
    // A fresh schema's address, each call another.
    std::string FreshSchemaAddress() {
        static std::atomic<int> next{0};
        const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(next++);
        return SchemaAddress(name);
    }
    // The schema of that name (made when missing), the same each call.
    std::string SchemaAddress(const std::string &name) {
        Run("psql -q -v ON_ERROR_STOP=1 '" + Address() + "' -c 'CREATE SCHEMA IF NOT EXISTS " + name + "'");
        return Address(name);
    }

    // One cluster for the whole test program.
    static PgCluster &Shared() {
        static PgCluster cluster;
        return cluster;
    }

private:
    static std::string BinDir() {
        std::string out;
        if (FILE *p = popen("pg_config --bindir 2>/dev/null", "r")) {
            char buf[512];
            if (fgets(buf, sizeof buf, p)) out = buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (!out.empty() && std::filesystem::exists(out + "/initdb")) return out;
        // pg_config comes with the client library's headers; the server's programs may be there alone
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin/initdb")) return (e.path() / "bin").string();
        return {};
    }
    bool Run(const std::string &command) const {
        const std::string line = as_ + command + " >>'" + dir_ + "/initdb.log' 2>&1";
        return std::system(line.c_str()) == 0;
    }

    std::string bin_, dir_, as_, why_;
    bool started_ = false;
};

}  // namespace zv::testing
