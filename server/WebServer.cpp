#include "server/WebServer.h"

#include <httplib.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Text.h"
#include "protocol/Digest.h"
#include "server/Store.h"

namespace zv::server {
namespace {

constexpr size_t kMaxUpdaterBytes = 64u << 20;
constexpr size_t kMaxResults = 1000;
constexpr uint32_t kFirstMemberId = 10001;
constexpr const char *kUpdaterPath = "/download/Update";
constexpr const char *kRegistrationPath = "/Registration.aspx";

// Routes are regular expressions; the brand's paths are literal.
std::string Literal(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (std::string_view(".?+*()[]{}|^$\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Page(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

void SendPage(httplib::Response &res, int status, const std::string &title, const std::string &body) {
    res.status = status;
    res.set_content(Page(title, body), "text/html; charset=utf-8");
}

// Plain pages of the brand's addresses: path, title, text.
struct PlainPage {
    const char *path, *title, *text;
};
const PlainPage kPlainPages[] = {
    {"/ad/test.html", "广告", "Zavira视频社区，精彩无限。"},
    {"/forgetkey.aspx", "找回密码", "请联系客服找回密码。"},
    {"/userhelp.aspx", "帮助", "使用帮助：选择线路，输入号码和密码即可登录。"},
    {"/top10.aspx", "排行榜", "本周排行榜暂无数据。"},
    {"/recharge.aspx", "充值", "充值服务暂未开放。"},
    {"/login.aspx", "登录", "网页登录暂未开放。"},
    {"/uploadroompic.aspx", "房间图片", "房间图片上传暂未开放。"},
    {"/www.news.aspx", "新闻", "社区新闻：欢迎新朋友。"},
    {"/notice.aspx", "公告", "社区公告。"},
    {"/game.aspx", "小游戏", "小游戏即将开放。"},
    {"/vip.aspx", "贵宾专区", "欢迎贵宾。"},
    {"/mall.aspx", "商城", "商城即将开放。"},
    {"/exchange.aspx", "兑换", "积分兑换暂未开放。"},
    {"/message.aspx", "消息", "暂无消息。"},
    {"/UserGroup.aspx", "用户组", "用户组说明。"},
    {"/ImgExplain.aspx", "图标说明", "图标说明。"},
    {"/UserCar.aspx", "我的座驾", "暂无座驾。"},
    {"/CarList.aspx", "座驾列表", "暂无座驾。"},
    {"/RoomAnnouncement.aspx", "房间公告", "暂无公告。"},
    {"/CarCilent/index.html", "赛车", "赛车游戏暂未开放。"},
    {"/download/", "下载", "请下载完整安装程序重新安装。"},
};

const char kGiftList[] = R"(<?xml version="1.0" encoding="utf-8"?>
<GiftList>
  <Gift GiftID="1" GiftName="玫瑰" GiftUnit="朵" GiftPrice="100" GroupID="1" Notick="false" ExchangePercent="80"/>
  <Gift GiftID="2" GiftName="握手" GiftUnit="个" GiftPrice="50" GroupID="2" Notick="false" ExchangePercent="80"/>
  <Gift GiftID="3" GiftName="鸡蛋" GiftUnit="个" GiftPrice="10" GroupID="3" Notick="false"/>
  <Gift GiftID="4" GiftName="金条" GiftUnit="根" GiftPrice="10000" GroupID="4" Notick="true" ExchangePercent="90"/>
  <Gift GiftID="5" GiftName="跑车" GiftUnit="辆" GiftPrice="50000" GroupID="5" Notick="false"/>
  <Gift GiftID="6" GiftName="幸运星" GiftUnit="颗" GiftPrice="100" GroupID="6" Notick="false" ExchangePercent="50"/>
  <Gift GiftID="412" GiftName="本房烟花" GiftUnit="个" GiftPrice="100000" GroupID="5" Notick="false"/>
  <Gift GiftID="413" GiftName="全站烟花" GiftUnit="个" GiftPrice="300000" GroupID="5" Notick="false"/>
</GiftList>
)";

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
    if (pw.size() < 6 || pw.size() > 32) return "密码长度应为6到32个字符。";
    for (unsigned char c : pw)
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'')
            return "密码只能包含字母、数字和常用符号（不含空格和 < > & \" '）。";
    if (pw != repeated) return "两次输入的密码不一致。";
    return {};
}

std::string NicknameProblem(const std::string &nick) {
    if (nick.empty()) return "请输入昵称。";
    for (unsigned char c : nick)
        if (c < 0x20 || c == 0x7F) return "昵称含有不允许的字符。";
    const std::string gbk = ToGbk(nick);
    if (FromGbk(gbk) != nick) return "昵称含有不支持的字符。";
    if (gbk.size() > 32) return "昵称太长（最多16个汉字或32个字母）。";
    return {};
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

struct WebServer::Impl {
    WebConfig config;
    SteadyClock steady;
    httplib::Server http;
    std::thread thread;
    uint16_t port = 0;
    std::string base;
    std::string key_file;
    std::optional<TUpdaterSigningKey> key;
    std::string updater, updater_sig;  // empty when the data folder has no updater
    std::string server_list;

    std::mutex store_mutex;  // registrations one at a time on their own connection
    std::unique_ptr<Store> store;

    struct Result {
        uint32_t id;
        std::string password;
        int64_t expires_ms;
    };
    std::mutex results_mutex;
    std::map<std::string, Result> results;

    const Clock &clock() const { return config.clock ? *config.clock : steady; }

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

    std::string ServerListText() const {
        TServerList list;
        list.Lines = config.lines;
        if (list.Lines.empty()) list.Lines.push_back(TServerLine{});
        list.Urls = {base, base, base, base, base, base, base};
        return TServerList::ToScrambledText(list);
    }

    // A room link of the hall pages: the room number and the hidden-entry flag after the scheme.
    static std::string RoomLink(const Room &room, bool hidden) {
        return "<a href=\"http://" + std::to_string(room.id) + "&" + (hidden ? "1" : "0") + "/\">" +
               (hidden ? std::string("隐身进入") : HtmlEscape(room.name)) + "</a>";
    }

    std::string RoomList(uint32_t district) const {
        std::string body = "<ul>";
        for (const auto &room : config.rooms) {
            if (district != 0 && room.district != district) continue;
            body += "<li>" + RoomLink(room, false) + " (" + std::to_string(room.id) + ")";
            if (room.entry_charge < 0) body += " 计时房间";
            if (!room.password.empty()) body += " 密码房间";
            body += " <small>" + RoomLink(room, true) + "</small></li>";
        }
        return body + "</ul>";
    }

    std::vector<uint32_t> Districts() const {
        std::vector<uint32_t> out;
        for (const auto &room : config.rooms)
            if (std::find(out.begin(), out.end(), room.district) == out.end()) out.push_back(room.district);
        std::sort(out.begin(), out.end());
        return out;
    }

    void HallRoutes() {
        // the hall home page: every room, and links of the other kinds the hall window knows
        http.Get(Literal("/"), [this](const httplib::Request &, httplib::Response &res) {
            SendPage(res, 200, "大厅首页",
                     "<h1>Zavira视频社区</h1>\n<h2>全部房间</h2>\n" + RoomList(0) + "<p><a href=\"" + base +
                         "/www.news.aspx\">社区新闻</a></p>");
        });
        // the district list: each district opens its room list in the hall pane
        http.Get(Literal("/area.aspx"), [this](const httplib::Request &, httplib::Response &res) {
            std::string body = "<h3>房间分区</h3><ul>";
            for (uint32_t d : Districts())
                body += "<li><a href=\"" + base + "/rooms.aspx?areaid=" + std::to_string(d) + "\">" +
                        std::to_string(d) + "区</a></li>";
            body +=
                "</ul><h3>更多</h3><ul>"
                "<li><a href=\"" +
                base +
                "/notice.aspx?popup=1\">社区公告</a></li>"
                "<li><a href=\"" +
                base +
                "/game.aspx?isgame=1\">小游戏</a></li>"
                "<li><a href=\"" +
                base +
                "/vip.aspx?isvip=1\">贵宾专区</a></li>"
                "<li><a href=\"" +
                base + "/mall.aspx?getpara=1\">商城</a></li></ul>";
            SendPage(res, 200, "大厅", body);
        });
        // one district's rooms
        http.Get(Literal("/rooms.aspx"), [this](const httplib::Request &req, httplib::Response &res) {
            const std::string area = req.get_param_value("areaid");
            if (area.empty() || area.size() > 9 || area.find_first_not_of("0123456789") != std::string::npos)
                return SendPage(res, 400, "房间列表", "<p>分区号码不对。</p>");
            const uint32_t district = static_cast<uint32_t>(std::stoul(area));
            SendPage(res, 200, "房间列表",
                     "<h2>" + std::to_string(district) + "区</h2>\n" + RoomList(district));
        });
    }

    void Routes() {
        HallRoutes();
        for (const auto &p : kPlainPages) {
            const PlainPage page = p;
            http.Get(Literal(page.path), [page](const httplib::Request &, httplib::Response &res) {
                SendPage(res, 200, page.title,
                         "<h1>" + HtmlEscape(page.title) + "</h1>\n<p>" + HtmlEscape(page.text) + "</p>");
            });
        }
        http.Get(Literal("/Version.xml"), [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(VersionFile(), "text/plain; charset=gbk");
        });
        http.Get(Literal("/Server.xml"), [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(server_list, "text/plain");
        });
        http.Get(Literal("/xml/GiftList.xml"), [](const httplib::Request &, httplib::Response &res) {
            res.set_content(kGiftList, "text/xml; charset=utf-8");
        });
        http.Get(kUpdaterPath, [this](const httplib::Request &, httplib::Response &res) {
            if (updater.empty()) return SendPage(res, 404, "没有升级程序", "<p>没有升级程序。</p>");
            // served from the one copy; the library asks for the ranges a resuming client wants
            res.set_content_provider(updater.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink &sink) {
                                         return sink.write(updater.data() + offset,
                                                           std::min<size_t>(length, 65536));
                                     });
        });
        http.Get(Literal(std::string(kUpdaterPath) + kSignatureSuffix),
                 [this](const httplib::Request &, httplib::Response &res) {
                     if (updater_sig.empty())
                         return SendPage(res, 404, "没有升级程序", "<p>没有升级程序。</p>");
                     res.set_content(updater_sig, "text/plain");
                 });
        http.Get(Literal(kRegistrationPath), [this](const httplib::Request &req, httplib::Response &res) {
            if (req.has_param("result")) return ShowResult(req.get_param_value("result"), res);
            SendPage(res, 200, "号码申请", Form("", ""));
        });
        http.Post(Literal(kRegistrationPath),
                  [this](const httplib::Request &req, httplib::Response &res) { Register(req, res); });

        http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            if (res.body.empty())
                SendPage(res, res.status, "错误", "<p>" + std::to_string(res.status) + "</p>");
        });
        http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            SendPage(res, 500, "错误", "<p>服务器内部错误。</p>");
        });
    }

    static std::string Form(const std::string &nick, const std::string &problem) {
        std::string body = "<h1>号码申请</h1>\n";
        if (!problem.empty()) body += "<p class=\"error\">" + HtmlEscape(problem) + "</p>\n";
        body += std::string("<form method=\"post\" action=\"") + kRegistrationPath +
                "\" accept-charset=\"utf-8\">\n"
                "<p>昵称：<input name=\"nick\" maxlength=\"16\" value=\"" +
                HtmlEscape(nick) +
                "\"></p>\n"
                "<p>密码：<input name=\"pwd\" type=\"password\" maxlength=\"32\"></p>\n"
                "<p>确认密码：<input name=\"pwd2\" type=\"password\" maxlength=\"32\"></p>\n"
                "<p><input type=\"submit\" value=\"申请\"></p>\n</form>";
        return body;
    }

    void Register(const httplib::Request &req, httplib::Response &res) {
        const std::string nick = Trim(req.get_param_value("nick"));
        const std::string pw = req.get_param_value("pwd"), pw2 = req.get_param_value("pwd2");
        std::string problem = NicknameProblem(nick);
        if (problem.empty()) problem = PasswordProblem(pw, pw2);
        if (!problem.empty()) return SendPage(res, 400, "号码申请", Form(nick, problem));

        uint32_t id = 0;
        {
            std::lock_guard lock(store_mutex);
            AccountFields fields;
            fields.nickname = nick;
            fields.password_md5 = MD5Hex(ToGbk(pw));
            for (int attempt = 0; attempt < 5 && id == 0; ++attempt) {
                const uint32_t next = std::max(kFirstMemberId, store->HighestMemberId() + 1);
                if (next >= kGuestIdBase) break;
                try {
                    store->AddAccount(next, fields);
                    id = next;
                } catch (const StoreError &) {
                    if (!store->FindAccount(next)) throw;  // not a race with another writer
                }
            }
        }
        if (id == 0) return SendPage(res, 503, "号码申请", "<p>暂时无法申请号码，请稍后再试。</p>");

        const std::string token = RandomHex(16);
        {
            std::lock_guard lock(results_mutex);
            Purge();
            if (results.size() >= kMaxResults) results.erase(results.begin());
            results[token] = Result{id, pw, clock().NowMs() + config.result_lifetime_ms};
        }
        // the answer has its own address, so the client can fetch it again; the password stays out of it
        res.status = 303;
        res.set_header("Location", std::string(kRegistrationPath) + "?result=" + token);
        res.set_header("Cache-Control", "no-store");
    }

    void Purge() {
        const int64_t now = clock().NowMs();
        std::erase_if(results, [now](const auto &r) { return r.second.expires_ms <= now; });
    }

    void ShowResult(const std::string &token, httplib::Response &res) {
        std::optional<Result> found;
        {
            std::lock_guard lock(results_mutex);
            Purge();
            if (auto it = results.find(token); it != results.end()) found = it->second;
        }
        if (!found) return SendPage(res, 400, "号码申请", "<p>申请结果已过期，请重新申请。</p>");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        SendPage(res, 200, "号码申请成功",
                 "<h1>号码申请成功</h1>\n<p>您的号码：<span id=\"UserID\">" + std::to_string(found->id) +
                     "</span></p>\n<p>您的密码：<span id=\"pwd\">" + HtmlEscape(found->password) +
                     "</span></p>\n<p>关闭本窗口后将自动登录。</p>");
    }
};

