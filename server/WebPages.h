// The markup of the reference web server's pages: the hall home with room cards, the district
// navigation, the room lists, the advertisement, registration, news and the other plain pages, all in
// one style that fits the hall's panes at any scaling; and the pictures the pages show, read from the
// server's document folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/RoomPictures.h"
#include "server/Store.h"

namespace zv::server {

// What the hall pages show: where they live, the rooms, and how many members each room has now.
struct HallSite {
    std::string base;  // the web server's address, without a trailing "/"
    const std::vector<Room> *rooms = nullptr;
    std::function<size_t(uint32_t room_id)> members_online;  // empty: none shown as 0
    std::function<bool(uint32_t room_id)> has_picture;       // uploaded by the room's staff
};

// A whole page in the house style; body is markup already escaped.
std::string StyledPage(const std::string &title, const std::string &body);
// The escaped text for HTML element content and attribute values.
std::string HtmlEscape(std::string_view text);

std::string HallHomePage(const HallSite &site);
std::string DistrictsPage(const HallSite &site);
std::string RoomListPage(const HallSite &site, uint32_t district);
// The pages without data of their own (advertisement, news, help, ...): path, title, text.
struct InfoPage {
    const char *path, *title, *text;
};
const std::vector<InfoPage> &InfoPages();
std::string InfoPageHtml(const HallSite &site, const InfoPage &page);

std::string RegistrationFormBody(const std::string &action, const std::string &nick,
                                 const std::string &problem);
// The marked account and password the registration window reads back.
std::string RegistrationResultBody(uint32_t id, const std::string &password);
std::string MessageBody(const std::string &text);

// The form that uploads a room's picture: member number, password, room, file. The announcement's
// form keeps its room fixed.
struct PictureForm {
    std::string action;
    std::string user, room;  // prefilled values, already checked to be numbers (or empty)
    std::string problem;     // shown above the form
};
std::string RoomPictureFormBody(const PictureForm &form);
// The announcement picture (picture_url empty: none yet) above the form that replaces it.
std::string RoomAnnouncementBody(const std::string &picture_url, const PictureForm &form);
std::string PictureUploadedBody(const std::string &picture_url);

// The member pages: each form asks for the member's number and password, and the answer is rendered
// for that one request (no session). user is a prefilled number, already checked (or empty); problem
// is shown above the form.
std::string LoginFormBody(const HallSite &site, const std::string &user, const std::string &problem);
std::string AccountBody(const HallSite &site, const Account &account);

// What a recharge may buy: yuan paid outside, gold credited once the administrator confirms the order.
inline constexpr int64_t kRechargeYuan[] = {10, 50, 100, 500};
inline constexpr int64_t kGoldPerYuan = 100;
std::string RechargeFormBody(const HallSite &site, const std::string &user, int64_t yuan,
                             const std::string &problem);
std::string RechargeOrderedBody(const HallSite &site, int64_t order, const Account &account, int64_t yuan);

std::string ExchangeFormBody(const HallSite &site, const std::string &user, const std::string &points,
                             const std::string &problem);
std::string ExchangedBody(const HallSite &site, int64_t points, int64_t gold, const Balances &after);

// The racing pastime: one page with everything inside it.
std::string CarGamePage();

// The files of the document folder, each under "/" + its path there.
struct StaticFile {
    std::string path, content_type, bytes;
};
std::vector<StaticFile> LoadStaticFiles(const std::string &folder);

}  // namespace zv::server
