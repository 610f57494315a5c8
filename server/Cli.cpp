#include "server/Cli.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>

#include "platform/Gbk.h"
#include "platform/Text.h"
#include "protocol/Digest.h"
#include "protocol/room/RoomRights.h"
#include "server/SettingsFile.h"
#include "server/Store.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

int64_t NowMs();

const std::set<std::string> kAccountOptions = {
    "--id",     "--account",       "--password",   "--nick",        "--group",     "--face",   "--gold",
    "--points", "--safe-password", "--safe-gold",  "--safe-points", "--max-rooms", "--flag-a", "--flag-b",
    "--banned", "--week-star",     "--month-star", "--vehicle",     "--trial-days"};
// The room's settings kept beside the rooms table (room record, welcome texts, rights table).
struct RoomSwitch {
    const char *option;
    unsigned bit;
};
const RoomSwitch kRoomSwitches[] = {
    {"--no-public-chat", room::kOptNoPublicChat},
    {"--no-private-chat", room::kOptNoPrivateChat},
    {"--no-acclaim", room::kOptNoAcclaim},
    {"--manual-mic-order", room::kOptManualMicOrder},
    {"--locked", room::kOptRoomLocked},
    {"--no-speaker", room::kOptNoSpeaker},
    {"--vip", room::kOptVipRoom},
    {"--no-dice", room::kOptNoDice},
    {"--unfiltered", room::kOptChatNotFiltered},
    {"--gifts-hide-speaker", room::kOptGiftsHideSpeaker},
};
const char *const kRoomSettingOptions[] = {
    "--owner",        "--max-users",     "--video-channels", "--min-level", "--min-coins",
    "--ms-per-point", "--chat-interval", "--mic-time",       "--kick-time", "--welcome",
    "--rights-file",  "--gift-interval", "--video-size",     "--frame-rate"};
const std::set<std::string> kRoomOptions = [] {
    std::set<std::string> s = {"--id", "--name", "--district", "--server", "--charge", "--password"};
    for (const char *o : kRoomSettingOptions) s.insert(o);
    for (const auto &sw : kRoomSwitches) s.insert(sw.option);
    return s;
}();

struct VerbRule {
    const char *verb;
    size_t positionals;
    std::set<std::string> options;
    std::set<std::string> flags;  // options without a value
};

const std::vector<VerbRule> &Verbs() {
    static const std::vector<VerbRule> verbs = [] {
        std::vector<VerbRule> v;
        v.push_back({"serve",
                     0,
                     {"--address", "--chat-port", "--hall-port", "--line", "--hash-iterations", "--web-port",
                      "--web-url", "--published-version", "--updater-key", "--relay-port", "--relay-secret",
                      "--acclaim-coins", "--roles"},
                     {"--stop-on-eof"}});
        v.push_back({"account add", 0, kAccountOptions, {}});
        v.push_back({"account set", 0, kAccountOptions, {"--unlock"}});
        v.push_back({"account list", 0, {}, {}});
        v.push_back({"room add", 0, kRoomOptions, {}});
        v.push_back({"room set", 0, kRoomOptions, {}});
        v.push_back({"room list", 0, {}, {}});
        v.push_back({"room show", 0, {"--id"}, {}});
        v.push_back({"room staff", 0, {"--id", "--user", "--list"}, {"--remove"}});
        v.push_back({"room castle", 0, {"--id", "--king", "--queen", "--amount"}, {}});
        v.push_back({"recharge list", 0, {}, {}});
        v.push_back({"recharge confirm", 0, {"--order"}, {}});
        v.push_back({"relay add", 1, {}, {}});
        v.push_back({"notice", 1, {}, {}});
        v.push_back({"help", 0, {}, {}});
        for (auto &rule : v) {
            rule.options.insert("--data");
            rule.options.insert("--database");
            rule.options.insert("--config");
            const std::string verb = rule.verb;
            if (verb != "serve" && verb != "help") rule.options.insert("--hash-iterations");
        }
        return v;
    }();
    return verbs;
}

