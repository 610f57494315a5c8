// The brand's web server for the reference deployment: version file, signed updater, server list,
// gift list, registration and the plain pages the client opens, all on one address. Every base of the
// published server list points back here, so a client that loaded the list talks only to this server.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/Store.h"

#include "platform/Timers.h"
#include "protocol/ServerList.h"
#include "protocol/UpdateSignature.h"
#include "server/Passwords.h"

namespace zv::server {

struct WebConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 8080;    // 0: any free port
    std::string public_url;  // base of the published addresses; default http://<address>:<port>
    std::string data_dir;    // holds the updater ("Update") and the signing key
    std::string database;    // registrations are written here through a connection of their own
    int hash_iterations = kDefaultHashIterations;
    int64_t published_version = 0;
    std::string updater_key_file;     // default <data_dir>/updater-signing.pem
    std::string deployment_key_file;  // copied as the key of a new data folder when it exists
    std::vector<TServerLine> lines;   // the chat and hall servers named by Server.xml
    std::vector<Room> rooms;          // the hall pages list them by district
    std::function<size_t(uint32_t room_id)> members_online;  // the room cards' counts (none: 0)
    std::string web_dir;                // the pages' pictures; default: the folder "web" beside the program
    const Clock *clock = nullptr;       // registration results expire by it (default: steady time)
    const Clock *wall_clock = nullptr;  // lock-outs after wrong passwords run by it (default: system time)
    int64_t result_lifetime_ms = 5 * 60 * 1000;
    // what one client may take: every connection is cut at the deadline however it trickles
    int64_t request_deadline_ms = 20000;
    int64_t idle_timeout_ms = 5000;
    size_t max_header_bytes = 32 * 1024;  // request line and headers together
    size_t max_body_bytes = 16 * 1024;
    size_t max_connections = 2000;
    size_t max_connections_per_address = 100;
    double registration_burst = 5, registrations_per_minute = 2;       // per address
    double password_check_burst = 10, password_checks_per_minute = 6;  // per address, picture uploads
};

class WebServer {
public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Loads or makes the signing key, signs the updater, binds and starts serving on a thread of its
    // own. False with a reason when it cannot.
    bool Start(const WebConfig &config, std::string &error);
    void Stop();

    uint16_t port() const;
    const std::string &base_url() const;
    TUpdaterPublicKey updater_public_key() const;
    const std::string &updater_key_file() const;

    struct Impl;

private:
    static MHD_Result Answer(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *upload_data, size_t *upload_data_size,
                             void **con_cls);
    static void Completed(void *cls, MHD_Connection *connection, void **con_cls,
                          MHD_RequestTerminationCode code);
    static void Opened(void *cls, MHD_Connection *connection, void **socket_context,
                       MHD_ConnectionNotificationCode code);
    std::unique_ptr<Impl> impl_;
};

// The escaped text for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace zv::server
