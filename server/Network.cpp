/*
 * Opens one transport instance per distinct listening endpoint. Each datagram is passed from the
 * transport callback to a RoomCore or to ServerCore::Handle, and whatever comes back is sent out
 * through the same socket. Start plans the endpoints first: chat and hall may share one, and each
 * room gets its own. It then creates the sockets, the room cores and their send hooks. Stop takes
 * this down in an order that lets no callback reach a freed socket. The shared Later block lets
 * the core's worker threads answer deferred login checks later, through an open socket that serves
 * the asking listener.
 */
#include "server/Network.h"

#include <cstdio>
#include <map>

#include "protocol/MessageTypes.h"
#include "transport/Sorvik.h"

namespace zv::server {

// One per transport instance. Its address is the callback context, so it lives behind a unique_ptr
// and must not move while the instance is open.
struct Network::Socket {
    ServerCore *core = nullptr;
    void *instance = nullptr;
    Listener listener;
    Endpoint bound;

    static void Callback(void *instance, int32_t code, void *context, const UDPPacket *packet) {
        // Only request events that carry a packet and a context are handled; every other transport
        // code is ignored.
        if (code != SORVIK_REQUEST || !packet || !context) return;
        auto *self = static_cast<Socket *>(context);
        // The payload length is the total minus the header, clamped to zero for packets shorter
        // than a header.
        const size_t size =
            packet->TotalLength > SORVIK_HEADER_SIZE ? packet->TotalLength - SORVIK_HEADER_SIZE : 0;
        const Endpoint from{packet->PeerAddr, packet->PeerPort};
        // room checks come from the hall's users before they are members; the rest is the room's
        const auto out =
            self->listener.room && packet->MsgType != msg::kRoomCheck
                ? self->listener.room->Handle(packet->MsgType, packet->Payload, size, from, packet->Sequence)
                : self->core->Handle(self->listener, packet->MsgType, packet->Payload, size, from,
                                     packet->Sequence);
        // Each answer is sent with the sequence of the request that produced it.
        for (const auto &d : out) self->Send(d, packet->Sequence);
    }

