// A local web server for the version check tests: the version file, a signed updater (also one whose
// first transfer stalls halfway), the two lists, and pages that never end. Port 0, its own threads.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/UpdateSignature.h"

namespace zv::test {

class UpdateTestServer {
public:
    // Signs with the deployment's key when the build has one (so the client trusts it as it is), else
    // with `key` or a fresh key.
    explicit UpdateTestServer(std::optional<TUpdaterSigningKey> key = std::nullopt)
        : key_(key               ? *key
               : DeploymentKey() ? *DeploymentKey()
                                 : *TUpdaterSigningKey::Generate()) {
        for (size_t i = 0; i < updater_.size(); ++i) updater_[i] = char((i * 7919u + i / 251u) & 0xFF);
        signature_ = key_.SignHex(updater_);
        Routes();
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !http_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateTestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        http_.stop();
        thread_.join();
    }

    static std::optional<TUpdaterSigningKey> DeploymentKey() {
#ifdef ZV_TEST_DEPLOYMENT_KEY
        const std::string file = ZV_TEST_DEPLOYMENT_KEY;
        if (!file.empty()) return TUpdaterSigningKey::LoadPem(file);
#endif
        return std::nullopt;
    }
    // true when the client's built-in key verifies what this server signs
    bool TrustedAsBuilt() const {
        const auto built_in = BuiltInUpdaterKeys();
        return std::find(built_in.begin(), built_in.end(), key_.PublicKey()) != built_in.end();
    }

    std::string Url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string &updater() const { return updater_; }
    TUpdaterPublicKey public_key() const { return key_.PublicKey(); }

    // what the server publishes and how it signs
    std::atomic<int> published_version{5};
    std::string update_path = "/Update";  // UpdateURL of the version file
    enum class Sig { Good, Bad, Missing };
    std::atomic<Sig> sig{Sig::Good};       // of the updater
    std::atomic<Sig> list_sig{Sig::Good};  // of the version file and the server list
    std::string server_list, gift_list;

    // the requests seen: path and their Range and Cache-Control headers
    struct Seen {
        std::string path, range, cache_control;
    };
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // once there are at least n, or after a wait only a failing test sees the end of
    std::vector<Seen> seen_at_least(size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || seen_.size() >= n; });
        return seen_;
    }

private:
    void Record(const httplib::Request &req) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.path, req.get_header_value("Range"), req.get_header_value("Cache-Control")});
        }
        cv_.notify_all();
    }

    // serves the updater; ranges are cut by the library from the offsets it asks for
    void ServeUpdater(httplib::Response &res, bool stall_halfway) {
        res.set_content_provider(
            updater_.size(), "application/octet-stream",
            [this, stall_halfway](size_t offset, size_t length, httplib::DataSink &sink) {
                if (stall_halfway && offset >= updater_.size() / 2) {
                    std::unique_lock lock(mutex_);
                    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
                    return false;  // the connection drops
                }
                const size_t end = stall_halfway ? updater_.size() / 2 : updater_.size();
                const size_t n = std::min({length, size_t(16384), end - offset});
                return sink.write(updater_.data() + offset, n);
            });
    }

    std::string VersionText() const {
        return "[Version]\r\nVersion=" + std::to_string(published_version.load()) +
               "\r\nUpdateURL=" + Url(update_path) + "\r\nDownLoadURL=" + Url("/download/") + "\r\n";
    }

    void ServeListSignature(const std::string &text, httplib::Response &res) {
        if (list_sig == Sig::Missing) {
            res.status = 404;
            return;
        }
        std::string sig = key_.SignHex(text);
        if (list_sig == Sig::Bad) sig[0] = sig[0] == '0' ? '1' : '0';
        res.set_content(sig + "\n", "text/plain");
    }

    void Routes() {
        http_.Get("/Version\\.xml", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            res.set_content(VersionText(), "text/plain");
        });
        http_.Get("/Version\\.xml\\.sig", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            ServeListSignature(VersionText(), res);
        });
        http_.Get("/Server\\.xml\\.sig", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            ServeListSignature(server_list, res);
        });
        http_.Get("/(stall/)?Update", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            const bool stall = req.path == "/stall/Update" && stall_requests_++ == 0;
            ServeUpdater(res, stall);
        });
        http_.Get("/(stall/)?Update\\.sig", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            if (sig == Sig::Missing) {
                res.status = 404;
                return;
            }
            std::string text = signature_;
            if (sig == Sig::Bad) text[0] = text[0] == '0' ? '1' : '0';
            res.set_content(text + "\n", "text/plain");
        });
        http_.Get("/Server\\.xml", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            res.set_content(server_list, "text/plain");
        });
        http_.Get("/xml/GiftList\\.xml", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            res.set_content(gift_list, "text/xml");
        });
        // ignores byte ranges: always the whole file from its start (the first answer stalls halfway)
        http_.Get("/norange/Update", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            // the library would cut the answer to the asked range itself
            const_cast<httplib::Request &>(req).ranges.clear();
            const bool stall = norange_requests_++ == 0;
            res.set_chunked_content_provider(
                "application/octet-stream", [this, stall](size_t offset, httplib::DataSink &sink) {
                    if (offset >= (stall ? updater_.size() / 2 : updater_.size())) {
                        if (!stall) {
                            sink.done();
                            return true;
                        }
                        std::unique_lock lock(mutex_);
                        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
                        return false;
                    }
                    const size_t n = std::min(size_t(16384), updater_.size() - offset);
                    return sink.write(updater_.data() + offset, n);
                });
        });
        // answers, then never sends a byte of the body
        http_.Get("/silent/Update", [this](const httplib::Request &req, httplib::Response &res) {
            Record(req);
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink &) {
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
                return false;
            });
        });
        // 64 KB chunks for ever
        http_.Get("/endless", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink &sink) {
                static const std::string chunk(65536, 'x');
                return !stopping() && sink.write(chunk.data(), chunk.size());
            });
        });
        // a byte now and then: never silent long enough for a read time-out, never done
        http_.Get("/drip", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink &sink) {
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
                return !stopping_ && sink.write("x", 1);
            });
        });
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    TUpdaterSigningKey key_;
    std::string updater_ = std::string(300 * 1024 + 123, '\0');
    std::string signature_;
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> stall_requests_{0};
    std::atomic<int> norange_requests_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<Seen> seen_;
};

}  // namespace zv::test
