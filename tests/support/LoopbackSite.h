// A web server on one loopback address, for tests of web panes: it serves the pages it is given and
// records the target (path and query) of every request it gets.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class LoopbackSite {
public:
    explicit LoopbackSite(const char *addr) {
        port_ = http_.bind_to_any_port(addr);
        base_ = std::string("http://") + addr + ":" + std::to_string(port_);
        http_.set_logger([this](const httplib::Request &req, const httplib::Response &) {
            std::lock_guard lock(mutex_);
            seen_.push_back(req.target);
        });
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackSite() {
        http_.stop();
        thread_.join();
    }
    void Page(const std::string &path, const std::string &html) {
        http_.Get(path, [html](const httplib::Request &, httplib::Response &res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Whether a request asked for the path, whatever its query.
    bool Saw(const std::string &path) {
        std::lock_guard lock(mutex_);
        return std::any_of(seen_.begin(), seen_.end(), [&](const std::string &target) {
            return target.substr(0, target.find('?')) == path;
        });
    }
    const std::string &base() const { return base_; }
    int port() const { return port_; }

private:
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::string base_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace zv::test
