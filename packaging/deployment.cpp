// Writes the files an installed program directory starts from: the server list (Setting/Server.xml)
// and the version file (Version.xml), both naming the community at HOST with the reference servers'
// ports. The client replaces neither; it keeps what it later downloads in the user's folders.
//   zvdeployment PROGRAM_DIR HOST [WEB_PORT]
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "protocol/ServerList.h"

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: zvdeployment PROGRAM_DIR HOST [WEB_PORT]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string host = argv[2];
    const std::string base = "http://" + host + ":" + (argc == 4 ? argv[3] : "8080");
    zv::TServerList list;
    zv::TServerLine line;
    line.ChatServer = line.HallServerIP = host;
    list.Lines.push_back(line);
    list.Urls = {base, base, base, base, base, base, base};
    std::error_code ec;
    std::filesystem::create_directories(dir / "Setting", ec);
    const std::string version =
        "[Update]\r\nVersionUrl=" + base + "/Version.xml\r\n[Version]\r\nVersion=0\r\n";
    if (!zv::WriteFileAtomic((dir / "Setting" / "Server.xml").string(),
                             zv::TServerList::ToScrambledText(list)) ||
        !zv::WriteFileAtomic((dir / "Version.xml").string(), version)) {
        std::fprintf(stderr, "zvdeployment: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