    void Send(const Outgoing &d, uint32_t request_sequence) const {
        // Empty bodies, and bodies larger than SORVIK_MAX_PAYLOAD, are dropped without a send; the
        // size check precedes the narrowing to uint16_t.
        if (d.body.empty() || d.body.size() > SORVIK_MAX_PAYLOAD) return;
        // Answers carry their own sequence when one is set, otherwise the request's. Unsolicited
        // datagrams carry 0.
        SendTo(instance, d.to.addr, d.to.port, d.type(), d.body.data(), uint16_t(d.body.size()), 0, 0, 0,
               d.answer ? (d.sequence ? d.sequence : request_sequence) : 0, 0);
    }
};

// Answers the core gives later (password checks) go out through a socket serving their listener, as
// long as the sockets are open.
struct Network::Later {
    // Guards sockets against Start, Stop and worker threads sending at the same time.
    std::mutex mutex;
    // Raw pointers into sockets_, filled only after Start has opened every socket and emptied
    // before Stop frees them.
    std::vector<Socket *> sockets;
};

Network::Network(ServerCore &core) : core_(core), later_(std::make_shared<Later>()) {
    // The lambda holds its own shared_ptr to Later, so a late call from a core worker still finds
    // a valid block. Once Stop has emptied the list, such a call sends nothing.
    core_.SetDeferredSend([later = later_](const Listener &listener, std::vector<Outgoing> out) {
        std::lock_guard lock(later->mutex);
        for (Socket *s : later->sockets)
            if (s->listener.services & listener.services) {
                // d.sequence already holds the login request's sequence, so request_sequence is
                // passed the same value.
                for (const auto &d : out) s->Send(d, d.sequence);
                return;
            }
    });
}

Network::~Network() { Stop(); }

void Network::Stop() {
    // another room's server-wide notice must not reach a socket being closed
    for (auto &r : rooms_) r->SetSend(nullptr);
    if (later_) {
        // Clearing under the mutex means a deferred send in progress has finished before any
        // instance is freed.
        std::lock_guard lock(later_->mutex);
        later_->sockets.clear();
    }
    // Each transport instance is released before the Socket objects that serve as its callback
    // context are destroyed.
    for (auto &s : sockets_) FreeUPDMessage(s->instance);
    sockets_.clear();
    opened_.clear();
    rooms_.clear();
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
    // Example: chat and hall both on port 3000 of one address give a single plan with both service
    // bits, still required. Both on port 0 give two separate sockets.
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
    if (config.serve_chat) add({config.address, config.chat_port}, kChatService, true);
    if (config.serve_hall) add({config.address, config.hall_port}, kHallService, true);
    // one port per room: the enter request names no room, the port does
    std::map<Endpoint, uint32_t> room_endpoints;
    for (const auto &room : rooms) {
        const auto addr = ParseIpv4(room.server_addr);
        const Endpoint e{addr.value_or(0), room.server_port};
        // A room is refused when its address does not parse, or when its fixed port is already
        // another room's or the chat or hall endpoint's. Rooms on port 0 never collide.
        if (!addr || (e.port != 0 && (room_endpoints.contains(e) || fixed.contains(e)))) {
            std::fprintf(
                stderr,
                "zvserver: room %u not opened: %s is %s (zvserver room set --id %u --server ADDR:PORT)\n",
                room.id, ToString(e).c_str(),
                addr ? ("taken by room " + std::to_string(room_endpoints[e])).c_str() : "not an address",
                room.id);
            // Port 0 marks the room as not open, so room location answers report address 0.
            core_.SetRoomPort(room.id, 0);
            continue;
        }
        room_endpoints[e] = room.id;
        // Rooms are not required: failing to open one is logged, and the server starts without it.
        plans.push_back({Listener{kRoomService, e, room.id, nullptr}, false});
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
                // Stop closes the sockets already opened by earlier plans before the failure is
                // reported.
                Stop();
                error = why;
                return false;
            }
            std::fprintf(stderr, "zvserver: room %u not opened: %s\n", plan.listener.room_id, why.c_str());
            core_.SetRoomPort(plan.listener.room_id, 0);
            continue;
        }
        // GetPort gives the port actually bound, which differs from the configured one when that
        // was 0.
        s->bound = {want.addr, GetPort(s->instance)};
        const unsigned services = plan.listener.services;
        std::string role;
        if (services & kChatService) role = "chat";
        if (services & kHallService) role += role.empty() ? "hall" : " and hall";
        if (services & kRoomService) {
            rooms_.push_back(std::make_unique<RoomCore>(plan.listener.room_id, core_, core_.clock(),
                                                        core_.random(), config.room_options));
            s->listener.room = rooms_.back().get();
            // The hook holds a raw Socket pointer; Stop clears every room's hook before freeing
            // sockets.
            s->listener.room->SetSend([socket = s.get()](const std::vector<Outgoing> &out) {
                for (const auto &d : out) socket->Send(d, 0);
            });
            // The bound port is published, so location answers name the real port.
            core_.SetRoomPort(plan.listener.room_id, s->bound.port);
            // A room socket never shares its endpoint with chat or hall, so its role replaces any
            // earlier text.
            role = "room " + std::to_string(plan.listener.room_id);
        }
        opened_.push_back({role + " server", s->bound});
        sockets_.push_back(std::move(s));
    }
    // Registration happens only once every plan is processed, so a deferred answer never sees a
    // half-built socket.
    std::lock_guard lock(later_->mutex);
    for (auto &s : sockets_) later_->sockets.push_back(s.get());
    return true;
}

Endpoint Network::chat_endpoint() const {
    // The first chat socket's bound endpoint, or an empty Endpoint when chat is not served.
    for (const auto &s : sockets_)
        if (s->listener.services & kChatService) return s->bound;
    return {};
}

Endpoint Network::hall_endpoint() const {
    for (const auto &s : sockets_)
        if (s->listener.services & kHallService) return s->bound;
    return {};
}

void Network::TickRooms() {
    // Broadcasts from other processes are taken only when rooms exist, and each one goes to every
    // room.
    if (!rooms_.empty())
        for (const auto &event : core_.TakeBroadcasts())
            for (const auto &room : rooms_) room->FromOtherProcess(event.kind, event.body);
    for (const auto &s : sockets_) {
        if (!s->listener.room) continue;
        // a room's trouble ends neither the server nor the other rooms
        try {
            for (const auto &d : s->listener.room->Tick()) s->Send(d, 0);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "zvserver: room %u: timed work failed: %s\n", s->listener.room->room_id(),
                         e.what());
        }
    }
}

RoomCore *Network::RoomById(uint32_t room_id) {
    for (const auto &r : rooms_)
        if (r->room_id() == room_id) return r.get();
    return nullptr;
}

// Datagrams go out through the first chat socket; without one they are dropped.
void Network::Send(const std::vector<Outgoing> &datagrams) {
    for (const auto &s : sockets_) {
        if (!(s->listener.services & kChatService)) continue;
        for (const auto &d : datagrams) s->Send(d, 0);
        return;
    }
}

}  // namespace zv::server