// The settings file fills in what the command line leaves out; a setting of another command (the
// ports, for an administration command) is passed over, a name no command knows is an error.
std::optional<std::string> ApplySettingsFile(Command &c, const VerbRule &rule) {
    auto read = ReadSettingsFile(c.Option("--config"));
    if (auto *why = std::get_if<std::string>(&read)) return *why;
    for (const Setting &s : std::get<std::vector<Setting>>(read)) {
        const std::string name = "--" + s.name;
        const std::string where = c.Option("--config") + ":" + std::to_string(s.line) + ": ";
        const bool known =
            name != "--config" && std::any_of(Verbs().begin(), Verbs().end(), [&](const VerbRule &v) {
                return v.options.contains(name) || v.flags.contains(name);
            });
        if (!known) return where + "unknown setting '" + s.name + "' (see --help)";
        if (c.Has(name)) continue;
        if (rule.options.contains(name)) {
            if (!s.has_value) return where + "'" + s.name + "' wants a value";
            c.options[name] = s.value;
        } else if (rule.flags.contains(name)) {
            const auto on = FlagValue(s);
            if (!std::holds_alternative<bool>(on)) return where + "'" + s.name + "' wants true or false";
            if (std::get<bool>(on)) c.options[name] = "";
        }
    }
    return std::nullopt;
}

