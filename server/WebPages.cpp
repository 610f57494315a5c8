/*
 * Builds the HTML that the web server returns for the hall: the home page, the district side pane,
 * per-district room lists, fixed info pages, registration and picture-upload forms, member
 * account, recharge and exchange pages, and a self-contained racing game page. Every full page
 * goes through StyledPage, which wraps a body in one shared style sheet. The hall pages read the
 * room list and two optional callbacks from HallSite. Card, tab and news fragments are assembled
 * into those pages by plain string concatenation. Any text that comes from rooms, users or the
 * asset catalogue passes through HtmlEscape, while fixed markup and the site base are inserted as
 * they are. LoadStaticFiles separately reads a folder tree into memory so its files can be served
 * by path.
 */
#include "server/WebPages.h"

#include <algorithm>
#include <filesystem>

#include "platform/Files.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv::server {
namespace {

// One sheet for every page. Sizes are CSS pixels, so the pages scale with the hall's panes; the
// cards flow into as many columns as the pane is wide, down to one in the narrow district pane.
const char kStyle[] = R"(
:root{--coral:#ff6f61;--sun:#ffc857;--mint:#4ecdc4;--sky:#5da9e9;--lav:#9b8ce8;--ink:#3d3a4b;--paper:#fffaf0}
*{box-sizing:border-box}
body{margin:0;font:14px/1.5 "WenQuanYi Micro Hei","Noto Sans CJK SC","Microsoft YaHei",sans-serif;color:var(--ink);
 background:linear-gradient(180deg,#fff3ec 0,#fdf7ff 240px,#f7f8fc 100%)}
a{color:#d9480f;text-decoration:none}a:hover{text-decoration:underline}
.wrap{padding:12px 14px 20px}
.top{display:flex;align-items:center;gap:10px;padding:10px 14px;color:#fff;
 background:linear-gradient(90deg,var(--coral),#ff8fb1 60%,var(--lav));box-shadow:0 2px 6px rgba(61,58,75,.2)}
.top img{width:36px;height:36px}.top h1{font-size:20px;margin:0;letter-spacing:1px}
.top .sub{font-size:12px;opacity:.9}
.banner{display:block;width:100%;max-width:880px;height:auto;border-radius:12px;margin:12px auto 4px;
 box-shadow:0 2px 8px rgba(61,58,75,.15)}
h2{font-size:16px;margin:16px 0 8px;padding-left:10px;border-left:4px solid var(--coral)}
.tabs{display:flex;flex-wrap:wrap;gap:6px;margin:8px 0}
.tabs a{padding:3px 12px;border-radius:14px;background:#fff;border:1px solid #f1d5cf;color:var(--ink);font-size:13px}
.tabs a:hover{background:var(--sun);text-decoration:none}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(164px,1fr));gap:12px}
.card{background:#fff;border-radius:12px;overflow:hidden;box-shadow:0 2px 8px rgba(61,58,75,.12);display:flex;
 flex-direction:column}
.card img{width:100%;aspect-ratio:3/2;object-fit:cover;display:block}
.card .body{padding:6px 10px 8px}
.card .name{font-weight:bold;font-size:14px;display:block;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.card .meta{font-size:12px;color:#7a7687;display:flex;justify-content:space-between;align-items:center;gap:4px}
.card .meta span,.card .meta a{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}.card .name small{color:#9a96a7}
.mark{display:inline-block;font-size:11px;line-height:16px;padding:0 6px;border-radius:8px;color:#fff;margin-right:3px}
.lock{background:var(--lav)}.charge{background:var(--sun);color:var(--ink)}.live{background:var(--mint)}
.hidden{font-size:12px;color:#7a7687}
.news{list-style:none;margin:0;padding:0;background:#fff;border-radius:12px;box-shadow:0 2px 8px rgba(61,58,75,.1)}
.news li{padding:7px 12px;border-bottom:1px dashed #eee}.news li:last-child{border:0}
.news small{color:#9a96a7;float:right}
.side{padding:8px}
.side a.district{display:flex;align-items:center;gap:8px;margin:0 0 6px;padding:7px 10px;border-radius:10px;
 background:#fff;color:var(--ink);box-shadow:0 1px 4px rgba(61,58,75,.12)}
.side a.district:hover{background:var(--sun);text-decoration:none}
.dot{width:10px;height:10px;border-radius:50%;flex:none}
.side h3{font-size:13px;margin:12px 2px 6px;color:#7a7687}
.box{background:#fff;border-radius:12px;padding:14px 18px;box-shadow:0 2px 8px rgba(61,58,75,.12);max-width:560px}
.box p{margin:6px 0}
label{display:inline-block;min-width:5em}
input[type=text],input[type=password],input:not([type]){padding:5px 8px;border:1px solid #d8d4e4;border-radius:8px;
 font:inherit;width:14em}
input[type=submit]{padding:6px 22px;border:0;border-radius:16px;background:var(--coral);color:#fff;font:inherit;
 cursor:pointer}
.error{color:#c92a2a;background:#fff0f0;border-radius:8px;padding:6px 10px}
.ad{margin:0}.ad img{width:100%;height:100vh;object-fit:cover;display:block}
.empty{color:#9a96a7;padding:20px;text-align:center}
.pic{display:block;max-width:100%;border-radius:8px;margin:8px 0}
select{padding:5px 8px;border:1px solid #d8d4e4;border-radius:8px;font:inherit;width:14em}
.sheet{border-collapse:collapse;margin:6px 0}.sheet td{padding:4px 14px 4px 0}.sheet td:last-child{font-weight:bold}
.links{display:flex;flex-wrap:wrap;gap:8px;margin-top:10px}
.links a{padding:4px 14px;border-radius:14px;background:var(--sun);color:var(--ink)}
)";

// Colours for the district side pane's dots, picked in turn and wrapping after six.
const char *const kDotColours[] = {"#ff6f61", "#ffc857", "#4ecdc4", "#5da9e9", "#9b8ce8", "#ff8fb1"};

// Labels a district by number. Numbers 1 to 6 also get a fixed name, so 3 gives "3区 · 才艺表演", while
// 0 or 9 gives only "9区" or "0区". The result is plain text, and callers escape it before putting
// it into markup.
std::string DistrictName(uint32_t d) {
    static const char *const kNames[] = {"音乐大厅", "交友聊天", "才艺表演",
                                         "游戏娱乐", "情感天地", "新人专区"};
    const std::string n = std::to_string(d) + "区";
    return d >= 1 && d <= 6 ? n + " · " + kNames[d - 1] : n;
}

// A room link of the hall pages: the room number and the hidden-entry flag after the scheme.
std::string RoomHref(const Room &room, bool hidden) {
    return "http://" + std::to_string(room.id) + "&" + (hidden ? "1" : "0") + "/";
}

// Only the subtitle is escaped. site.base is trusted to be a plain URL prefix, because it is
// pasted straight into the logo's src attribute.
std::string Header(const HallSite &site, const std::string &subtitle) {
    return "<div class=\"top\"><img src=\"" + site.base +
           "/images/logo.png\" alt=\"\"><div><h1>Zavira视频社区</h1><div class=\"sub\">" +
           HtmlEscape(subtitle) + "</div></div></div>\n";
}

// Collects each distinct district number found among the rooms, in ascending order. Duplicates are
// removed by a linear search of what has been collected so far, which is fine for small room
// lists. No rooms means an empty vector, and then the tabs and the side pane list no districts.
std::vector<uint32_t> Districts(const HallSite &site) {
    std::vector<uint32_t> out;
    for (const auto &room : *site.rooms)
        if (std::find(out.begin(), out.end(), room.district) == out.end()) out.push_back(room.district);
    std::sort(out.begin(), out.end());
    return out;
}

std::string DistrictHref(const HallSite &site, uint32_t d) {
    // Links to the room list of one district, as a query parameter that RoomListPage's caller is
    // expected to read back.
    return site.base + "/rooms.aspx?areaid=" + std::to_string(d);
}

// Emits one card per room in list order. district 0 means every room, and any other value keeps
// only that district. When nothing matches, an empty-state note is placed inside the grid, so the
// closing div is always written.
std::string Cards(const HallSite &site, uint32_t district) {
    std::string out = "<div class=\"cards\">\n";
    size_t shown = 0;
    for (const auto &room : *site.rooms) {
        if (district != 0 && room.district != district) continue;
        ++shown;
        // members_online is optional; without it every room shows 0 online and no live mark.
        const size_t online = site.members_online ? site.members_online(room.id) : 0;
        std::string marks;
        if (online > 0) marks += "<span class=\"mark live\">热聊中</span>";
        if (!room.password.empty()) marks += "<span class=\"mark lock\">密码</span>";
        // A negative entry_charge is what marks a room as time-charged. Zero or positive values
        // add no mark.
        if (room.entry_charge < 0) marks += "<span class=\"mark charge\">计时</span>";
        // An uploaded picture is used only when has_picture is set and reports true for this room.
        // Otherwise the catalogue's stock picture for the room id is used, under site.base.
        const std::string picture = site.has_picture && site.has_picture(room.id)
                                        ? site.base + RoomPicturePath(room.id, RoomPictureKind::Room)
                                        : site.base + "/" + assets::RoomPicture(room.id);
        // the picture is a link of its own: its alternative text names the room it enters
        out += "<div class=\"card\"><a href=\"" + RoomHref(room, false) + "\"><img src=\"" + picture +
               "\" alt=\"" + HtmlEscape(room.name) + "\"></a><div class=\"body\"><a class=\"name\" href=\"" +
               RoomHref(room, false) + "\">" + HtmlEscape(room.name) + " <small>" + std::to_string(room.id) +
               "</small></a><div class=\"meta\"><span>" + HtmlEscape(DistrictName(room.district)) +
               "</span></div><div class=\"meta\"><span>在线 " + std::to_string(online) + " 人 " + marks +
               "</span><a class=\"hidden\" href=\"" + RoomHref(room, true) +
               "\">隐身进入</a></div></div></div>\n";
    }
    // shown counts matched rooms, so a district with no rooms, or a district number that no room
    // has, gets the empty note.
    if (shown == 0) out += "<div class=\"empty\">这个分区还没有房间。</div>\n";
    return out + "</div>\n";
}

// One tab per district that actually has rooms. A district is reachable only while at least one
// room is in it.
std::string Tabs(const HallSite &site) {
    std::string out = "<div class=\"tabs\">";
    for (uint32_t d : Districts(site))
        out += "<a href=\"" + DistrictHref(site, d) + "\">" + HtmlEscape(DistrictName(d)) + "</a>";
    return out + "</div>\n";
}

// A fixed news entry. The fields are static literals, and path is relative to site.base.
struct News {
    const char *date, *text, *path;
};
// These strings are compile-time constants with no markup characters, so NewsList writes them
// without escaping.
const News kNews[] = {
    {"06-18", "夏日歌会开唱，每晚八点音乐大厅不见不散", "/www.news.aspx"},
    {"06-15", "新人专区上线，新朋友进房即送小红花", "/www.news.aspx"},
    {"06-10", "烟花与魔法表情全新上架，快去房间里试试", "/www.news.aspx"},
    {"06-02", "社区文明公约：友善聊天，快乐交友", "/notice.aspx"},
};

// Shared by the home page and the news info page, so both always show the same list in this order.
std::string NewsList(const HallSite &site) {
    std::string out = "<ul class=\"news\">\n";
    for (const News &n : kNews)
        out += std::string("<li><a href=\"") + site.base + n.path + "\">" + n.text + "</a><small>" + n.date +
               "</small></li>\n";
    return out + "</ul>\n";
}

// Chooses a content type from the text after the last dot. With no dot, rfind gives npos and npos
// + 1 wraps to 0, so the whole path is compared and falls through to octet-stream. Matching is
// case-sensitive, so "a.PNG" is also octet-stream.
std::string TypeOf(const std::string &path) {
    const std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "jpg") return "image/jpeg";
    if (ext == "css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

// Replaces the five characters that could end an element's text or a quoted attribute. The result
// can therefore go inside element content or inside double- or single-quoted attribute values. The
// reserve covers only the unescaped size, and the string grows as entities are added.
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

// Only the title is escaped here. body is inserted verbatim, so callers must pass markup whose
// dynamic parts they have already escaped. The viewport meta tag and the CSS-pixel sheet let the
// same page fit the hall's differently sized panes.
std::string StyledPage(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n" + body +
           "\n</body></html>\n";
}

// District 0 makes Cards list every room under the hot rooms heading.
std::string HallHomePage(const HallSite &site) {
    return StyledPage("大厅首页", Header(site, "唱歌 · 聊天 · 交朋友") +
                                      "<div class=\"wrap\">\n<img class=\"banner\" src=\"" + site.base +
                                      "/images/ad/banner.png\" alt=\"\">\n" + Tabs(site) +
                                      "<h2>热门房间</h2>\n" + Cards(site, 0) + "<h2>社区新闻</h2>\n" +
                                      NewsList(site) + "</div>");
}

// Meant for the narrow side pane, so it has no header or banner. Links go to each district's list
// and then to four fixed extra pages.
std::string DistrictsPage(const HallSite &site) {
    std::string body = "<div class=\"side\">\n<h3>房间分区</h3>\n";
    size_t i = 0;
    // i is shared with the second loop, so colours keep cycling instead of restarting. With four
    // districts, the first extra link gets colour index 4 and the third gets index 0.
    for (uint32_t d : Districts(site))
        body += "<a class=\"district\" href=\"" + DistrictHref(site, d) +
                "\"><span class=\"dot\" style=\"background:" + kDotColours[i++ % 6] + "\"></span>" +
                HtmlEscape(DistrictName(d)) + "</a>\n";
    body += "<h3>更多</h3>\n";
    const std::pair<const char *, const char *> kMore[] = {{"/notice.aspx?popup=1", "社区公告"},
                                                           {"/game.aspx?isgame=1", "小游戏"},
                                                           {"/vip.aspx?isvip=1", "贵宾专区"},
                                                           {"/mall.aspx?getpara=1", "商城"}};
    // The query flags after each path are passed on to those pages as they are; InfoPages lists
    // them without query strings.
    for (const auto &[path, name] : kMore)
        body += "<a class=\"district\" href=\"" + site.base + path +
                "\"><span class=\"dot\" style=\"background:" + kDotColours[i++ % 6] + "\"></span>" + name +
                "</a>\n";
    return StyledPage("大厅", body + "</div>");
}

// The district number goes unchecked, so one with no rooms still renders, with the empty-state
// card text.
std::string RoomListPage(const HallSite &site, uint32_t district) {
    return StyledPage("房间列表", Header(site, DistrictName(district)) + "<div class=\"wrap\">\n" +
                                      Tabs(site) + "<h2>" + HtmlEscape(DistrictName(district)) + "</h2>\n" +
                                      Cards(site, district) + "</div>");
}

// A static table built on first call and returned by reference, so the reference stays valid for
// the program's lifetime. An empty text field marks pages whose body InfoPageHtml builds itself,
// or the ad page, which has no text at all.
const std::vector<InfoPage> &InfoPages() {
    static const std::vector<InfoPage> kPages = {
        {"/ad/test.html", "广告", ""},
        {"/forgetkey.aspx", "找回密码", "请联系客服找回密码。"},
        {"/userhelp.aspx", "帮助", "使用帮助：选择线路，输入号码和密码即可登录。"},
        {"/top10.aspx", "排行榜", "本周排行榜暂无数据。"},
        {"/www.news.aspx", "新闻", ""},
        {"/notice.aspx", "公告", "社区文明公约：友善聊天，快乐交友。请勿发布广告和不文明言论。"},
        {"/game.aspx", "小游戏", ""},
        {"/vip.aspx", "贵宾专区", "欢迎贵宾。贵宾可使用VIP表情、悄悄话和更多特权。"},
        {"/mall.aspx", "商城", ""},
        {"/message.aspx", "消息", "暂无消息。"},
        {"/UserGroup.aspx", "用户组", "用户组说明。"},
        {"/ImgExplain.aspx", "图标说明", "图标说明。"},
        {"/UserCar.aspx", "我的座驾", "暂无座驾。"},
        {"/CarList.aspx", "座驾列表", ""},
        {"/download/", "下载", "请下载完整安装程序重新安装。"},
    };
    return kPages;
}

// Chooses the body by exact path match. Paths without a special case show their fixed text escaped
// in a paragraph.
std::string InfoPageHtml(const HallSite &site, const InfoPage &page) {
    const std::string path = page.path;
    // the login window's pane is 440 x 100: the banner fills it
    if (path == "/ad/test.html")
        return StyledPage(page.title, "<div class=\"ad\"><img src=\"" + site.base +
                                          "/images/ad/banner.png\" alt=\"Zavira视频社区\"></div>");
    // The box div opened here is closed by the final return, along with the wrap div, so each
    // branch adds only inner markup.
    std::string body = "<div class=\"box\"><h2>" + HtmlEscape(page.title) + "</h2>\n";
    if (path == "/www.news.aspx") {
        body += NewsList(site);
    } else if (path == "/game.aspx") {
        // the games are played in the rooms; the racing pastime here needs no account
        body +=
            "<p>在房间的「游戏」页签里双击游戏即可开始，每局消耗 1 个游戏点；游戏点可用金币兑换，"
            "在房间里每满一小时还会赠送 1 个游戏点。</p>\n<ul>";
        // Only catalogue games with a movie set are listed by name. Others are left off this page.
        for (const auto &game : assets::Games())
            if (game.movie) body += "<li>" + HtmlEscape(game.name) + "</li>";
        body += "</ul>\n<p><a href=\"" + site.base +
                "/CarCilent/index.html\">赛车</a>：网页上就能玩的小游戏。</p>\n";
    } else if (path == "/mall.aspx") {
        // what the rooms sell, at the prices the room servers charge
        body += "<p>礼物在房间的礼物栏中赠送，价格如下：</p>\n<table>";
        // Only gifts with a positive price and a group from 1 to 6 are listed, one table row each,
        // showing price and unit.
        for (const auto &gift : assets::Gifts())
            if (gift.price > 0 && gift.group >= 1 && gift.group <= 6)
                body += "<tr><td>" + HtmlEscape(gift.name) + "</td><td>" + std::to_string(gift.price) +
                        " 金币/" + HtmlEscape(gift.unit) + "</td></tr>";
        body += "</table>\n<p><a href=\"" + site.base + "/CarList.aspx\">座驾列表</a> · <a href=\"" +
                site.base + "/recharge.aspx\">充值</a></p>\n";
    } else if (path == "/CarList.aspx") {
        // The cards grid from the shared sheet is reused with a small fixed-width picture. Each
        // car shows its catalogue picture, name and price.
        body += "<div class=\"cards\">";
        for (const auto &car : assets::Cars())
            body +=
                "<div class=\"card\"><div class=\"body\"><img style=\"width:120px;aspect-ratio:auto\" "
                "src=\"" +
                site.base + "/" + assets::CarPicture(car.id) + "\" alt=\"\"><div class=\"meta\"><span>" +
                HtmlEscape(car.name) + "</span><span>" + std::to_string(car.price) +
                " 金币</span></div></div></div>";
        body += "</div>\n";
    } else {
        body += "<p>" + HtmlEscape(page.text) + "</p>\n";
    }
    return StyledPage(page.title, Header(site, page.title) + "<div class=\"wrap\">" + body + "</div></div>");
}

// action is inserted as given, while the nickname is escaped because it is refilled from the
// user's last attempt. Password fields are never refilled, so after a problem the user must type
// both passwords again. The maxlength values limit only what the browser accepts.
std::string RegistrationFormBody(const std::string &action, const std::string &nick,
                                 const std::string &problem) {
    std::string body = "<div class=\"wrap\"><div class=\"box\"><h2>号码申请</h2>\n";
    // A non-empty problem is shown above the form. An empty string means a first visit with no
    // error.
    if (!problem.empty()) body += "<p class=\"error\">" + HtmlEscape(problem) + "</p>\n";
    body += "<form method=\"post\" action=\"" + action +
            "\" accept-charset=\"utf-8\">\n"
            "<p><label>昵称：</label><input name=\"nick\" maxlength=\"16\" value=\"" +
            HtmlEscape(nick) +
            "\"></p>\n"
            "<p><label>密码：</label><input name=\"pwd\" type=\"password\" maxlength=\"32\"></p>\n"
            "<p><label>确认密码：</label><input name=\"pwd2\" type=\"password\" maxlength=\"32\"></p>\n"
            "<p><label></label><input type=\"submit\" value=\"申请\"></p>\n</form></div></div>";
    return body;
}

// The two spans carry fixed ids, UserID and pwd, so a client page can read the new number and
// password from the document.
std::string RegistrationResultBody(uint32_t id, const std::string &password) {
    return "<div class=\"wrap\"><div class=\"box\"><h2>号码申请成功</h2>\n<p>您的号码：<span id=\"UserID\">" +
           std::to_string(id) + "</span></p>\n<p>您的密码：<span id=\"pwd\">" + HtmlEscape(password) +
           "</span></p>\n<p>关闭本窗口后将自动登录。</p></div></div>";
}

std::string MessageBody(const std::string &text) {
    return "<div class=\"wrap\"><div class=\"box\"><p>" + HtmlEscape(text) + "</p></div></div>";
}

namespace {

// Shared by the room-picture and announcement forms. multipart/form-data is needed for the file
// field. Unlike MemberForm, the action is escaped here.
std::string PictureFormMarkup(const PictureForm &form, bool room_fixed) {
    std::string out;
    if (!form.problem.empty()) out += "<p class=\"error\">" + HtmlEscape(form.problem) + "</p>\n";
    out += "<form method=\"post\" action=\"" + HtmlEscape(form.action) +
           "\" enctype=\"multipart/form-data\" accept-charset=\"utf-8\">\n"
           "<p><label>用户号码：</label><input name=\"id\" maxlength=\"10\" value=\"" +
           HtmlEscape(form.user) +
           "\"></p>\n"
           "<p><label>密码：</label><input name=\"pwd\" type=\"password\" maxlength=\"32\"></p>\n";
    // When the room is fixed, its number is sent in a hidden field and shown as text, so it cannot
    // be edited. Otherwise it is an editable, prefilled input.
    if (room_fixed)
        out += "<input type=\"hidden\" name=\"roomid\" value=\"" + HtmlEscape(form.room) +
               "\"><p><label>房间号码：</label>" + HtmlEscape(form.room) + "</p>\n";
    else
        out += "<p><label>房间号码：</label><input name=\"roomid\" maxlength=\"10\" value=\"" +
               HtmlEscape(form.room) + "\"></p>\n";
    return out +
           "<p><label>图片：</label><input name=\"pic\" type=\"file\" "
           "accept=\"image/jpeg,image/png,image/gif,image/bmp\"></p>\n"
           "<p><label></label>JPG、PNG、GIF或BMP图片，不大于512KB。</p>\n"
           "<p><label></label><input type=\"submit\" value=\"上传\"></p>\n</form>";
}

}  // namespace

std::string RoomPictureFormBody(const PictureForm &form) {
    return "<div class=\"wrap\"><div class=\"box\"><h2>上传房间图片</h2>\n" + PictureFormMarkup(form, false) +
           "</div></div>";
}

std::string RoomAnnouncementBody(const std::string &picture_url, const PictureForm &form) {
    std::string body = "<div class=\"wrap\"><div class=\"box\"><h2>房间公告</h2>\n";
    // An empty URL means no announcement picture exists yet, and a placeholder line is shown
    // instead of an image.
    body += picture_url.empty()
                ? "<p>暂无公告。</p>\n"
                : "<img class=\"pic\" src=\"" + HtmlEscape(picture_url) + "\" alt=\"房间公告\">\n";
    return body + "<h2>上传房间公告图片</h2>\n" + PictureFormMarkup(form, true) + "</div></div>";
}

std::string PictureUploadedBody(const std::string &picture_url) {
    return "<div class=\"wrap\"><div class=\"box\"><h2>上传成功</h2>\n<img class=\"pic\" src=\"" +
           HtmlEscape(picture_url) + "\" alt=\"\"></div></div>";
}

namespace {

// The title appears both in the header bar and as the box heading. The returned fragment is a body
// that callers wrap with StyledPage.
std::string MemberPage(const HallSite &site, const std::string &title, const std::string &inner) {
    return Header(site, title) + "<div class=\"wrap\"><div class=\"box\"><h2>" + HtmlEscape(title) +
           "</h2>\n" + inner + "</div></div>";
}

// number and password first, then the page's own fields
std::string MemberForm(const std::string &action, const std::string &user, const std::string &problem,
                       const std::string &fields, const std::string &submit) {
    std::string out;
    if (!problem.empty()) out += "<p class=\"error\">" + HtmlEscape(problem) + "</p>\n";
    // The problem paragraph goes before the form. fields and submit are inserted as markup, so
    // callers build fields with their own escaping.
    return out + "<form method=\"post\" action=\"" + action +
           "\" accept-charset=\"utf-8\">\n"
           "<p><label>用户号码：</label><input name=\"id\" maxlength=\"10\" value=\"" +
           HtmlEscape(user) +
           "\"></p>\n"
           "<p><label>密码：</label><input name=\"pwd\" type=\"password\" maxlength=\"32\"></p>\n" +
           fields + "<p><label></label><input type=\"submit\" value=\"" + submit + "\"></p>\n</form>";
}

// Two-column label and value table. Both cells are escaped, and the shared sheet bolds the value
// column.
std::string Sheet(const std::vector<std::pair<std::string, std::string>> &rows) {
    std::string out = "<table class=\"sheet\">";
    for (const auto &row : rows)
        out += "<tr><td>" + HtmlEscape(row.first) + "</td><td>" + HtmlEscape(row.second) + "</td></tr>";
    return out + "</table>\n";
}

std::string Links(const HallSite &site) {
    return "<div class=\"links\"><a href=\"" + site.base + "/recharge.aspx\">充值</a><a href=\"" + site.base +
           "/exchange.aspx\">积分兑换</a><a href=\"" + site.base + "/top10.aspx\">排行榜</a><a href=\"" +
           site.base + "/login.aspx\">我的账户</a></div>\n";
}

// rows is taken by value so callers can pass leading rows inline. The four balances are always
// appended after them, in a fixed order.
std::string BalanceRows(const Balances &b, std::vector<std::pair<std::string, std::string>> rows) {
    rows.insert(rows.end(), {{"金币", std::to_string(b.gold)},
                             {"积分", std::to_string(b.points)},
                             {"保险箱金币", std::to_string(b.safe_gold)},
                             {"保险箱积分", std::to_string(b.safe_points)}});
    return Sheet(rows);
}

}  // namespace

std::string LoginFormBody(const HallSite &site, const std::string &user, const std::string &problem) {
    // The login page adds no extra fields; its form posts back to the login path.
    return MemberPage(site, "会员登录", MemberForm("/login.aspx", user, problem, "", "登录"));
}

// The group is printed as its integer value through int(), not as a name.
std::string AccountBody(const HallSite &site, const Account &a) {
    return MemberPage(site, "我的账户",
                      BalanceRows({a.gold, a.points, a.safe_gold, a.safe_points},
                                  {{"号码", std::to_string(a.id)},
                                   {"昵称", a.nickname},
                                   {"用户组", std::to_string(int(a.group))}}) +
                          Links(site));
}

// Each option shows yuan and the gold that kGoldPerYuan gives for it. The option equal to the yuan
// argument is preselected, and if none matches the browser falls back to the first.
std::string RechargeFormBody(const HallSite &site, const std::string &user, int64_t yuan,
                             const std::string &problem) {
    std::string select = "<p><label>充值金额：</label><select name=\"yuan\">";
    for (int64_t y : kRechargeYuan)
        select += "<option value=\"" + std::to_string(y) + "\"" + (y == yuan ? " selected" : "") + ">" +
                  std::to_string(y) + " 元（" + std::to_string(y * kGoldPerYuan) + " 金币）</option>";
    select += "</select></p>\n";
    return MemberPage(site, "充值",
                      "<p>1 元可充 " + std::to_string(kGoldPerYuan) +
                          " 金币。提交后生成充值订单，管理员确认收款后金币到账。</p>\n" +
                          MemberForm("/recharge.aspx", user, problem, select, "提交订单"));
}

// The gold shown is recomputed here as yuan times kGoldPerYuan, and the status is always the
// pending text. This page records nothing; it only reports the order number it is given.
std::string RechargeOrderedBody(const HallSite &site, int64_t order, const Account &a, int64_t yuan) {
    return MemberPage(site, "充值订单已提交",
                      Sheet({{"订单号", std::to_string(order)},
                             {"号码", std::to_string(a.id)},
                             {"金额", std::to_string(yuan) + " 元"},
                             {"金币", std::to_string(yuan * kGoldPerYuan)},
                             {"状态", "等待确认"}}) +
                          "<p>请记下订单号。管理员确认收款后，金币将存入您的账户。</p>\n" + Links(site));
}

// points is kept as the raw string the user typed, so an invalid entry is shown back as it was and
// not as a parsed number.
std::string ExchangeFormBody(const HallSite &site, const std::string &user, const std::string &points,
                             const std::string &problem) {
    const std::string field = "<p><label>兑换积分：</label><input name=\"points\" maxlength=\"12\" value=\"" +
                              HtmlEscape(points) + "\"></p>\n";
    // The same percent fills both the ratio and the per-100 example, so 100 points give exactly
    // kDefaultExchangePercent gold.
    return MemberPage(site, "积分兑换",
                      "<p>积分可按 " + std::to_string(kDefaultExchangePercent) +
                          "% 兑换成金币（每 100 积分换 " + std::to_string(kDefaultExchangePercent) +
                          " 金币），每次至少 " + std::to_string(kMinExchangePoints) + " 积分。</p>\n" +
                          MemberForm("/exchange.aspx", user, problem, field, "兑换"));
}

// Shows the points spent, the gold received and the four balances after the exchange, taken from
// after, with no leading rows.
std::string ExchangedBody(const HallSite &site, int64_t points, int64_t gold, const Balances &after) {
    return MemberPage(site, "兑换成功",
                      "<p>您用 " + std::to_string(points) + " 积分兑换了 " + std::to_string(gold) +
                          " 金币。</p>\n" + BalanceRows(after, {}) + Links(site));
}

namespace {

// Everything the game needs is inside the page: no pictures, no requests, no money.
const char kCarGame[] = R"GAME(<div class="wrap" style="text-align:center">
<h2 style="display:inline-block">赛车小游戏</h2>
<p>用 ← → 方向键左右转向，↑ 加速，↓ 减速，躲开路上的障碍物。</p>
<p>得分：<b id="score">0</b>　最高：<b id="best">0</b></p>
<canvas id="road" width="360" height="480" style="background:#555;border-radius:12px;max-width:100%"></canvas>
<p><input type="submit" id="restart" value="重新开始"></p>
</div>
<script>
(function () {
  var cv = document.getElementById('road'), g = cv.getContext('2d');
  var W = cv.width, H = cv.height, LANE = 3, RW = 240, RX = (W - RW) / 2;
  var car, rocks, speed, score, best = 0, over, stripe, keys = {}, last;
  function reset() {
    car = {x: W / 2 - 15, y: H - 80, w: 30, h: 50};
    rocks = []; speed = 4; score = 0; over = false; stripe = 0; last = 0;
  }
  function spawn() {
    var lane = Math.floor(Math.random() * LANE), w = 34 + Math.random() * 20;
    rocks.push({x: RX + lane * RW / LANE + (RW / LANE - w) / 2, y: -40, w: w, h: 30,
                c: ['#ff6f61', '#ffc857', '#4ecdc4', '#9b8ce8'][Math.floor(Math.random() * 4)]});
  }
  function hit(a, b) {
    return a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;
  }
  function step() {
    if (over) return;
    if (keys.ArrowLeft) car.x -= 5;
    if (keys.ArrowRight) car.x += 5;
    if (keys.ArrowUp) speed = Math.min(12, speed + 0.1);
    if (keys.ArrowDown) speed = Math.max(2, speed - 0.2);
    car.x = Math.max(RX + 4, Math.min(RX + RW - car.w - 4, car.x));
    stripe = (stripe + speed) % 40;
    last += speed;
    if (last > 160) { last = 0; spawn(); }
    rocks.forEach(function (r) { r.y += speed; });
    rocks = rocks.filter(function (r) { return r.y < H; });
    score += Math.round(speed);
    speed = Math.min(12, speed + 0.002);
    if (rocks.some(function (r) { return hit(car, r); })) {
      over = true;
      best = Math.max(best, score);
    }
  }
  function draw() {
    g.fillStyle = '#6fbf73'; g.fillRect(0, 0, W, H);
    g.fillStyle = '#555'; g.fillRect(RX, 0, RW, H);
    g.fillStyle = '#fff';
    for (var l = 1; l < LANE; ++l)
      for (var y = -40 + stripe; y < H; y += 40) g.fillRect(RX + l * RW / LANE - 2, y, 4, 22);
    rocks.forEach(function (r) { g.fillStyle = r.c; g.fillRect(r.x, r.y, r.w, r.h); });
    g.fillStyle = '#d9480f'; g.fillRect(car.x, car.y, car.w, car.h);
    g.fillStyle = '#9fd3ff'; g.fillRect(car.x + 5, car.y + 8, car.w - 10, 12);
    g.fillStyle = '#222';
    [[-4, 6], [car.w - 2, 6], [-4, car.h - 18], [car.w - 2, car.h - 18]].forEach(function (p) {
      g.fillRect(car.x + p[0], car.y + p[1], 6, 12);
    });
    document.getElementById('score').textContent = score;
    document.getElementById('best').textContent = best;
    if (over) {
      g.fillStyle = 'rgba(0,0,0,.55)'; g.fillRect(0, H / 2 - 40, W, 80);
      g.fillStyle = '#fff'; g.font = 'bold 22px sans-serif'; g.textAlign = 'center';
      g.fillText('撞车了！得分 ' + score, W / 2, H / 2 + 8);
    }
  }
  function frame() { step(); draw(); requestAnimationFrame(frame); }
  document.addEventListener('keydown', function (e) {
    if (e.key.indexOf('Arrow') === 0) { keys[e.key] = true; e.preventDefault(); }
  });
  document.addEventListener('keyup', function (e) { keys[e.key] = false; });
  document.getElementById('restart').addEventListener('click', function () { reset(); cv.focus(); });
  reset();
  requestAnimationFrame(frame);
})();
</script>)GAME";

}  // namespace

// The game's markup and script are a fixed literal with their own inline styles. Nothing in it
// depends on the site, and it makes no requests. The script loops step then draw on each animation
// frame. Obstacles spawn every 160 units of distance, and speed stays between 2 and 12.
std::string CarGamePage() { return StyledPage("赛车", kCarGame); }

// Walks the folder recursively using the error_code overloads, so a missing or unreadable folder
// yields an empty or partial list rather than throwing. Iteration stops at the first error.
std::vector<StaticFile> LoadStaticFiles(const std::string &folder) {
    namespace fs = std::filesystem;
    std::vector<StaticFile> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Directories and other non-regular entries are skipped, and a failed status check also
        // counts as not a regular file.
        if (!it->is_regular_file(ec)) continue;
        // generic_string gives forward slashes on every platform, so "images/logo.png" under the
        // folder becomes the served path "/images/logo.png".
        const std::string rel = fs::relative(it->path(), folder, ec).generic_string();
        if (ec || rel.empty()) continue;
        // A file that ReadWholeFile cannot read is left out silently; the walk goes on with the
        // next entry.
        if (auto bytes = ReadWholeFile(it->path().string()))
            out.push_back({"/" + rel, TypeOf(rel), std::move(*bytes)});
    }
    // Directory iteration order is unspecified, so the list is sorted by path to give the same
    // order on every run.
    std::sort(out.begin(), out.end(),
              [](const StaticFile &a, const StaticFile &b) { return a.path < b.path; });
    return out;
}

}  // namespace zv::server
