/*
 * Parses the command line and either runs an admin command or, for the verb "serve", runs one host
 * of the community until SIGINT or SIGTERM. Serve checks every option first, then opens the store,
 * seeding the demo community into an empty one. It blocks the stop signals before any thread
 * starts, builds the core, and starts the media relay, the chat, hall and room network, and the
 * web server in that order. A one-second loop then ticks the core and rooms until a stop signal
 * arrives. Exit codes follow one rule throughout: 2 for a bad option, 1 when something could not
 * start, 0 after a clean stop.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#ifndef ZV_DEPLOYMENT_UPDATER_KEY
// Without a build-time definition the web server is given no deployment key file to copy.
#define ZV_DEPLOYMENT_UPDATER_KEY ""
#endif

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Text.h"
#include "server/Cli.h"
#include "server/MediaRelay.h"
#include "server/Network.h"
#include "server/ServerCore.h"
#include "server/Store.h"
#include "server/WebServer.h"

namespace {

using namespace zv::server;

// Milliseconds since the Unix epoch by the system clock; it drives the core, the relay
// announcement and the host id.
class WallClock final : public zv::Clock {
public:
    int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// Gives the fallback when the option is absent. Otherwise it accepts only one to five digits whose
// value is at most 65535. The length check also keeps stoi from overflowing. For example, "08080"
// gives 8080, while "70000" and "-1" print a message and give nullopt.
std::optional<uint16_t> Port(const Command &c, const std::string &name, uint16_t fallback) {
    if (!c.Has(name)) return fallback;
    const std::string text = c.Option(name);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 65535) {
        std::cerr << "zvserver: " << name << " wants a port 0..65535, not '" << text << "'\n";
        return std::nullopt;
    }
    return uint16_t(std::stoi(text));
}

// The server list names the chat and hall servers where clients reach them.
zv::TServerLine PublishedLine(Endpoint chat, Endpoint hall) {
    const auto host = [](Endpoint e) {
        const std::string addr = AddressString(e.addr);
        return addr == "0.0.0.0" ? std::string("127.0.0.1") : addr;
    };
    zv::TServerLine line;
    line.ChatServer = host(chat);
    line.ChatServerPort = std::to_string(chat.port);
    line.HallServerIP = host(hall);
    line.HallServerPort = std::to_string(hall.port);
    return line;
}

// 0 when serving, 2 for a bad option, 1 when it could not start.
int StartWeb(const Command &c, const Network &network, ServerCore &core, bool shared,
             const StoreOptions &store_options, const std::vector<Room> &rooms, WebServer &web) {
    WebConfig config;
    config.address = c.Option("--address", "127.0.0.1");
    const auto port = Port(c, "--web-port", 8080);
    if (!port) return 2;
    config.port = *port;
    config.public_url = c.Option("--web-url");
    if (!config.public_url.empty() && config.public_url.rfind("http://", 0) != 0 &&
        config.public_url.rfind("https://", 0) != 0) {
        std::cerr << "zvserver: --web-url wants an http:// or https:// address\n";
        return 2;
    }
    const std::string version = c.Option("--published-version", "0");
    // Nine digits at most, so the value fits easily when stoll reads it below.
    if (version.empty() || version.size() > 9 ||
        version.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "zvserver: --published-version wants a whole number 0..999999999\n";
        return 2;
    }
    config.published_version = std::stoll(version);
    config.data_dir = c.Option("--data", "zvdata");
    config.database = DatabasePath(c);
    config.hash_iterations = store_options.hash_iterations;
    config.updater_key_file = c.Option("--updater-key");
    config.deployment_key_file = ZV_DEPLOYMENT_UPDATER_KEY;
    config.lines = {PublishedLine(network.chat_endpoint(), network.hall_endpoint())};
    config.rooms = rooms;
    // Rooms served by this process are counted live from the network. const_cast is needed because
    // the network arrives as a const reference. Other hosts' rooms are counted from the store only
    // in shared mode, and a store error counts as 0. The lambda holds network and core by
    // reference, so both must outlive the web server; in Serve the web server is stopped first and
    // destroyed first.
    config.members_online = [&network, &core, shared](uint32_t room_id) -> size_t {
        if (RoomCore *room = const_cast<Network &>(network).RoomById(room_id)) return room->MemberCount();
        if (!shared) return 0;
        // a room of another host: its members as the store counts them
        try {
            return core.WithStore(
                [&](Store &s) { return s.RoomPresenceCount(room_id, core.clock().NowMs()); });
        } catch (const std::exception &) {
            return 0;
        }
    };
    std::string error;
    if (!web.Start(config, error)) {
        std::cerr << "zvserver: " << error << "\n";
        return 1;
    }
    return 0;
}

// Words the rooms replace by "*" in chat: DATA/filter.txt, one per line (GBK or UTF-8), when present.
std::vector<std::string> FilteredWords(const Command &c) {
    std::vector<std::string> words;
    const auto path = std::filesystem::path(c.Option("--data", "zvdata")) / "filter.txt";
    if (auto bytes = zv::ReadWholeFile(path.string())) {
        // The file is taken as UTF-8 when converting it to GBK and back leaves it unchanged;
        // otherwise each word is converted from GBK.
        const bool utf8 = zv::FromGbk(zv::ToGbk(*bytes)) == *bytes;
        for (std::string_view line : zv::SplitLines(*bytes)) {
            const std::string word = zv::Trim(line);
            if (!word.empty()) words.push_back(utf8 ? word : zv::FromGbk(word));
        }
    }
    return words;
}

// 0 when relaying, 2 for a bad option, 1 when it could not start.
int StartRelay(const Command &c, uint32_t address, MediaRelay &relay,
               std::optional<RelaySecret> &secret_out) {
    // A missing or unreadable secret returns 2, so Serve stops. A relay that cannot bind returns
    // 1. secret_out is filled before the relay starts.
    const auto port = Port(c, "--relay-port", 8300);
    if (!port) return 2;
    const std::string secret_file = c.Option(
        "--relay-secret", (std::filesystem::path(c.Option("--data", "zvdata")) / "relay.secret").string());
    std::string error;
    MediaRelayConfig config;
    config.address = address;
    config.port = *port;
    const auto secret = LoadOrCreateRelaySecret(secret_file, error);
    if (!secret) {
        std::cerr << "zvserver: " << error << "\n";
        return 2;  // room keys need the secret too: never serve without it
    }
    config.secret = *secret;
    secret_out = *secret;
    if (!relay.Start(config, error)) {
        std::cerr << "zvserver: " << error << "\n";
        return 1;
    }
    return 0;
}

// The roles named by --roles; nullopt (with a message) for an unknown or empty list.
std::optional<std::set<std::string>> Roles(const Command &c) {
    // Without --roles, all five roles are served. The list is split at commas and trimmed, and
    // repeats collapse in the set. "chat,,hall" fails on its empty name, and an empty value fails
    // because it names nothing.
    static const std::set<std::string> kAll = {"chat", "hall", "web", "rooms", "relay"};
    if (!c.Has("--roles")) return kAll;
    std::set<std::string> roles;
    std::stringstream list(c.Option("--roles"));
    for (std::string name; std::getline(list, name, ',');) {
        const std::string role = zv::Trim(name);
        if (!kAll.contains(role)) {
            std::cerr << "zvserver: --roles wants chat, hall, web, rooms or relay, not '" << role << "'\n";
            return std::nullopt;
        }
        roles.insert(role);
    }
    if (roles.empty()) {
        std::cerr << "zvserver: --roles names nothing to serve\n";
        return std::nullopt;
    }
    return roles;
}

// Returns 2 for a bad option, 1 when the store, network, relay or web server cannot start as
// required, and 0 after a signal stops it.
int Serve(const Command &c) {
    NetworkConfig config;
    const auto roles = Roles(c);
    if (!roles) return 2;
    auto serves = [&](const char *role) { return roles->contains(role); };
    const std::string address = c.Option("--address", "127.0.0.1");
    const auto addr = ParseIpv4(address);
    if (!addr) {
        std::cerr << "zvserver: --address wants a dotted IPv4 address, not '" << address << "'\n";
        return 2;
    }
    config.address = *addr;
    const auto chat = Port(c, "--chat-port", 8190), hall = Port(c, "--hall-port", 3000);
    if (!chat || !hall) return 2;
    config.chat_port = *chat;
    config.hall_port = *hall;
    StoreOptions store_options;
    if (c.Has("--hash-iterations")) {
        const std::string text = c.Option("--hash-iterations");
        // At most eight digits, so stoi cannot overflow; zero is rejected.
        if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(text) < 1) {
            std::cerr << "zvserver: --hash-iterations wants a whole number 1..99999999\n";
            return 2;
        }
        store_options.hash_iterations = std::stoi(text);
    }

    std::unique_ptr<Store> store;
    try {
        std::filesystem::create_directories(c.Option("--data", "zvdata"));
        store = Store::Open(DatabasePath(c), store_options);
        if (store->IsEmpty()) {
            try {
                SeedDemo(*store);
                std::cerr << "zvserver: created the demo community in " << PrintableAddress(DatabasePath(c))
                          << "\n";
            } catch (const StoreError &) {
                // Seeding can fail because another host seeded the same database first. The error
                // is rethrown only when the store is still empty.
                if (store->IsEmpty()) throw;  // else another host starting beside this one made it
            }
        }
    } catch (const std::exception &e) {
        std::cerr << "zvserver: " << e.what() << "\n";
        return 1;
    }

    // Signals are taken by sigtimedwait below, so block them before the transport starts its threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit this mask, so none of them is interrupted by these signals and only
    // sigtimedwait in the main loop receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (c.Has("--stop-on-eof")) {
        // Reads standard input until end or error, then sends SIGTERM to this process, so the main
        // loop stops as it does for a real signal.
        std::thread([] {
            char buf[256];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }

    WallClock clock;
    CryptoRandom random;
    CoreOptions core_options;
    if (c.Has("--line")) core_options.line_text = c.Option("--line");
    // other processes serve the rest of the community: what they need from this one goes through the store
    core_options.shared = c.Has("--roles") || IsPostgresAddress(DatabasePath(c));
    core_options.serves_chat = serves("chat");
    // Address, process id and start time together give each run of each host a distinct id.
    core_options.host_id = address + " " + std::to_string(::getpid()) + " " + std::to_string(clock.NowMs());
    config.serve_chat = serves("chat");
    config.serve_hall = serves("hall");
    core_options.hash_workers = 2;  // password checks beside the core: everything else is answered meanwhile
    ServerCore core(*store, clock, random, core_options);
    // the relay first: the rooms hand out its address and keys made with its secret
    MediaRelay relay;
    std::optional<RelaySecret> relay_secret;
    // like the web server, the relay is optional on its default port
    const int relay_status = serves("relay") ? StartRelay(c, config.address, relay, relay_secret) : 1;
    if (relay_status == 2 || (relay_status == 1 && serves("relay") && c.Has("--relay-port")))
        return relay_status;
    if (relay_status == 1 && serves("relay"))
        std::cerr << "zvserver: going on without the media relay (--relay-port chooses another port)\n";
    if (relay_status == 0) {
        config.room_options.relay = relay.bound();
        if (core_options.shared) {
            try {
                // Announcing the relay in the store lets room hosts in other processes find it
                // through LatestRelayHost.
                core.WithStore([&](Store &s) {
                    s.AddRelayHost(AddressString(relay.bound().addr), relay.bound().port, clock.NowMs());
                });
            } catch (const std::exception &e) {
                std::cerr << "zvserver: the relay could not announce itself: " << e.what() << "\n";
            }
        }
    } else if (serves("rooms") && core_options.shared) {
        // the relay of another host: its address from the store, its secret from the copied file
        const std::string secret_file =
            c.Option("--relay-secret",
                     (std::filesystem::path(c.Option("--data", "zvdata")) / "relay.secret").string());
        std::string error;
        // Loaded only when the file exists, so no fresh secret is created that could not match the
        // relay host's. The rooms get a relay only when a secret was loaded and a relay with a
        // parseable address has announced itself.
        if (std::filesystem::exists(secret_file)) relay_secret = LoadOrCreateRelaySecret(secret_file, error);
        const auto other = core.WithStore([](Store &s) { return s.LatestRelayHost(); });
        if (!relay_secret || !other || !ParseIpv4(other->addr)) {
            std::cerr << "zvserver: the rooms go on without a media relay: "
                      << (!other ? "no relay has announced itself in the database"
                                 : "no relay secret in " + secret_file + " (copy the relay host's)")
                      << "\n";
            relay_secret.reset();
        } else {
            config.room_options.relay = {*ParseIpv4(other->addr), other->port};
        }
    }
    config.room_options.relay_secret = relay_secret;
    config.room_options.filtered_words = FilteredWords(c);
    if (c.Has("--acclaim-coins")) {
        const std::string text = c.Option("--acclaim-coins");
        // Nine digits at most, so stoll cannot overflow.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << "zvserver: --acclaim-coins wants a whole number of coins\n";
            return 2;
        }
        config.room_options.acclaim_coins = std::stoll(text);
    }
    Network network(core);
    std::string error;
    std::vector<Room> served_rooms;
    std::vector<uint32_t> served_ids;
    const auto all_rooms = store->Rooms();
    // A single process serves every room. With --roles, a host serves only the rooms whose server
    // address equals its own --address.
    if (serves("rooms"))
        for (const auto &room : all_rooms)
            // one process for everything serves every room; a room host only those at its address
            if (!c.Has("--roles") || room.server_addr == address) {
                served_rooms.push_back(room);
                served_ids.push_back(room.id);
            }
    // Presence rows left from this host's previous run would count members who are no longer
    // there.
    if (core_options.shared && !served_ids.empty())  // left over from this host's last run
        core.WithStore([&](Store &s) { s.ClearRoomPresence(served_ids); });
    // The network starts only when it has chat, hall or rooms to serve; a web-only or relay-only
    // host skips it.
    if ((config.serve_chat || config.serve_hall || !served_rooms.empty()) &&
        !network.Start(config, served_rooms, error)) {
        std::cerr << "zvserver: " << error << "\n";
        relay.Stop();
        return 1;
    }
    WebServer web;
    // on the default port the web server is optional: a second instance still serves chat and rooms
    const int web_status =
        serves("web") ? StartWeb(c, network, core, core_options.shared, store_options, all_rooms, web) : 1;
    if (web_status == 2 || (web_status == 1 && serves("web") && c.Has("--web-port"))) {
        network.Stop();
        relay.Stop();
        return web_status;
    }
    if (web_status == 1 && serves("web"))
        std::cerr << "zvserver: going on without the web server (--web-port chooses another port)\n";
    std::cerr << "zvserver: serving " << PrintableAddress(DatabasePath(c)) << "\n";
    for (const auto &s : network.sockets())
        std::cout << s.role << " listening on " << ToString(s.bound) << "\n";
    if (relay_status == 0)
        std::cout << "media relay listening on " << ToString({relay.bound().addr, relay.bound().port})
                  << "\n";
    if (web_status == 0) {
        std::cout << "web server listening on " << web.base_url() << "\n";
        std::cout << "updater public key " << zv::UpdaterKeyHex(web.updater_public_key()) << " ("
                  << web.updater_key_file() << ")\n";
    }
    std::cout.flush();

    // sigtimedwait returns the signal or times out after about one second. Every pass that does
    // not stop sends the core's tick output through the network and then ticks the rooms.
    for (;;) {
        timespec one_second{1, 0};
        siginfo_t info{};
        const int sig = sigtimedwait(&stop_signals, &info, &one_second);
        if (sig == SIGINT || sig == SIGTERM) {
            std::cerr << "zvserver: stopping (signal " << sig << ")\n";
            break;
        }
        network.Send(core.Tick());
        network.TickRooms();
    }
    // The web server stops before the network because its room counts read the network's rooms.
    relay.Stop();
    web.Stop();
    network.Stop();
    if (core_options.shared && !served_ids.empty()) {
        // the other hosts stop sending members here, and these members may enter rooms elsewhere
        try {
            // Port 0 marks each room as no longer served here, and clearing presence frees its
            // members to enter rooms on other hosts. A store failure here is only reported.
            for (uint32_t id : served_ids) core.SetRoomPort(id, 0);
            core.WithStore([&](Store &s) { s.ClearRoomPresence(served_ids); });
        } catch (const std::exception &e) {
            std::cerr << "zvserver: the rooms' closing was not stored: " << e.what() << "\n";
        }
    }
    return 0;
}

}  // namespace

// A string alternative from ParseCommand is an error message and exits with 2. Every verb other
// than "serve" goes to RunAdminCommand, whose result becomes the exit code.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = zv::server::ParseCommand(args);
    if (auto *why = std::get_if<std::string>(&parsed)) {
        std::cerr << "zvserver: " << *why << "\n";
        return 2;
    }
    const auto &command = std::get<zv::server::Command>(parsed);
    if (command.verb == "serve") return Serve(command);
    return zv::server::RunAdminCommand(command, std::cout, std::cerr);
}
