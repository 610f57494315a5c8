/*
 * Serves the hall's web site and the client's update files over HTTP with libmicrohttpd, on one
 * epoll thread. Each request goes through Answer. Its first call sizes the body and may refuse it,
 * its middle calls buffer the body into a per-request Pending under a shared byte budget, and its
 * last call builds a Req, finds a handler in the Impl's exact or prefix route tables, and turns
 * the Resp into a response in Queue. Opened and Completed record each connection's socket and
 * request start, so a watchdog thread can cut connections past their deadline. Handlers share the
 * Store under store_mutex, per-address rationing, and the signing key that LoadKey must load
 * before LoadUpdater and the signature routes use it.
 */
#include "server/WebServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/Digest.h"
#include "server/Multipart.h"
#include "server/RoomPictures.h"
#include "server/Store.h"
#include "server/WebPages.h"
#include "server/room/RoomSettings.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv::server {
namespace {

// The largest data-folder "Update" file LoadUpdater will read and sign: 64 << 20 bytes is 64 MiB.
// A larger file leaves the updater routes answering 404.
constexpr size_t kMaxUpdaterBytes = 64u << 20;
// Cap on registration results kept at once; when it is reached, Register drops one entry to make
// room.
constexpr size_t kMaxResults = 1000;
// The first number Register hands out; each later one is the store's highest member number plus
// one.
constexpr uint32_t kFirstMemberId = 10001;
// The updater's address; its signature lives at the same path plus kSignatureSuffix, and
// VersionFile advertises this path as UpdateURL.
constexpr const char *kUpdaterPath = "/download/Update";
constexpr const char *kRegistrationPath = "/Registration.aspx";
constexpr const char *kRoomPicturePath = "/uploadroompic.aspx";
constexpr const char *kAnnouncementPath = "/RoomAnnouncement.aspx";
// Prefix route: any GET path starting with this reaches ServePicture, which accepts only a room
// number with an optional "-notice".
constexpr const char *kPicturesPrefix = "/roompic/";
// a picture and the form's few fields around it
constexpr size_t kMaxUploadBody = kMaxRoomPictureBytes + 16 * 1024;
// bodies of all connections together, so many slow uploads cannot exhaust memory
constexpr size_t kMaxBufferedBodies = 32u << 20;
// The content type the hall routes set directly; SendPage sets the same type itself.
constexpr const char *kHtml = "text/html; charset=utf-8";

// A request as the routes see it: the path, its query and form values, and the headers they ask for.
struct Req {
    std::string method, path;
    // A repeated name keeps its last value, since AddParam and ParseForm both assign into the map.
    // Form values are added after the query ones, so a form field overrides the same name in the
    // query.
    std::map<std::string, std::string> params;      // query and url-encoded form values
    std::string range;                              // the Range header
    // Views into the connection's Pending body, which Completed frees only after the route has
    // answered, so no handler may keep them past its return.
    std::map<std::string, std::string_view> files;  // a multipart form's files, by field name
    bool body_too_large = false;                    // told to the upload routes, which explain it
    // Only IPv4 peers set it; any other peer stays 0, so all such peers share one rationing
    // bucket.
    uint32_t client_addr = 0;                       // network order
    bool Has(const std::string &name) const { return params.contains(name); }
    // A missing name gives an empty string, so a route cannot tell absent from empty without Has.
    std::string Param(const std::string &name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// What a route fills in; Queue turns it into the libmicrohttpd response, adding headers in the
// order they were given.
struct Resp {
    int status = 200;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Must point at data that outlives the request, like Impl::updater. Only responses with file
    // set honor a Range header and announce Accept-Ranges.
    const std::string *file = nullptr;  // served from one copy, with a byte range when asked
    void Set(std::string content, const std::string &type) {
        body = std::move(content);
        content_type = type;
    }
    void Header(const std::string &name, const std::string &value) { headers.emplace_back(name, value); }
};

using Handler = std::function<void(const Req &, Resp &)>;

// The value of one hex digit in either case, or -1, which UrlDecode takes as "not an escape".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form and query encoding: '+' becomes a blank and "%XY" a byte. A '%' not followed by two
// hex digits is kept literally, e.g. "a%2" stays "a%2" and "%41%zz" becomes "A%zz". A decoded byte
// may be any value, NUL included.
std::string UrlDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// name=value&... as a browser posts a form
void ParseForm(std::string_view body, std::map<std::string, std::string> &into) {
    // Splits on '&', then on the first '='. A pair without '=' gets an empty value and an empty
    // pair from "&&" is skipped, so "a=1&&b" yields a="1" and b="". Later duplicates overwrite
    // earlier ones.
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            into[UrlDecode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
}

// One byte range "bytes=a-b" or "bytes=a-" of a file of size n; nothing for anything else (several
// ranges are answered with the whole file, so no answer is larger than the file).
std::optional<std::pair<size_t, size_t>> SingleRange(const std::string &header, size_t n) {
    // With n = 1000: "bytes=100-" gives (100, 999) and "bytes=100-5000" is clipped to (100, 999).
    // "bytes=2000-" and "bytes=9-3" give (1000, 1000), which Queue answers with 416. The suffix
    // form "bytes=-500" fails the dash check, so the whole file is sent. Queue calls this only for
    // a non-empty file, so n - 1 cannot wrap.
    constexpr std::string_view kPrefix = "bytes=";
    if (header.rfind(kPrefix, 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
    const std::string bounds = header.substr(kPrefix.size());
    const size_t dash = bounds.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    const std::string first = bounds.substr(0, dash), last = bounds.substr(dash + 1);
    // At most 18 digits keeps std::stoull within range, so the parse below cannot throw.
    if (first.size() > 18 || last.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos ||
        last.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const size_t from = std::stoull(first);
    size_t to = last.empty() ? n - 1 : std::min<size_t>(std::stoull(last), n - 1);
    // (n, n) marks an unsatisfiable range; Queue recognises it by first >= size.
    if (from >= n || to < from) return std::make_pair(n, n);  // not satisfiable
    return std::make_pair(from, to);
}

// One place where routes and SendPage wrap a body in the house style.
std::string Page(const std::string &title, const std::string &body) { return StyledPage(title, body); }

// Replaces the status and body with a complete styled page; headers already added to res stay.
void SendPage(Resp &res, int status, const std::string &title, const std::string &body) {
    res.status = status;
    res.Set(Page(title, body), "text/html; charset=utf-8");
}

// Returns 2 × bytes lowercase hex characters of RandomBytes output, e.g. 16 bytes give a
// 32-character token.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RandomBytes(raw.data(), raw.size());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Empty when acceptable. Passwords come back to the client inside a page, so they hold only
// characters that HTML shows unchanged, and no blanks (the login trims them).
std::string PasswordProblem(const std::string &pw, const std::string &repeated) {
    // The checks run in order and the first failure is returned. The length must be 6 to 32 bytes,
    // then every byte must be printable ASCII from '!' to '~' other than the five HTML-special
    // characters, then the password must equal its repeat.
    if (pw.size() < 6 || pw.size() > 32) return "密码长度应为6到32个字符。";
    for (unsigned char c : pw)
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'')
            return "密码只能包含字母、数字和常用符号（不含空格和 < > & \" '）。";
    if (pw != repeated) return "两次输入的密码不一致。";
    return {};
}

// A room or member number as the forms and addresses carry it: digits only, no zero.
std::optional<uint32_t> Number(const std::string &text) {
    // At most 9 digits, so std::stoul cannot overflow and the value fits uint32_t. "0" and "000"
    // give nothing, "42" gives 42, and "-1" or "4a" give nothing.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto n = uint32_t(std::stoul(text));
    return n ? std::optional(n) : std::nullopt;
}

// Keeps the text only when it is a valid Number, so the prefilled values put back into pages are
// digits or empty.
std::string NumberOrEmpty(const std::string &text) { return Number(text) ? text : std::string(); }

// Milliseconds since the epoch, used when the config supplies no wall clock. The times stored with
// recharge orders, logins and exchanges come from it.
class WallClock final : public Clock {
public:
    int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// A burst of tokens per address, then a slow refill.
class AddressRation {
public:
    // Token bucket per address. Each call refills the bucket by elapsed ms × per_minute / 60000,
    // capped at burst, then spends one token if at least one is there. With burst 3 and per_minute
    // 2, three quick calls pass and the fourth fails; 30 s later the bucket holds 1 token again.
    bool Take(uint32_t addr, int64_t now, double burst, double per_minute) {
        std::lock_guard lock(mutex_);
        // Bounds memory: past 100000 addresses the whole table is cleared, so every address gets a
        // full burst again.
        if (tokens_.size() > 100000) tokens_.clear();  // a flood of addresses forgets all
        auto &[tokens, last] = tokens_[addr];
        // A fresh entry has last 0; it starts at burst instead of the default 0 tokens.
        if (last == 0) tokens = burst;
        tokens = std::min(burst, tokens + double(now - last) * per_minute / 60000.0);
        last = now;
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }

private:
    std::mutex mutex_;
    // Keyed by the IPv4 address in network order; the pair holds tokens left and the last update
    // time.
    std::map<uint32_t, std::pair<double, int64_t>> tokens_;  // tokens, last update
};

// A nickname must be non-empty, hold no control characters and come back unchanged from GBK. It
// may take at most 32 GBK bytes: 16 Chinese characters at two bytes each, or 32 ASCII letters.
std::string NicknameProblem(const std::string &nick) {
    if (nick.empty()) return "请输入昵称。";
    for (unsigned char c : nick)
        if (c < 0x20 || c == 0x7F) return "昵称含有不允许的字符。";
    const std::string gbk = ToGbk(nick);
    // A character GBK cannot hold does not survive ToGbk then FromGbk, so the comparison catches
    // it.
    if (FromGbk(gbk) != nick) return "昵称含有不支持的字符。";
    if (gbk.size() > 32) return "昵称太长（最多16个汉字或32个字母）。";
    return {};
}

}  // namespace

// All server state. The daemon calls Answer, Completed and Opened with a pointer to it, and Stop
// resets it only after MHD_stop_daemon has returned.
struct WebServer::Impl {
    WebConfig config;
    SteadyClock steady;
    WallClock wall;
    // Null until Start has bound the listening socket; Stop checks it before stopping.
    MHD_Daemon *daemon = nullptr;
    std::map<std::string, Handler> gets, posts;
    // Consulted only for GET and HEAD and only when no exact route matches; when several keys
    // match, the first in map order wins.
    std::map<std::string, Handler> get_prefixes;  // every path that starts with the key
    // Shared by all connections. Answer adds each accepted chunk, and a Pending's whole body is
    // taken off when it is refused or in Completed.
    std::atomic<size_t> buffered{0};              // bytes of request bodies held now
    void Get(const std::string &path, Handler h) { gets[path] = std::move(h); }
    void Post(const std::string &path, Handler h) { posts[path] = std::move(h); }

    // Connections past their deadline are cut whatever they send: a trickle cannot keep one open.
    std::mutex open_mutex;
    std::condition_variable open_changed;
    // our copy of each socket, and when its current request began (0: cut already)
    std::map<MHD_Connection *, std::pair<int, int64_t>> open;
    // Set by Stop under open_mutex; the watchdog loop ends when it sees it.
    bool stopping = false;
    std::thread watchdog;

    AddressRation registrations;    // each costs a slow hash
    AddressRation password_checks;  // likewise
    uint16_t port = 0;
    std::string base;
    std::string key_file;
    std::optional<TUpdaterSigningKey> key;
    // LoadUpdater fills both together; the signature is the hex text plus a newline.
    std::string updater, updater_sig;  // empty when the data folder has no updater
    std::string server_list;

    // Guards every Store call. CheckPassword drops the lock around the slow secret check between
    // its two store calls.
    std::mutex store_mutex;  // registrations one at a time on their own connection
    std::unique_ptr<Store> store;

    // A registration answer waiting to be fetched, keyed in results by its random token;
    // expires_ms is on clock().
    struct Result {
        uint32_t id;
        std::string password;
        int64_t expires_ms;
    };
    std::mutex results_mutex;
    std::map<std::string, Result> results;

    // The config can inject clocks. clock() times registration results and wall_clock() stamps
    // store records, while rationing and connection deadlines read steady directly.
    const Clock &clock() const { return config.clock ? *config.clock : steady; }
    const Clock &wall_clock() const { return config.wall_clock ? *config.wall_clock : wall; }
    std::unique_ptr<RoomPictures> pictures;

    // The key file is the configured path, else data_dir/updater-signing.pem, and an existing file
    // that fails to load fails Start. Otherwise the deployment key is used if it loads, else a
    // fresh key is generated. The key is saved and its public half written in hex beside it:
    // "data/updater-signing.pem" gives "data/updater-signing.pub", and a name not ending in ".pem"
    // just gets ".pub" appended.
    bool LoadKey(std::string &error) {
        namespace fs = std::filesystem;
        key_file = config.updater_key_file.empty()
                       ? (fs::path(config.data_dir) / "updater-signing.pem").string()
                       : config.updater_key_file;
        if (FileExists(key_file)) {
            key = TUpdaterSigningKey::LoadPem(key_file);
            if (!key) error = "cannot read the Ed25519 key in " + key_file;
            return key.has_value();
        }
        if (!config.deployment_key_file.empty() && FileExists(config.deployment_key_file))
            key = TUpdaterSigningKey::LoadPem(config.deployment_key_file);
        if (!key) key = TUpdaterSigningKey::Generate();
        if (!key || !key->SavePem(key_file)) {
            error = "cannot write the updater signing key " + key_file;
            return false;
        }
        const bool pem = key_file.size() > 4 && key_file.compare(key_file.size() - 4, 4, ".pem") == 0;
        WriteFileAtomic((pem ? key_file.substr(0, key_file.size() - 4) : key_file) + ".pub",
                        UpdaterKeyHex(key->PublicKey()) + "\n");
        return true;
    }

    // Uses key, so LoadKey must succeed first. A missing, irregular, over-64-MiB or unreadable
    // file leaves both strings empty, and the updater routes then answer 404.
    void LoadUpdater() {
        const std::string path = (std::filesystem::path(config.data_dir) / "Update").string();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) ||
            std::filesystem::file_size(path, ec) > kMaxUpdaterBytes)
            return;
        if (auto bytes = ReadWholeFile(path)) {
            updater = std::move(*bytes);
            updater_sig = key->SignHex(updater) + "\n";
        }
    }

    std::string VersionFile() const {
        return "[Version]\r\nVersion=" + std::to_string(config.published_version) + "\r\nUpdateURL=" + base +
               kUpdaterPath + "\r\nDownLoadURL=" + base + "/download/\r\n";
    }

    // An empty line list still yields one default-constructed line, and all seven URLs point back
    // at this server. Start builds the text once and /Server.xml reuses it.
    std::string ServerListText() const {
        TServerList list;
        list.Lines = config.lines;
        if (list.Lines.empty()) list.Lines.push_back(TServerLine{});
        list.Urls = {base, base, base, base, base, base, base};
        return TServerList::ToScrambledText(list);
    }

    // Built for each request. The picture test reads pictures, which Start creates before any
    // route is registered.
    HallSite Site() const {
        return HallSite{base, &config.rooms, config.members_online,
                        [this](uint32_t room) { return pictures->Has(room, RoomPictureKind::Room); }};
    }

    // The hall's GET routes: the home page, the districts, room lists, each info page at its own
    // path, and every static file at its path.
    void HallRoutes() {
        Get("/", [this](const Req &, Resp &res) { res.Set(HallHomePage(Site()), kHtml); });
        Get("/area.aspx", [this](const Req &, Resp &res) { res.Set(DistrictsPage(Site()), kHtml); });
        Get("/rooms.aspx", [this](const Req &req, Resp &res) {
            const std::string area = req.Param("areaid");
            // The same digits-only test as Number, but 0 passes here: "areaid=0" reaches
            // RoomListPage, while "areaid=" or "x1" gets 400.
            if (area.empty() || area.size() > 9 || area.find_first_not_of("0123456789") != std::string::npos)
                return SendPage(res, 400, "房间列表", MessageBody("分区号码不对。"));
            res.Set(RoomListPage(Site(), static_cast<uint32_t>(std::stoul(area))), kHtml);
        });
        // Each handler captures its InfoPage by value.
        for (const InfoPage &page : InfoPages())
            Get(page.path,
                [this, page](const Req &, Resp &res) { res.Set(InfoPageHtml(Site(), page), kHtml); });
        // the pictures of the pages, from the web server's document folder
        for (auto &file : LoadStaticFiles(config.web_dir.empty() ? ProgramPath("web") : config.web_dir)) {
            // Files are loaded once, at Start. The shared pointer makes the handler copyable while
            // keeping one stored copy, though Set still copies the bytes into each response.
            auto shared = std::make_shared<StaticFile>(std::move(file));
            Get(shared->path,
                [shared](const Req &, Resp &res) { res.Set(shared->bytes, shared->content_type); });
        }
    }

    // Registers every route; PictureRoutes also fills get_prefixes.
    void Routes() {
        HallRoutes();
        Get("/Version.xml",
            [this](const Req &, Resp &res) { res.Set(VersionFile(), "text/plain; charset=gbk"); });
        Get("/Server.xml", [this](const Req &, Resp &res) { res.Set(server_list, "text/plain"); });
        // the client takes the version file and the server list only with the deployment's signature
        Get(std::string("/Version.xml") + kSignatureSuffix,
            [this](const Req &, Resp &res) { res.Set(key->SignHex(VersionFile()) + "\n", "text/plain"); });
        // Signs the same server_list text that /Server.xml serves, on every request, so the two
        // always match.
        Get(std::string("/Server.xml") + kSignatureSuffix,
            [this](const Req &, Resp &res) { res.Set(key->SignHex(server_list) + "\n", "text/plain"); });
        Get("/xml/GiftList.xml",
            [](const Req &, Resp &res) { res.Set(assets::GiftListXml(), "text/xml; charset=utf-8"); });
        Get(kUpdaterPath, [this](const Req &, Resp &res) {
            if (updater.empty()) return SendPage(res, 404, "没有升级程序", "<p>没有升级程序。</p>");
            // served from the one copy, from the byte a resuming client asks for
            res.file = &updater;
            // No body is set; Queue takes the content from file and can answer a Range.
            res.content_type = "application/octet-stream";
        });
        Get(std::string(kUpdaterPath) + kSignatureSuffix, [this](const Req &, Resp &res) {
            if (updater_sig.empty()) return SendPage(res, 404, "没有升级程序", "<p>没有升级程序。</p>");
            res.Set(updater_sig, "text/plain");
        });
        // With a result query the GET shows a stored registration answer instead of an empty form.
        Get(kRegistrationPath, [this](const Req &req, Resp &res) {
            if (req.Has("result")) return ShowResult(req.Param("result"), res);
            SendPage(res, 200, "号码申请", Form("", ""));
        });
        Post(kRegistrationPath, [this](const Req &req, Resp &res) { Register(req, res); });
        PictureRoutes();
        MemberRoutes();
    }

    // The member pages check the password like the picture forms do: the same lock-out and rationing.
    void MemberRoutes() {
        Get("/login.aspx", [this](const Req &req, Resp &res) {
            SendPage(res, 200, "会员登录", LoginFormBody(Site(), NumberOrEmpty(req.Param("id")), ""));
        });
        // A failure answers 403 with the reason and the number prefilled; a success shows the
        // account page for this one request.
        Post("/login.aspx", [this](const Req &req, Resp &res) {
            res.Header("Cache-Control", "no-store");
            std::string problem;
            const auto account = CheckPassword(req, problem);
            if (!account)
                return SendPage(res, 403, "会员登录",
                                LoginFormBody(Site(), NumberOrEmpty(req.Param("id")), problem));
            SendPage(res, 200, "我的账户", AccountBody(Site(), *account));
        });
        Get("/recharge.aspx", [this](const Req &req, Resp &res) {
            // userId wins over id when both are present, and an invalid number prefills nothing.
            const std::string user = NumberOrEmpty(req.Has("userId") ? req.Param("userId") : req.Param("id"));
            SendPage(res, 200, "充值", RechargeFormBody(Site(), user, 0, ""));
        });
        Post("/recharge.aspx", [this](const Req &req, Resp &res) { Recharge(req, res); });
        Get("/exchange.aspx", [this](const Req &req, Resp &res) {
            SendPage(res, 200, "积分兑换", ExchangeFormBody(Site(), NumberOrEmpty(req.Param("id")), "", ""));
        });
        Post("/exchange.aspx", [this](const Req &req, Resp &res) { Exchange(req, res); });
        Get("/CarCilent/index.html", [](const Req &, Resp &res) { res.Set(CarGamePage(), kHtml); });
    }

    // The amount must be one of kRechargeYuan before the costly password check. A valid order is
    // stored with yuan × kGoldPerYuan gold, so 50 yuan records 5000 gold, and the page shows the
    // order number the store returned.
    void Recharge(const Req &req, Resp &res) {
        res.Header("Cache-Control", "no-store");
        const std::string user = NumberOrEmpty(req.Param("id"));
        const auto yuan = Number(req.Param("yuan"));
        const bool listed = yuan && std::find(std::begin(kRechargeYuan), std::end(kRechargeYuan),
                                              int64_t{*yuan}) != std::end(kRechargeYuan);
        if (!listed) return SendPage(res, 400, "充值", RechargeFormBody(Site(), user, 0, "请选择充值金额。"));
        std::string problem;
        const auto account = CheckPassword(req, problem);
        if (!account) return SendPage(res, 403, "充值", RechargeFormBody(Site(), user, *yuan, problem));
        int64_t order = 0;
        {
            std::lock_guard lock(store_mutex);
            order = store->AddRechargeOrder(account->id, *yuan, *yuan * kGoldPerYuan, wall_clock().NowMs());
        }
        SendPage(res, 200, "充值订单已提交", RechargeOrderedBody(Site(), order, *account, *yuan));
    }

    // The points text is trimmed and must be 1 to 12 digits and at least kMinExchangePoints. The
    // gold is points × kDefaultExchangePercent / 100, truncated. Under store_mutex the store
    // decides whether the member has the points and room for the gold.
    void Exchange(const Req &req, Resp &res) {
        res.Header("Cache-Control", "no-store");
        const std::string user = NumberOrEmpty(req.Param("id")), text = Trim(req.Param("points"));
        auto refuse = [&](int status, const std::string &problem) {
            SendPage(res, status, "积分兑换", ExchangeFormBody(Site(), user, text, problem));
        };
        // the cheap checks first: a password check costs a slow hash
        if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
            return refuse(400, "请输入要兑换的积分数。");
        // At most 12 digits stays below 10^12, so std::stoll cannot overflow.
        const int64_t points = std::stoll(text);
        if (points < kMinExchangePoints)
            return refuse(400, "每次至少兑换" + std::to_string(kMinExchangePoints) + "积分。");
        std::string problem;
        const auto account = CheckPassword(req, problem);
        if (!account) return refuse(403, problem);
        const int64_t gold = points * kDefaultExchangePercent / 100;  // below 10^14: no overflow
        ExchangeOutcome done;
        {
            std::lock_guard lock(store_mutex);
            done = store->ExchangePoints(0, account->id, points, gold, wall_clock().NowMs());
        }
        // The refusal shows the member's points as the store reports them after the attempt.
        if (done.result == PayResult::TooFewPoints)
            return refuse(403, "积分不足：您现有" + std::to_string(done.after.points) + "积分。");
        if (done.result != PayResult::Paid) return refuse(403, "兑换失败：金币已达上限。");
        SendPage(res, 200, "兑换成功", ExchangedBody(Site(), points, gold, done.after));
    }

    // Forms and uploads for a room's picture and its announcement picture, plus the prefix route
    // that serves stored pictures.
    void PictureRoutes() {
        Get(kRoomPicturePath, [](const Req &req, Resp &res) {
            PictureForm form{kRoomPicturePath, NumberOrEmpty(req.Param("id")),
                             NumberOrEmpty(req.Param("roomid")), ""};
            // A roomid that is present but not a valid number turns the page into a 400 with the
            // problem shown.
            if (req.Has("roomid") && form.room.empty()) form.problem = "房间号码不对。";
            SendPage(res, form.problem.empty() ? 200 : 400, "房间图片", RoomPictureFormBody(form));
        });
        Get(kAnnouncementPath, [this](const Req &req, Resp &res) {
            const auto room = Number(req.Param("roomid"));
            if (!room) return SendPage(res, 400, "房间公告", MessageBody("房间号码不对。"));
            SendPage(res, 200, "房间公告",
                     RoomAnnouncementBody(AnnouncementUrl(*room), AnnouncementForm(req, *room)));
        });
        Post(kRoomPicturePath,
             [this](const Req &req, Resp &res) { UploadPicture(req, res, RoomPictureKind::Room); });
        Post(kAnnouncementPath,
             [this](const Req &req, Resp &res) { UploadPicture(req, res, RoomPictureKind::Announcement); });
        // Only this prefix is registered, so only GET and HEAD reach stored pictures.
        get_prefixes[kPicturesPrefix] = [this](const Req &req, Resp &res) { ServePicture(req, res); };
    }

    // The announcement form posts back to its own address with the room in the query, which fixes
    // the room; the member number is prefilled only when valid.
    static PictureForm AnnouncementForm(const Req &req, uint32_t room) {
        const std::string number = std::to_string(room);
        return {std::string(kAnnouncementPath) + "?roomid=" + number, NumberOrEmpty(req.Param("id")), number,
                ""};
    }

    // Empty when no announcement picture is stored, which RoomAnnouncementBody shows as none yet.
    std::string AnnouncementUrl(uint32_t room) {
        return pictures->Has(room, RoomPictureKind::Announcement)
                   ? base + RoomPicturePath(room, RoomPictureKind::Announcement)
                   : std::string();
    }

    // "/roompic/<room>" and "/roompic/<room>-notice"; nothing else of the address reaches a path
    void ServePicture(const Req &req, Resp &res) {
        // "/roompic/12-notice" gives kind Announcement and room 12, and "/roompic/12" gives the
        // room picture. "/roompic/../x" fails Number and gets 404.
        std::string name = req.path.substr(std::string_view(kPicturesPrefix).size());
        auto kind = RoomPictureKind::Room;
        if (name.ends_with("-notice")) {
            kind = RoomPictureKind::Announcement;
            // 7 is the length of "-notice".
            name.resize(name.size() - 7);
        }
        const auto room = Number(name);
        auto picture = room ? pictures->Load(*room, kind) : std::nullopt;
        if (!picture) return SendPage(res, 404, "错误", "<p>没有这张图片。</p>");
        res.Set(std::move(picture->bytes), picture->content_type);
        // nosniff stops browsers reading the bytes as another type than the stored one; no-cache
        // makes them revalidate, so a replaced picture shows.
        res.Header("X-Content-Type-Options", "nosniff");
        res.Header("Cache-Control", "no-cache");
    }

    // The member's account when the password is right; problem says why not otherwise.
    std::optional<Account> CheckPassword(const Req &req, std::string &problem) {
        // The generic reason is set first, so an invalid or guest number gets the same answer as a
        // wrong password.
        problem = "号码或密码错误。";
        const auto user = Number(req.Param("id"));
        if (!user || *user >= kGuestIdBase) return std::nullopt;
        // Rationing comes before the hash, so a refused try costs no hashing.
        if (!password_checks.Take(req.client_addr, steady.NowMs(), config.password_check_burst,
                                  config.password_checks_per_minute)) {
            problem = "尝试太频繁，请稍后再试。";
            return std::nullopt;
        }
        // the same secret and the same lock-out as a login: the client sends the MD5 of the GBK text
        const std::string secret = MD5Hex(ToGbk(Trim(req.Param("pwd"))));
        LoginAttempt attempt;
        {
            std::lock_guard lock(store_mutex);
            // The login is split into two store calls with the lock dropped between them, so
            // VerifySecret runs without holding store_mutex.
            attempt = store->BeginLogin(*user, "", wall_clock().NowMs(), req.client_addr);
        }
        // A locked account counts as a wrong password, whatever was typed.
        const bool right = !attempt.locked && VerifySecret(secret, attempt.stored);
        std::lock_guard lock(store_mutex);
        const LoginOutcome outcome = store->FinishLogin(attempt, right, wall_clock().NowMs());
        // These override the generic reason; any result other than Ok is a refusal.
        if (outcome.result == LoginResult::Locked) problem = "密码错误次数太多，请稍后再试。";
        if (outcome.result == LoginResult::Banned) problem = "此号码已被封禁。";
        if (outcome.result != LoginResult::Ok) return std::nullopt;
        return outcome.account;
    }

    // The room's owner, deputy owners and managers, and the community's staff.
    bool MayChangeRoom(const Account &account, uint32_t room) {
        // Three account groups pass at once. Otherwise the owner in the room's settings passes,
        // then anyone on the manager or owner staff list, all read under store_mutex.
        if (account.group == 1 || account.group == 2 || account.group == 29) return true;
        std::lock_guard lock(store_mutex);
        if (LoadRoomSettings(*store, room).record.OwnerId == account.id) return true;
        for (int list : {kManagerList, kOwnerList}) {
            const auto staff = store->RoomStaff(room, list);
            if (std::find(staff.begin(), staff.end(), account.id) != staff.end()) return true;
        }
        return false;
    }

    // The checks go cheapest first: body size, room number, room existence, the "pic" file, its
    // size and image type. Only then come the password and the right to change the room, and the
    // picture is stored only if all pass.
    void UploadPicture(const Req &req, Resp &res, RoomPictureKind kind) {
        const auto room = Number(req.Param("roomid"));
        const bool notice = kind == RoomPictureKind::Announcement;
        const char *title = notice ? "房间公告" : "房间图片";
        auto refuse = [&](int status, const std::string &problem) {
            // An announcement form needs a valid room, so without one only the message is shown.
            if (notice && !room) return SendPage(res, status, title, MessageBody(problem));
            PictureForm form = notice ? AnnouncementForm(req, *room)
                                      : PictureForm{kRoomPicturePath, NumberOrEmpty(req.Param("id")),
                                                    NumberOrEmpty(req.Param("roomid")), ""};
            form.problem = problem;
            SendPage(res, status, title,
                     notice ? RoomAnnouncementBody(AnnouncementUrl(*room), form) : RoomPictureFormBody(form));
        };
        // the cheap checks first: a password check costs a slow hash
        if (req.body_too_large) return refuse(413, "图片不能大于512KB。");
        if (!room) return refuse(400, "房间号码不对。");
        {
            std::lock_guard lock(store_mutex);
            if (!store->FindRoom(*room)) return refuse(404, "房间不存在。");
        }
        const auto file = req.files.find("pic");
        if (file == req.files.end() || file->second.empty()) return refuse(400, "请选择要上传的图片。");
        // A body within kMaxUploadBody can still carry a file past kMaxRoomPictureBytes, so the
        // size is checked again here.
        if (file->second.size() > kMaxRoomPictureBytes) return refuse(413, "图片不能大于512KB。");
        if (!SniffImage(file->second)) return refuse(415, "只能上传JPG、PNG、GIF或BMP图片。");
        std::string problem;
        const auto account = CheckPassword(req, problem);
        if (!account) return refuse(403, problem);
        if (!MayChangeRoom(*account, *room)) return refuse(403, "您没有修改此房间的权限。");
        // The reply names the picture's address on this server.
        if (!pictures->Save(*room, kind, file->second)) return refuse(500, "图片保存失败，请稍后再试。");
        res.Header("Cache-Control", "no-store");
        SendPage(res, 200, "上传成功", PictureUploadedBody(base + RoomPicturePath(*room, kind)));
    }

    static std::string Form(const std::string &nick, const std::string &problem) {
        return RegistrationFormBody(kRegistrationPath, nick, problem);
    }

    // Checks the nickname, then the password, then rationing. It allocates a free number and
    // stores the account under store_mutex, then parks the result under a random token and
    // redirects the client to fetch it.
    void Register(const Req &req, Resp &res) {
        const std::string nick = Trim(req.Param("nick"));
        const std::string pw = req.Param("pwd"), pw2 = req.Param("pwd2");
        std::string problem = NicknameProblem(nick);
        if (problem.empty()) problem = PasswordProblem(pw, pw2);
        if (!problem.empty()) return SendPage(res, 400, "号码申请", Form(nick, problem));
        // each registration costs a slow hash: one address gets a few
        if (!registrations.Take(req.client_addr, steady.NowMs(), config.registration_burst,
                                config.registrations_per_minute))
            return SendPage(res, 429, "号码申请", "<p>申请太频繁，请稍后再试。</p>");

        uint32_t id = 0;
        {
            std::lock_guard lock(store_mutex);
            AccountFields fields;
            fields.nickname = nick;
            // Stored as the MD5 hex of the GBK password, the same form CheckPassword computes from
            // what is typed at login.
            fields.password_md5 = MD5Hex(ToGbk(pw));
            for (int attempt = 0; attempt < 5 && id == 0; ++attempt) {
                // With an empty store the first number is 10001; with highest 10050 it is 10051.
                const uint32_t next = std::max(kFirstMemberId, store->HighestMemberId() + 1);
                // Numbers from kGuestIdBase up are never handed out; reaching it leaves id 0, and
                // the route answers 503.
                if (next >= kGuestIdBase) break;
                try {
                    store->AddAccount(next, fields);
                    id = next;
                } catch (const StoreError &) {
                    // A StoreError while the number is now taken means another writer got it, so
                    // the loop tries the next number, up to five tries in all. Any other
                    // StoreError is rethrown and Answer turns it into a 500.
                    if (!store->FindAccount(next)) throw;  // not a race with another writer
                }
            }
        }
        if (id == 0) return SendPage(res, 503, "号码申请", "<p>暂时无法申请号码，请稍后再试。</p>");

        const std::string token = RandomHex(16);
        {
            std::lock_guard lock(results_mutex);
            Purge();
            // At the cap, the entry with the smallest token in map order is dropped; tokens being
            // random, that is an arbitrary one.
            if (results.size() >= kMaxResults) results.erase(results.begin());
            results[token] = Result{id, pw, clock().NowMs() + config.result_lifetime_ms};
        }
        // the answer has its own address, so the client can fetch it again; the password stays out of it
        res.status = 303;
        res.Header("Location", std::string(kRegistrationPath) + "?result=" + token);
        res.Header("Cache-Control", "no-store");
    }

    // Removes every result whose expiry is at or before now; both callers hold results_mutex.
    void Purge() {
        const int64_t now = clock().NowMs();
        std::erase_if(results, [now](const auto &r) { return r.second.expires_ms <= now; });
    }

    // The result is not removed when shown, so the same address works again until it expires or is
    // dropped at the cap.
    void ShowResult(const std::string &token, Resp &res) {
        std::optional<Result> found;
        {
            std::lock_guard lock(results_mutex);
            Purge();
            if (auto it = results.find(token); it != results.end()) found = it->second;
        }
        if (!found) return SendPage(res, 400, "号码申请", "<p>申请结果已过期，请重新申请。</p>");
        res.Header("Cache-Control", "no-store");
        res.Header("Referrer-Policy", "no-referrer");
        SendPage(res, 200, "号码申请成功", RegistrationResultBody(found->id, found->password));
    }
};

WebServer::WebServer() = default;
WebServer::~WebServer() { Stop(); }

namespace {

// The body buffer of one request, held in con_cls from Answer's first call until Completed deletes
// it. too_large means the body passed limit, and busy means the shared budget was full; in both
// cases the body is dropped and later chunks are discarded.
struct Pending {
    std::string body;
    size_t limit = 0;
    bool too_large = false, busy = false;
};

// Only posts to these two exact paths get the larger upload limit.
bool IsUpload(std::string_view method, std::string_view path) {
    return method == "POST" && (path == kRoomPicturePath || path == kAnnouncementPath);
}

// Byte ranges apply only to file responses. A satisfiable single range answers 206 with
// Content-Range, an unsatisfiable one 416 with an empty body, and anything else gets the whole
// content. A 1000-byte updater asked for "bytes=100-" sends bytes 100 to 999, 900 in all.
MHD_Result Queue(MHD_Connection *connection, const Resp &res, const std::string &range_header) {
    const std::string *content = res.file ? res.file : &res.body;
    int status = res.status;
    size_t from = 0, to = content->empty() ? 0 : content->size() - 1;
    std::string content_range;
    if (res.file && !content->empty()) {
        if (const auto range = SingleRange(range_header, content->size())) {
            if (range->first >= content->size()) {
                status = 416;
                content_range = "bytes */" + std::to_string(content->size());
            } else {
                status = 206;
                from = range->first;
                to = range->second;
                content_range = "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                std::to_string(content->size());
            }
        }
    }
    const size_t length = status == 416 || content->empty() ? 0 : to - from + 1;
    // With MHD_RESPMEM_MUST_COPY libmicrohttpd copies the bytes, so res and its file may change
    // after this returns.
    MHD_Response *response = MHD_create_response_from_buffer(
        length, const_cast<char *>(content->data() + (length ? from : 0)), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", res.content_type.c_str());
    if (res.file) MHD_add_response_header(response, "Accept-Ranges", "bytes");
    if (!content_range.empty()) MHD_add_response_header(response, "Content-Range", content_range.c_str());
    for (const auto &[name, value] : res.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(status), response);
    MHD_destroy_response(response);
    return queued;
}

// Called for every query argument: a key without a value gets an empty string, and a repeated key
// keeps the last one seen.
MHD_Result AddParam(void *cls, MHD_ValueKind, const char *key, const char *value) {
    if (key) (*static_cast<std::map<std::string, std::string> *>(cls))[key] = value ? value : "";
    return MHD_YES;
}

}  // namespace

// Every request: the headers (first call), the form's bytes (middle calls), then the answer.
MHD_Result WebServer::Answer(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *, const char *upload_data, size_t *upload_data_size,
                             void **con_cls) {
    Impl &s = *static_cast<Impl *>(cls);
    const bool upload = IsUpload(method, url);
    // First call: only the headers are known. The Pending is created even when the request is
    // refused, so Completed always has one to free.
    if (!*con_cls) {
        auto *pending = new Pending;
        *con_cls = pending;
        pending->limit = upload ? kMaxUploadBody : s.config.max_body_bytes;
        // a body announced too large is refused before a byte of it is read
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        // A length of more than 12 digits or above the limit is answered at once with 413 and the
        // connection is closed, so none of the body is read.
        if (length && (std::strlen(length) > 12 || std::strtoull(length, nullptr, 10) > pending->limit)) {
            Resp res;
            SendPage(res, 413, "错误", MessageBody(upload ? "图片不能大于512KB。" : "请求太大。"));
            res.Header("Connection", "close");
            return Queue(connection, res, {});
        }
        return MHD_YES;
    }
    auto *pending = static_cast<Pending *>(*con_cls);
    // Middle calls: each chunk is marked consumed by zeroing upload_data_size, whether it is kept
    // or not.
    if (*upload_data_size) {
        const size_t n = *upload_data_size;
        *upload_data_size = 0;
        if (pending->too_large || pending->busy) return MHD_YES;
        // A chunk that would take the request past its limit marks it too large, and one that
        // would take all bodies past kMaxBufferedBodies marks it busy. fetch_add reserves the
        // bytes first and is undone when over.
        if (pending->body.size() + n > pending->limit) {
            pending->too_large = true;
        } else if (s.buffered.fetch_add(n) + n > kMaxBufferedBodies) {
            s.buffered -= n;
            pending->busy = true;
        } else {
            pending->body.append(upload_data, n);
            return MHD_YES;
        }
        // Releases what this request had counted and frees its memory; the test above then skips
        // its later chunks.
        s.buffered -= pending->body.size();  // what is refused is not kept
        pending->body = std::string();
        return MHD_YES;
    }
    // Final call: the body, if any, is complete.
    Req req;
    req.method = method;
    req.path = url;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &AddParam, &req.params);
    if (const char *range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range"))
        req.range = range;
    if (const auto *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        info && info->client_addr && info->client_addr->sa_family == AF_INET)
        req.client_addr = reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr.s_addr;
    Resp res;
    if (pending->busy) {
        SendPage(res, 503, "错误", MessageBody("服务器忙，请稍后再试。"));
        return Queue(connection, res, {});
    }
    // Upload routes get body_too_large so they can show their own form with the reason; any other
    // route gets a plain 413 here.
    if (pending->too_large && !upload) {
        SendPage(res, 413, "错误", "<p>请求太大。</p>");
        return Queue(connection, res, {});
    }
    req.body_too_large = pending->too_large;
    // HEAD is routed exactly like GET.
    const bool get = req.method == "GET" || req.method == "HEAD", post = req.method == "POST";
    auto &routes = post ? s.posts : s.gets;
    auto route = routes.find(req.path);
    if (get && route == routes.end())
        for (auto it = s.get_prefixes.begin(); it != s.get_prefixes.end() && route == routes.end(); ++it)
            if (req.path.starts_with(it->first)) route = it;
    // An unknown path of GET or POST gets 404; any other method gets 405.
    if ((!get && !post) || route == routes.end()) {
        SendPage(res, (get || post) ? 404 : 405, "错误",
                 "<p>" + std::string((get || post) ? "404" : "405") + "</p>");
        return Queue(connection, res, {});
    }
    // Without a multipart boundary the body is read as name=value pairs. A multipart part with a
    // filename goes to files as a view into pending->body and any other part goes to params; a
    // multipart body that fails to parse adds nothing.
    if (post) {
        const char *type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
        const std::string boundary = MultipartBoundary(type ? type : "");
        if (boundary.empty()) {
            ParseForm(pending->body, req.params);
        } else if (auto parts = ParseMultipart(pending->body, boundary)) {
            for (const FormPart &part : *parts)
                if (part.filename)
                    req.files[part.name] = part.data;
                else
                    req.params[part.name] = std::string(part.data);
        }
    }
    // Any exception from a handler, such as a store error, discards everything it had set, headers
    // included, and answers 500.
    try {
        route->second(req, res);
    } catch (const std::exception &) {
        res = Resp{};
        SendPage(res, 500, "错误", "<p>服务器内部错误。</p>");
    }
    return Queue(connection, res, req.range);
}

// Runs once per finished request: it takes the body off the shared count, deletes the Pending, and
// restarts the connection's deadline clock unless the watchdog already cut it (start 0).
void WebServer::Completed(void *cls, MHD_Connection *connection, void **con_cls, MHD_RequestTerminationCode) {
    Impl &s = *static_cast<Impl *>(cls);
    if (auto *pending = static_cast<Pending *>(*con_cls)) s.buffered -= pending->body.size();
    delete static_cast<Pending *>(*con_cls);
    *con_cls = nullptr;
    // the next request on a kept-alive connection gets its own time; only finishing one renews it
    std::lock_guard lock(s.open_mutex);
    if (auto it = s.open.find(connection); it != s.open.end() && it->second.second != 0)
        it->second.second = s.steady.NowMs();
}

// When a connection starts, a duplicate of its socket is kept together with the start time; when
// it closes, that copy is closed and the entry removed. A failed dup leaves the connection
// untracked, so no deadline applies to it.
void WebServer::Opened(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code) {
    Impl &s = *static_cast<Impl *>(cls);
    std::lock_guard lock(s.open_mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const auto *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        // a copy of the socket of our own: cutting it later never hits a socket that took its number
        const int fd = info ? ::dup(info->connect_fd) : -1;
        if (fd >= 0) s.open[connection] = {fd, s.steady.NowMs()};
    } else if (auto it = s.open.find(connection); it != s.open.end()) {
        ::close(it->second.first);
        s.open.erase(it);
    }
}

// Stops any running instance first, then loads the key, the updater, the store and the picture
// folder, and any exception becomes error. It then binds the daemon, derives port and base, builds
// the server list, registers the routes and starts the watchdog.
bool WebServer::Start(const WebConfig &config, std::string &error) {
    Stop();
    impl_ = std::make_unique<Impl>();
    Impl &s = *impl_;
    s.config = config;
    try {
        if (!s.LoadKey(error)) return false;
        s.LoadUpdater();
        s.store = Store::Open(config.database, StoreOptions{config.hash_iterations});
        s.pictures =
            std::make_unique<RoomPictures>((std::filesystem::path(config.data_dir) / "roompics").string());
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    // Only a dotted IPv4 address is accepted.
    if (inet_pton(AF_INET, config.address.c_str(), &addr.sin_addr) != 1) {
        error = "the web server wants a dotted IPv4 address, not '" + config.address + "'";
        return false;
    }
    // one thread waits on every connection at once (epoll): idle or slow clients hold no worker; header
    // space, connections per address and time per connection are bounded
    s.daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, config.port, nullptr, nullptr, &WebServer::Answer, &s,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&addr), MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(std::max<int64_t>(1, config.idle_timeout_ms / 1000)), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        size_t(config.max_header_bytes), MHD_OPTION_CONNECTION_LIMIT, unsigned(config.max_connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(config.max_connections_per_address),
        MHD_OPTION_NOTIFY_COMPLETED, &WebServer::Completed, &s, MHD_OPTION_NOTIFY_CONNECTION,
        &WebServer::Opened, &s, MHD_OPTION_END);
    if (!s.daemon) {
        error =
            "cannot listen on " + config.address + ":" + std::to_string(config.port) + " for the web server";
        return false;
    }
    // With port 0 in the config the system picks the port, so the bound one is read back for base.
    const auto *bound = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT);
    s.port = bound ? bound->port : config.port;
    const std::string host = config.address == "0.0.0.0" ? "127.0.0.1" : config.address;
    s.base = config.public_url.empty() ? "http://" + host + ":" + std::to_string(s.port) : config.public_url;
    while (!s.base.empty() && s.base.back() == '/') s.base.pop_back();
    s.server_list = s.ServerListText();
    s.Routes();
    // Wakes every 200 ms. A connection whose request started more than request_deadline_ms ago has
    // both directions of its copied socket shut down and its start set to 0, so it is cut only
    // once.
    s.watchdog = std::thread([&s] {
        std::unique_lock lock(s.open_mutex);
        while (!s.stopping) {
            const int64_t now = s.steady.NowMs();
            for (auto &[connection, socket] : s.open)
                if (socket.second != 0 && now - socket.second > s.config.request_deadline_ms) {
                    ::shutdown(socket.first, SHUT_RDWR);
                    socket.second = 0;  // cut once
                }
            s.open_changed.wait_for(lock, std::chrono::milliseconds(200));
        }
    });
    return true;
}

// Stops the daemon first so no callback runs, then closes the socket copies left, wakes and joins
// the watchdog, and frees the Impl. When nothing was started it does nothing.
void WebServer::Stop() {
    if (!impl_) return;
    if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
    {
        std::lock_guard lock(impl_->open_mutex);
        impl_->stopping = true;
        for (auto &[connection, socket] : impl_->open) ::close(socket.first);
        impl_->open.clear();
    }
    impl_->open_changed.notify_all();
    if (impl_->watchdog.joinable()) impl_->watchdog.join();
    impl_.reset();
}

// 0 when not started; otherwise the port actually bound.
uint16_t WebServer::port() const { return impl_ ? impl_->port : 0; }
const std::string &WebServer::base_url() const {
    static const std::string none;
    return impl_ ? impl_->base : none;
}
// An empty key when not started or when no key was loaded.
TUpdaterPublicKey WebServer::updater_public_key() const {
    return impl_ && impl_->key ? impl_->key->PublicKey() : TUpdaterPublicKey{};
}
const std::string &WebServer::updater_key_file() const {
    static const std::string none;
    return impl_ ? impl_->key_file : none;
}

}  // namespace zv::server
