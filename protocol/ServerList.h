// The server list file (Setting/Server.xml): one scrambled INI text with the server lines, the web
// address overrides and the login switch. The client reads it, the web server publishes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct TServerLine {
    std::string Name = "主服务器";
    std::string ChatServer = "127.0.0.1";
    std::string ChatServerPort = "8190";
    std::string HallServerIP = "127.0.0.1";
    std::string HallServerPort = "3000";
};

struct TServerListUrls {
    std::string Room_URL, WWW_URL, Login_URL, Update_URL, Sale_URL, Pay_URL, Car_URL;
};

struct TServerList {
    std::vector<TServerLine> Lines;  // sections Server1..Server10 that are present, in number order
    TServerListUrls Urls;
    int64_t LoginEnable = 1;
    std::string LoginReason = "服务器维护，暂停登录，稍后请重试！";

    static TServerList FromScrambledText(std::string_view file_text);
    static TServerList Load(const std::string &path);             // missing file: an empty list
    static std::string ToScrambledText(const TServerList &list);  // what the web server publishes
};

}  // namespace zv