WebServer::WebServer() = default;
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebConfig &config, std::string &error) {
    Stop();
    impl_ = std::make_unique<Impl>();
    Impl &s = *impl_;
    s.config = config;
    try {
        if (!s.LoadKey(error)) return false;
        s.LoadUpdater();
        s.store = Store::Open(config.database, StoreOptions{config.hash_iterations});
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }

    // the library's default shares the port (SO_REUSEPORT): a second server would take half the requests
    s.http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.http.set_read_timeout(5, 0);
    s.http.set_write_timeout(5, 0);
    s.http.set_keep_alive_timeout(5);
    s.http.set_keep_alive_max_count(50);
    s.http.set_payload_max_length(16 * 1024);
    const int bound = config.port == 0
                          ? s.http.bind_to_any_port(config.address)
                          : (s.http.bind_to_port(config.address, config.port) ? config.port : -1);
    if (bound <= 0) {
        error =
            "cannot listen on " + config.address + ":" + std::to_string(config.port) + " for the web server";
        return false;
    }
    s.port = uint16_t(bound);
    const std::string host = config.address == "0.0.0.0" ? "127.0.0.1" : config.address;
    s.base = config.public_url.empty() ? "http://" + host + ":" + std::to_string(s.port) : config.public_url;
    while (!s.base.empty() && s.base.back() == '/') s.base.pop_back();
    s.server_list = s.ServerListText();
    s.Routes();
    s.thread = std::thread([&s] { s.http.listen_after_bind(); });
    // a stop before the loop runs would be lost
    for (int i = 0; i < 5000 && !s.http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WebServer::Stop() {
    if (!impl_) return;
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_.reset();
}

uint16_t WebServer::port() const { return impl_ ? impl_->port : 0; }
const std::string &WebServer::base_url() const {
    static const std::string none;
    return impl_ ? impl_->base : none;
}
TUpdaterPublicKey WebServer::updater_public_key() const {
    return impl_ && impl_->key ? impl_->key->PublicKey() : TUpdaterPublicKey{};
}
const std::string &WebServer::updater_key_file() const {
    static const std::string none;
    return impl_ ? impl_->key_file : none;
}

}  // namespace zv::server
