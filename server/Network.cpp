#include "server/Network.h"

#include <cstdio>
#include <map>

#include "transport/Sorvik.h"

namespace zv::server {

struct Network::Socket {
    ServerCore *core = nullptr;
    void *instance = nullptr;
    Listener listener;
    Endpoint bound;

    static void Callback(void *instance, int32_t code, void *context, const UDPPacket *packet) {
        if (code != SORVIK_REQUEST || !packet || !context) return;
        auto *self = static_cast<Socket *>(context);
        const size_t size =
            packet->TotalLength > SORVIK_HEADER_SIZE ? packet->TotalLength - SORVIK_HEADER_SIZE : 0;
        const auto out = self->core->Handle(self->listener, packet->MsgType, packet->Payload, size,
                                            {packet->PeerAddr, packet->PeerPort});
        for (const auto &d : out) self->Send(d, packet->Sequence);
    }

    void Send(const Outgoing &d, uint32_t request_sequence) const {
        if (d.body.empty() || d.body.size() > SORVIK_MAX_PAYLOAD) return;
        SendTo(instance, d.to.addr, d.to.port, d.type(), d.body.data(), uint16_t(d.body.size()), 0, 0, 0,
               d.answer ? request_sequence : 0, 0);
    }
};

Network::Network(ServerCore &core) : core_(core) {}

Network::~Network() { Stop(); }

void Network::Stop() {
    for (auto &s : sockets_) FreeUPDMessage(s->instance);
    sockets_.clear();
    opened_.clear();
}

bool Network::Start(const NetworkConfig &config, const std::vector<Room> &rooms, std::string &error) {
    // Endpoints with a fixed port are shared by every service configured there; port 0 always gets
    // a socket of its own.
    struct Plan {
        Listener listener;
        bool required;
    };
    std::vector<Plan> plans;
    std::map<Endpoint, size_t> fixed;
    auto add = [&](Endpoint e, unsigned service, bool required) {
        if (e.port != 0) {
            if (auto it = fixed.find(e); it != fixed.end()) {
                plans[it->second].listener.services |= service;
                plans[it->second].required |= required;
                return;
            }
            fixed[e] = plans.size();
        }
        plans.push_back({Listener{service, e}, required});
    };
    add({config.address, config.chat_port}, kChatService, true);
    add({config.address, config.hall_port}, kHallService, true);
    std::map<Endpoint, bool> room_endpoints;
    for (const auto &room : rooms) {
        const auto addr = ParseIpv4(room.server_addr);
        if (addr && !room_endpoints[{*addr, room.server_port}]) {
            room_endpoints[{*addr, room.server_port}] = true;
            add({*addr, room.server_port}, kRoomService, false);
        }
    }

    for (const auto &plan : plans) {
        auto s = std::make_unique<Socket>();
        s->core = &core_;
        s->listener = plan.listener;
        s->instance = CreateUPDMessage();
        const Endpoint want = plan.listener.configured;
        if (!s->instance ||
            InitializeIP(s->instance, &Socket::Callback, s.get(), want.addr, want.port) != 1) {
            FreeUPDMessage(s->instance);
            const std::string why = "cannot listen on " + ToString(want);
            if (plan.required) {
                Stop();
                error = why;
                return false;
            }
            std::fprintf(stderr, "zvserver: room server skipped: %s\n", why.c_str());
            continue;
        }
        s->bound = {want.addr, GetPort(s->instance)};
        const unsigned services = plan.listener.services;
        if (services & kRoomService) core_.SetBoundPort(want, s->bound.port);
        std::string role;
        if (services & kChatService) role = "chat";
        if (services & kHallService) role += role.empty() ? "hall" : " and hall";
        if (services & kRoomService) role += role.empty() ? "room" : " and room";
        opened_.push_back({role + " server", s->bound});
        sockets_.push_back(std::move(s));
    }
    return true;
}

Endpoint Network::chat_endpoint() const {
    for (const auto &s : sockets_)
        if (s->listener.services & kChatService) return s->bound;
    return {};
}

Endpoint Network::hall_endpoint() const {
    for (const auto &s : sockets_)
        if (s->listener.services & kHallService) return s->bound;
    return {};
}

void Network::Send(const std::vector<Outgoing> &datagrams) {
    for (const auto &s : sockets_) {
        if (!(s->listener.services & kChatService)) continue;
        for (const auto &d : datagrams) s->Send(d, 0);
        return;
    }
}

}  // namespace zv::server