std::optional<int64_t> ParseInteger(const std::string &text) {
    int64_t v = 0;
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return v;
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int64_t Integer(const Command &c, const std::string &name, int64_t lo, int64_t hi) {
    const auto v = ParseInteger(c.Option(name));
    if (!v || *v < lo || *v > hi)
        throw UsageError(name + " wants a whole number " + std::to_string(lo) + ".." + std::to_string(hi) +
                         ", not '" + c.Option(name) + "'");
    return *v;
}

std::optional<int64_t> OptionalInteger(const Command &c, const std::string &name,
                                       int64_t lo = std::numeric_limits<int64_t>::min(),
                                       int64_t hi = std::numeric_limits<int64_t>::max()) {
    if (!c.Has(name)) return std::nullopt;
    return Integer(c, name, lo, hi);
}

std::optional<std::string> OptionalText(const Command &c, const std::string &name) {
    if (!c.Has(name)) return std::nullopt;
    return c.Option(name);
}

std::string Md5Of(const std::string &password) { return MD5Hex(ToGbk(password)); }

AccountFields ReadAccountFields(const Command &c) {
    AccountFields f;
    f.account = OptionalText(c, "--account");
    f.nickname = OptionalText(c, "--nick");
    if (c.Has("--password")) {
        if (c.Option("--password").empty()) throw UsageError("--password must not be empty");
        f.password_md5 = Md5Of(c.Option("--password"));
    }
    // an empty safe-box password removes it
    if (c.Has("--safe-password"))
        f.safe_password_md5 = c.Option("--safe-password").empty() ? "" : Md5Of(c.Option("--safe-password"));
    f.group = OptionalInteger(c, "--group");
    f.face = OptionalInteger(c, "--face");
    f.gold = OptionalInteger(c, "--gold");
    f.points = OptionalInteger(c, "--points");
    f.safe_gold = OptionalInteger(c, "--safe-gold");
    f.safe_points = OptionalInteger(c, "--safe-points");
    f.max_rooms = OptionalInteger(c, "--max-rooms");
    f.flag_a = OptionalInteger(c, "--flag-a");
    f.flag_b = OptionalInteger(c, "--flag-b");
    if (c.Has("--banned")) f.banned = Integer(c, "--banned", 0, 1) == 1;
    f.week_star = OptionalInteger(c, "--week-star", 0, kMaxStarRank);
    f.month_star = OptionalInteger(c, "--month-star", 0, kMaxStarRank);
    f.vehicle = OptionalInteger(c, "--vehicle", 0, std::numeric_limits<uint32_t>::max());
    if (const auto days = OptionalInteger(c, "--trial-days", 0, 3650))
        f.trial_until_ms = *days == 0 ? 0 : NowMs() + *days * 86'400'000;
    f.unlock = c.Has("--unlock");
    return f;
}

// "ADDR:PORT"
std::pair<std::string, int64_t> ParseServer(const std::string &name, const std::string &text) {
    const size_t colon = text.rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt : ParseInteger(text.substr(colon + 1));
    if (!port || *port < 0 || *port > 65535)
        throw UsageError(name + " wants ADDRESS:PORT (port 0..65535), not '" + text + "'");
    return {text.substr(0, colon), *port};
}

// Applies the setting options given; false when there were none.
bool ApplyRoomSettings(const Command &c, RoomSettings &s) {
    bool any = false;
    auto number = [&](const char *name, int64_t lo, int64_t hi, auto &field) {
        if (!c.Has(name)) return;
        field = static_cast<std::remove_reference_t<decltype(field)>>(Integer(c, name, lo, hi));
        any = true;
    };
    auto &r = s.record;
    number("--owner", 0, kGuestIdBase - 1, r.OwnerId);
    number("--max-users", 0, 65535, r.MaxUsers);
    number("--video-channels", 0, 3, r.VideoChannels);
    number("--min-level", 0, 3, r.MinLevel);
    number("--min-coins", 0, std::numeric_limits<uint32_t>::max(), r.MinCoins);
    number("--ms-per-point", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
           r.MsPerPoint);
    number("--chat-interval", 0, 3600000, r.ChatIntervalMs);
    number("--gift-interval", 0, 3600000, r.GiftIntervalMs);
    number("--mic-time", 0, std::numeric_limits<uint32_t>::max(), r.MicTimeMs);
    number("--kick-time", 0, std::numeric_limits<uint32_t>::max(), r.KickMs);
    number("--video-size", 0, 4, r.VideoSize);
    number("--frame-rate", 1, 15, r.VideoFrameRate);
    for (const auto &sw : kRoomSwitches) {
        if (!c.Has(sw.option)) continue;
        room::SetBit(r.Options, sw.bit, Integer(c, sw.option, 0, 1) == 1);
        any = true;
    }
    if (c.Has("--welcome")) {
        s.welcome = c.Option("--welcome");
        any = true;
    }
    if (c.Has("--rights-file")) {
        std::ifstream in(c.Option("--rights-file"), std::ios::binary);
        if (!in) throw UsageError("cannot read the rights table " + c.Option("--rights-file"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // the room window takes the table only whole, in one datagram, by the same rule
        if (!room::ParseRightsTable(text)) {
            for (std::string_view line : SplitLines(text))
                if (!room::ParseRightsTable(line))
                    throw UsageError("the rights table wants lines x|y|A|B, not '" + std::string(line) + "'");
            throw UsageError("the rights table wants lines x|y|A|B");
        }
        // each room window gets its member's share of the table in one answer
        for (unsigned type = 0; type <= 255; ++type)
            if (const size_t share = ToGbk(room::RightsTableFor(text, type)).size();
                share > room::kMaxRightsTableBytes)
                throw UsageError("the rights table's lines for user type " + std::to_string(type) + " are " +
                                 std::to_string(share) + " bytes; at most " +
                                 std::to_string(room::kMaxRightsTableBytes) + " reach the room window");
        s.rights = text;
        any = true;
    }
    return any;
}

std::string RoomOptionsText(const room::RoomRecord &r) {
    std::string text;
    for (const auto &sw : kRoomSwitches)
        if (r.Option(sw.bit)) text += std::string(" ") + (sw.option + 2);
    return text.empty() ? " (none)" : text;
}

RoomFields ReadRoomFields(const Command &c) {
    RoomFields f;
    f.name = OptionalText(c, "--name");
    f.password = OptionalText(c, "--password");
    f.district = OptionalInteger(c, "--district");
    f.entry_charge = OptionalInteger(c, "--charge");
    if (c.Has("--server")) {
        auto [addr, port] = ParseServer("--server", c.Option("--server"));
        f.server_addr = addr;
        f.server_port = port;
    }
    return f;
}

std::unique_ptr<Store> OpenData(const Command &c) {
    std::filesystem::create_directories(c.Option("--data", "zvdata"));
    StoreOptions options;
    if (c.Has("--hash-iterations"))
        options.hash_iterations = int(Integer(c, "--hash-iterations", 1, 10000000));
    return Store::Open(DatabasePath(c), options);
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// In the server's local time.
std::string TimeText(int64_t unix_ms) {
    const time_t t = time_t(unix_ms / 1000);
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string CastleText(const Castle &c) {
    auto who = [](uint32_t id, const std::string &name) {
        return id ? std::to_string(id) + " " + name : std::string("none");
    };
    return "castle king " + who(c.king, c.king_name) + "  queen " + who(c.queen, c.queen_name) + "  amount " +
           std::to_string(c.amount) + (c.since_ms ? "  since " + TimeText(c.since_ms) : "");
}

}  // namespace

std::string Command::Option(const std::string &name, const std::string &fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

std::string DatabasePath(const Command &command) {
    if (command.Has("--database")) return command.Option("--database");
    return (std::filesystem::path(command.Option("--data", "zvdata")) / "zvserver.db").string();
}

std::variant<Command, std::string> ParseCommand(const std::vector<std::string> &args) {
    Command c;
    size_t i = 0;
    // the verb: one or two words before the first option; none means serve
    if (i < args.size() && (args[i] == "--help" || args[i] == "-h" || args[i] == "help")) {
        c.verb = "help";
        return c;
    }
    if (i < args.size() && args[i].rfind("--", 0) != 0) {
        c.verb = args[i++];
        if ((c.verb == "account" || c.verb == "room" || c.verb == "relay" || c.verb == "recharge")) {
            if (i >= args.size()) return "'" + c.verb + "' wants a sub-command (see --help)";
            c.verb += " " + args[i++];
        }
    } else {
        c.verb = "serve";
    }
    const VerbRule *rule = nullptr;
    for (const auto &v : Verbs())
        if (c.verb == v.verb) rule = &v;
    if (!rule) return "unknown command '" + c.verb + "' (see --help)";

    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            c.verb = "help";
            return c;
        }
        if (a.rfind("--", 0) != 0) {
            c.args.push_back(a);
            continue;
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (rule->flags.contains(name)) {
            if (eq != std::string::npos) return name + " takes no value";
            c.options[name] = "";
        } else if (rule->options.contains(name)) {
            if (eq != std::string::npos) {
                c.options[name] = a.substr(eq + 1);
            } else {
                if (i + 1 >= args.size()) return name + " wants a value";
                c.options[name] = args[++i];
            }
        } else {
            return "'" + c.verb + "' has no option " + name + " (see --help)";
        }
    }
    if (c.Has("--config"))
        if (auto why = ApplySettingsFile(c, *rule)) return *why;
    if (c.args.size() != rule->positionals)
        return "'" + c.verb + "' takes " + std::to_string(rule->positionals) + " argument(s), got " +
               std::to_string(c.args.size());
    if (c.verb == "account add" && (!c.Has("--id") || !c.Has("--password")))
        return "'account add' needs --id and --password";
    // with --id, --account renames; alone, it finds the account
    if (c.verb == "account set" && !c.Has("--id") && !c.Has("--account"))
        return "'account set' needs --id or --account";
    if ((c.verb == "room add" || c.verb == "room set") && !c.Has("--id"))
        return "'" + c.verb + "' needs --id";
    if (c.verb == "room add" && !c.Has("--name")) return "'room add' needs --name";
    if (c.verb == "recharge confirm" && !c.Has("--order")) return "'recharge confirm' needs --order";
    if (c.verb == "room castle" && !c.Has("--id")) return "'room castle' needs --id";
    if (c.verb == "room castle" && !c.Has("--king") && !c.Has("--queen") && !c.Has("--amount"))
        return "'room castle' needs --king, --queen or --amount";
    return c;
}

std::string HelpText() {
    return R"(zvserver: the chat server, hall server and room servers of the community, on one data folder.

usage:
  zvserver [--data DIR] [--address ADDR] [--chat-port N] [--hall-port N] [--line TEXT] [--hash-iterations N]
           [--web-port N] [--web-url URL] [--published-version N] [--updater-key FILE]
           [--relay-port N] [--relay-secret FILE] [--acclaim-coins N] [--stop-on-eof]
           [--database postgresql://...] [--roles chat,hall,web,rooms,relay]
      Serve. Defaults: --data ./zvdata, --address 127.0.0.1, --chat-port 8190, --hall-port 3000,
      --line 电信 (the line query's answer); --acclaim-coins: what an acclaim costs its sender (0). Room servers listen where the rooms table says
      (port 0: any free port, named in room location answers). Stop with Ctrl-C or SIGTERM, or,
      with --stop-on-eof, when standard input ends (a parent that dies takes the server with it).
      A new data folder starts with the demo community below.
      The web server (version file, updater, server list, gift list, registration, pages) listens on
      --web-port (default 8080, 0: any free port) at the same address; --web-url replaces the
      http://ADDR:PORT base of the addresses it publishes. --published-version (default 0) is the
      version in Version.xml; DIR/Update, when present, is the updater it serves, signed at start
      with the Ed25519 key --updater-key (default DIR/updater-signing.pem, made on first start;
      its public half is printed and written to DIR/updater-signing.pub).
      The media relay listens on --relay-port (default 8300, 0: any free port) at the same address and
      admits the channel keys made with the shared secret in --relay-secret (default DIR/relay.secret,
      64 hexadecimal digits, made on first start with mode 0600; copy it to relays on other hosts).
      --database: where the community is kept, DIR/zvserver.db (SQLite) by default, or a PostgreSQL
      address (postgresql://USER:PASSWORD@HOST/DB) that several hosts share; every command takes it.
      --roles: what this process serves, any of chat, hall, web, rooms, relay (all by default). With
      --roles, or on PostgreSQL, sessions, presence in rooms, room ports, relays and server-wide room
      events go through the database; rooms alone serve the rooms whose server address is --address,
      and take the relay that announced itself last (its --relay-secret file copied beside them).
      --config FILE (every command takes it): settings read from FILE, one "name = value" a line
      with the options' names ("data = /var/lib/zavira", "stop-on-eof = true"); the command line
      wins, and a command passes over the settings of another (an installed server's settings are
      /etc/zavira/zvserver.conf).
  zvserver account add --id N --password PW [--account NAME] [--nick NICK] [--group G] [--face N]
                       [--gold N] [--points N] [--safe-password PW] [--safe-gold N] [--safe-points N]
                       [--max-rooms N] [--flag-a 0|1] [--flag-b 0|1] [--banned 0|1]
                       [--week-star 0..8] [--month-star 0..8] [--vehicle N] [--trial-days N]
                       [--data DIR]
  zvserver account set (--id N | --account NAME) [the options above] [--unlock] [--data DIR]
      Passwords are given in clear and stored as salted hashes. --safe-password "" removes the
      safe-box password; --unlock ends a lock-out after failed logins. --week-star and --month-star
      are the member's star ranks, --vehicle the entrance vehicle (0: none); rooms show them from the
      member's next entry. --trial-days makes a trial account ending N days from now (0: a full
      account); rooms keep a trial account out of their administration.
  zvserver account list [--data DIR]
  zvserver room add --id N --name NAME [--district N] [--server ADDR:PORT] [--charge N] [--password PW] [--data DIR]
  zvserver room set --id N [the options above] [--data DIR]
      --charge below 0: 10 points every (-charge / 100) seconds; --password "" removes it.
      Room servers opened or moved take effect when the server restarts.
      Settings (kept with the room; a running server takes them when it starts):
      [--owner N] [--max-users N] [--video-channels 0..3] [--min-level 0..3] [--min-coins N]
      [--ms-per-point N] [--chat-interval MS] [--gift-interval MS] [--mic-time MS] [--kick-time MS]
      [--welcome TEXT]
      [--video-size 0..4 (160*120 176*144 320*240 352*288 648*480)] [--frame-rate 1..15]
      [--rights-file FILE (lines x|y|A|B)] and switches, each 0|1: --locked --vip --no-public-chat
      --no-private-chat --manual-mic-order --no-speaker --no-acclaim --no-dice --unfiltered
      --gifts-hide-speaker. Every room is served on a port of its own.
  zvserver room show --id N [--data DIR]
  zvserver room staff --id N --user N [--list manager|owner] [--remove] [--data DIR]
  zvserver room castle --id N [--king N] [--queen N] [--amount N] [--data DIR]
      Names the room's castle king and queen (0: none) and what the title cost; the time held
      starts again when the king or the queen changes. A running room tells its members within
      a few seconds.
  zvserver room list [--data DIR]
  zvserver recharge list [--data DIR]
  zvserver recharge confirm --order N [--data DIR]
      Lists the recharge orders members placed on the web page (pending or done); confirming one,
      once the payment arrived, credits its gold to the member with a ledger line.
  zvserver relay add ADDR:PORT [--data DIR]
  zvserver notice TEXT [--data DIR]
      Queues a server notice; the running server sends it to every logged-in user within a second.

demo community (account = number / password / safe-box password / group / gold, points / safe box):
  10001 / admin10001 / safe10001 / 1 / 1000000, 50000 / 200000, 10000
  10002 / vip10002   / safe10002 / 3 / 50000, 8000     / 0, 0
  10003 / user10003  / (none)    / 6 / 1000, 200       / 0, 0
  10004 / ban10004   / (none)    / 6 / 0, 0 (banned)
  rooms: 1001 欢乐大厅 (district 1, 127.0.0.1:8201, owner 10002), 1002 音乐之声 (district 1, 127.0.0.1:8202, password 8888),
         1003 VIP包厢 (district 2, 127.0.0.1:8203, entry charge -6000)
)";
}

int RunAdminCommand(const Command &c, std::ostream &out, std::ostream &err) {
    try {
        if (c.verb == "help") {
            out << HelpText();
            return 0;
        }
        auto store = OpenData(c);
        if (c.verb == "account add") {
            const auto id = uint32_t(Integer(c, "--id", 1, kGuestIdBase - 1));
            store->AddAccount(id, ReadAccountFields(c));
            out << "account " << id << " added\n";
        } else if (c.verb == "account set") {
            uint32_t id = 0;
            if (c.Has("--id")) {
                id = uint32_t(Integer(c, "--id", 1, kGuestIdBase - 1));
            } else {
                const auto a = store->FindAccountByName(c.Option("--account"));
                if (!a) throw UsageError("there is no account named '" + c.Option("--account") + "'");
                id = a->id;
            }
            auto fields = ReadAccountFields(c);
            if (!c.Has("--id")) fields.account.reset();  // it only found the account
            store->UpdateAccount(id, fields);
            out << "account " << id << " changed\n";
        } else if (c.verb == "account list") {
            for (const auto &a : store->Accounts()) {
                out << a.id << "  " << a.account << "  " << a.nickname << "  group " << int(a.group)
                    << "  gold " << a.gold << "  points " << a.points << "  safe box " << a.safe_gold << "/"
                    << a.safe_points << (a.has_safe_password ? "" : " (no safe password)")
                    << (a.banned ? "  banned" : "") << (a.locked_until_ms > NowMs() ? "  locked" : "");
                if (a.week_star) out << "  week star " << int(a.week_star);
                if (a.month_star) out << "  month star " << int(a.month_star);
                if (a.vehicle) out << "  vehicle " << a.vehicle;
                if (a.trial_until_ms) out << "  trial";
                out << "\n";
            }
        } else if (c.verb == "room add" || c.verb == "room set") {
            const auto id = uint32_t(Integer(c, "--id", 1, std::numeric_limits<uint32_t>::max()));
            if (c.verb == "room add")
                store->AddRoom(id, ReadRoomFields(c));
            else
                store->UpdateRoom(id, ReadRoomFields(c));
            RoomSettings settings = LoadRoomSettings(*store, id);
            if (ApplyRoomSettings(c, settings) || c.verb == "room add")
                SaveRoomSettings(*store, id, settings);
            out << "room " << id << (c.verb == "room add" ? " added\n" : " changed\n");
        } else if (c.verb == "room show") {
            const auto id = uint32_t(Integer(c, "--id", 1, std::numeric_limits<uint32_t>::max()));
            if (!store->FindRoom(id)) throw UsageError("there is no room " + std::to_string(id));
            const RoomSettings s = LoadRoomSettings(*store, id);
            const auto &r = s.record;
            out << "room " << id << "  " << r.Name << "\n  owner " << r.OwnerId << "  max users "
                << r.MaxUsers << "  video channels " << int(r.VideoChannels) << "  min level " << r.MinLevel
                << "  min coins " << r.MinCoins << "\n  ms per point " << r.MsPerPoint << "  chat interval "
                << r.ChatIntervalMs << " ms  gift interval " << r.GiftIntervalMs << " ms  mic time "
                << r.MicTimeMs << " ms  kick time " << r.KickMs << " ms\n  options" << RoomOptionsText(r)
                << "\n  managers";
            for (uint32_t m : store->RoomStaff(id, kManagerList)) out << " " << m;
            out << "\n  deputy owners";
            for (uint32_t m : store->RoomStaff(id, kOwnerList)) out << " " << m;
            out << "\n  " << CastleText(store->FindCastle(id)) << "\n  welcome " << s.welcome
                << "\n  rights table (acting class|target class|rights A|rights B):\n";
            for (std::string_view line : SplitLines(s.rights))
                if (!Trim(line).empty()) out << "    " << Trim(line) << "\n";
        } else if (c.verb == "room staff") {
            const auto id = uint32_t(Integer(c, "--id", 1, std::numeric_limits<uint32_t>::max()));
            const auto user = uint32_t(Integer(c, "--user", 1, kGuestIdBase - 1));
            const std::string list = c.Option("--list", "manager");
            if (list != "manager" && list != "owner") throw UsageError("--list is manager or owner");
            if (!store->FindRoom(id)) throw UsageError("there is no room " + std::to_string(id));
            if (!store->FindAccount(user)) throw UsageError("there is no account " + std::to_string(user));
            store->SetRoomStaff(id, user, list == "manager" ? kManagerList : kOwnerList, !c.Has("--remove"));
            out << "room " << id << ": " << user
                << (c.Has("--remove") ? " removed from the " : " added to the ") << list << " list\n";
        } else if (c.verb == "room castle") {
            const auto id = uint32_t(Integer(c, "--id", 1, std::numeric_limits<uint32_t>::max()));
            CastleFields f;
            f.king = OptionalInteger(c, "--king", 0, kGuestIdBase - 1);
            f.queen = OptionalInteger(c, "--queen", 0, kGuestIdBase - 1);
            f.amount = OptionalInteger(c, "--amount", 0, std::numeric_limits<uint32_t>::max());
            if (!store->FindRoom(id)) throw UsageError("there is no room " + std::to_string(id));
            for (const auto &who : {f.king, f.queen})
                if (who && *who != 0 && !store->FindAccount(uint32_t(*who)))
                    throw UsageError("there is no account " + std::to_string(*who));
            out << "room " << id << ": " << CastleText(store->SetCastle(id, f, NowMs())) << "\n";
        } else if (c.verb == "room list") {
            for (const auto &r : store->Rooms())
                out << r.id << "  " << r.name << "  district " << r.district << "  " << r.server_addr << ":"
                    << r.server_port << "  charge " << r.entry_charge
                    << (r.password.empty() ? "" : "  password") << "\n";
        } else if (c.verb == "recharge list") {
            for (const auto &o : store->RechargeOrders())
                out << "order " << o.id << "  user " << o.user_id << "  " << o.yuan << " yuan  " << o.gold
                    << " gold  " << TimeText(o.created_ms)
                    << (o.state == RechargeState::Pending ? "  pending" : "  done") << "\n";
        } else if (c.verb == "recharge confirm") {
            const int64_t order = Integer(c, "--order", 1, std::numeric_limits<int64_t>::max());
            Balances after;
            switch (store->ConfirmRecharge(order, NowMs(), after)) {
                case ConfirmResult::Confirmed: break;
                case ConfirmResult::UnknownOrder:
                    throw UsageError("there is no recharge order " + std::to_string(order));
                case ConfirmResult::AlreadyDone:
                    throw UsageError("recharge order " + std::to_string(order) + " is confirmed already");
                case ConfirmResult::NoAccount:
                    throw UsageError("the account of recharge order " + std::to_string(order) + " is gone");
                case ConfirmResult::Overflow:
                    throw UsageError("recharge order " + std::to_string(order) + " would overflow the gold");
            }
            out << "recharge order " << order << " confirmed: gold now " << after.gold << "\n";
        } else if (c.verb == "relay add") {
            auto [addr, port] = ParseServer("the relay", c.args[0]);
            store->AddRelay(addr, uint16_t(port));
            out << "relay " << c.args[0] << " added\n";
        } else if (c.verb == "notice") {
            const int64_t id = store->AddNotice(c.args[0], NowMs());
            out << "notice " << id << " queued\n";
        } else {
            err << "zvserver: '" << c.verb << "' is not an administration command\n";
            return 2;
        }
        return 0;
    } catch (const UsageError &e) {
        err << "zvserver: " << e.what() << "\n";
        return 2;
    } catch (const std::exception &e) {
        err << "zvserver: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace zv::server
