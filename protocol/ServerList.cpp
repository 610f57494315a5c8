/*
 * Converts between the server list and its file text. Reading unscrambles the whole text and
 * parses it as INI; writing builds the INI text, converts it to GBK and scrambles it in one piece.
 */
#include "protocol/ServerList.h"

#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "protocol/Scrambler.h"

namespace zv {

TServerList TServerList::FromScrambledText(std::string_view file_text) {
    TServerList list;
    IniText ini(UnscrambleText(file_text));
    // Keys absent from a present section take the TServerLine defaults.
    const TServerLine defaults;
    // Only Server1..Server10 are looked at and gaps are skipped: sections Server2 and Server5
    // yield two lines, in that order.
    for (int i = 1; i <= 10; ++i) {
        const std::string section = "Server" + std::to_string(i);
        if (!ini.SectionExists(section)) continue;
        TServerLine line;
        line.Name = ini.ReadString(section, "Name", defaults.Name);
        line.ChatServer = ini.ReadString(section, "ChatServer", defaults.ChatServer);
        line.ChatServerPort = ini.ReadString(section, "ChatServerPort", defaults.ChatServerPort);
        line.HallServerIP = ini.ReadString(section, "HallServerIP", defaults.HallServerIP);
        line.HallServerPort = ini.ReadString(section, "HallServerPort", defaults.HallServerPort);
        list.Lines.push_back(std::move(line));
    }
    list.Urls.Room_URL = ini.ReadString("URL", "Room_URL");
    list.Urls.WWW_URL = ini.ReadString("URL", "WWW_URL");
    list.Urls.Login_URL = ini.ReadString("URL", "Login_URL");
    list.Urls.Update_URL = ini.ReadString("URL", "Update_URL");
    list.Urls.Sale_URL = ini.ReadString("URL", "Sale_URL");
    list.Urls.Pay_URL = ini.ReadString("URL", "Pay_URL");
    list.Urls.Car_URL = ini.ReadString("URL", "Car_URL");
    // An absent Enable key leaves login enabled (1), and an absent Reason keeps the built-in
    // message.
    list.LoginEnable = ini.ReadInteger("Login", "Enable", 1);
    list.LoginReason = ini.ReadString("Login", "Reason", list.LoginReason);
    return list;
}

std::string TServerList::ToScrambledText(const TServerList &list) {
    std::string ini;
    auto put = [&](const std::string &key, const std::string &value) { ini += key + "=" + value + "\r\n"; };
    // At most ten lines are written, renumbered from 1, so lines read from Server2 and Server5 are
    // written back as Server1 and Server2.
    for (size_t i = 0; i < list.Lines.size() && i < 10; ++i) {
        const auto &l = list.Lines[i];
        ini += "[Server" + std::to_string(i + 1) + "]\r\n";
        put("Name", l.Name);
        put("ChatServer", l.ChatServer);
        put("ChatServerPort", l.ChatServerPort);
        put("HallServerIP", l.HallServerIP);
        put("HallServerPort", l.HallServerPort);
    }
    ini += "[URL]\r\n";
    put("Room_URL", list.Urls.Room_URL);
    put("WWW_URL", list.Urls.WWW_URL);
    put("Login_URL", list.Urls.Login_URL);
    put("Update_URL", list.Urls.Update_URL);
    put("Sale_URL", list.Urls.Sale_URL);
    put("Pay_URL", list.Urls.Pay_URL);
    put("Car_URL", list.Urls.Car_URL);
    ini += "[Login]\r\n";
    put("Enable", std::to_string(list.LoginEnable));
    put("Reason", list.LoginReason);
    // The whole text is converted and scrambled once, rather than per entry as WriteScrambled
    // does.
    return Scramble(ToGbk(ini));
}

}  // namespace zv
