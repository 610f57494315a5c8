// The servers' sockets: one transport instance per distinct endpoint (chat, hall, each room server),
// each delivering its requests to the core and sending back what the core returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/ServerCore.h"
#include "server/Store.h"
#include "server/room/RoomCore.h"

namespace zv::server {

struct NetworkConfig {
    uint32_t address = 0;  // network order; chat and hall listen here
    uint16_t chat_port = 8190;
    uint16_t hall_port = 3000;
    bool serve_chat = true, serve_hall = true;  // rooms alone: neither
    RoomOptions room_options;                   // what every room is started with
};

struct OpenSocket {
    std::string role;  // "chat server", "hall server", "chat and hall server", "room 1001 server"
    Endpoint bound;
};

class Network {
public:
    explicit Network(ServerCore &core);
    ~Network();
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;

    // Opens the chat and hall sockets (failure: false with a reason) and a socket with its room core for
    // each room (one whose endpoint cannot be opened, or is another room's, is logged and not opened).
    bool Start(const NetworkConfig &config, const std::vector<Room> &rooms, std::string &error);
    const std::vector<OpenSocket> &sockets() const { return opened_; }
    Endpoint chat_endpoint() const;
    Endpoint hall_endpoint() const;
    // Unsolicited datagrams (notices) go out through the chat socket.
    void Send(const std::vector<Outgoing> &datagrams);
    // Runs every room's timed work and sends what it gives through the room's own socket.
    void TickRooms();
    RoomCore *RoomById(uint32_t room_id);
    void Stop();

    struct Socket;

private:
    ServerCore &core_;
    std::vector<std::unique_ptr<RoomCore>> rooms_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    std::vector<OpenSocket> opened_;
    struct Later;
    std::shared_ptr<Later> later_;
};

}  // namespace zv::server
