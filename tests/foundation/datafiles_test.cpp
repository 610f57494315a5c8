/*
 * Checks brand web addresses, the scrambled server list, per-user client settings and the small
 * list files kept beside them. TWebAddresses takes SelectBrand before BuildUrls, and
 * ApplyOverrides then replaces only the bases a server list supplies. TClientSettings reads and
 * writes one ini file and seals remembered password hashes with a key stored in a separate key
 * directory. The list-file helpers each work on one path and report success as a bool. The
 * migration and install-marker helpers act once on files left by an older install.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/foundation/Brand.h"
#include "client/foundation/DataFiles.h"
#include "protocol/Digest.h"
#include "protocol/Scrambler.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::TempDirTest;

// Brand 2 has a domain, so each base is a subdomain and each URL is base plus path. Brand 3 has
// none, so named sites are empty and each service base falls back to a loopback host with its own
// fixed port. A URL with an empty base keeps only its path. Brand 4 is checked after SelectBrand
// alone, so its sale base is set by the selection itself.
TEST(Brand, BasesFollowTheBrandsDomainOrTheFixedServer) {
    TWebAddresses w;
    w.SelectBrand(2);
    w.BuildUrls();
    EXPECT_EQ(w.BrandName, "Zavira多人视频");
    EXPECT_EQ(w.UrlHome, "http://www.zavira.example");
    EXPECT_EQ(w.UrlCar, "http://car.zavira.example");
    EXPECT_EQ(w.UrlVersion, "http://update.zavira.example/Version.xml");
    EXPECT_EQ(w.UrlGiftList, "http://pay.zavira.example/xml/GiftList.xml");
    EXPECT_EQ(w.UrlRoomAnnouncement, "http://room.zavira.example/RoomAnnouncement.aspx?roomid=");
    EXPECT_EQ(w.UrlRoomBase, w.UrlRoom);
    EXPECT_EQ(w.IconSize, 16);

    w.SelectBrand(3);
    w.BuildUrls();
    EXPECT_EQ(w.BrandName, "Talvessa");
    EXPECT_EQ(w.UrlHome, "");
    EXPECT_EQ(w.UrlCar, "");
    struct Case {
        std::string base, port;
    } bases[] = {{w.UrlWww, ":10008"},   {w.UrlRoom, ":10014"}, {w.UrlUpdate, ":10017"},
                 {w.UrlLogin, ":10013"}, {w.UrlPay, ":10021"},  {w.UrlSale, ":10022"}};
    for (const auto &c : bases) EXPECT_EQ(c.base, "http://127.0.0.1" + c.port);
    EXPECT_EQ(w.UrlCarClient, "/CarCilent/index.html");  // no car base: only the path is left

    w.SelectBrand(1);
    EXPECT_EQ(w.BrandName, "Ferrowin");
    w.SelectBrand(4);
    EXPECT_EQ(w.BrandName, "Quintor");
    EXPECT_EQ(w.UrlSale, "http://sale.quintor.example");
}

// Only Room_URL and Update_URL are supplied, so the area page and the version file move to those
// hosts. The top-10 page keeps the brand's main site.
TEST(Brand, ServerListOverridesReplaceOnlyTheirBases) {
    TWebAddresses w;
    w.SelectBrand(2);
    w.BuildUrls();
    TServerListUrls urls;
    urls.Room_URL = "http://127.0.0.1:8080";
    urls.Update_URL = "http://127.0.0.1:8081";
    w.ApplyOverrides(urls);
    EXPECT_EQ(w.UrlArea, "http://127.0.0.1:8080/area.aspx");
    EXPECT_EQ(w.UrlVersion, "http://127.0.0.1:8081/Version.xml");
    EXPECT_EQ(w.UrlTop10, "http://www.zavira.example/top10.aspx");
}

class ServerListTest : public TempDirTest {};

// Sections are ordered by their number, so Server1 comes first though it is written second. A key
// a section lacks takes a default, such as the hall address and port 3000, while URL keys absent
// from the file stay empty. The file body is scrambled GBK text followed by CRLF.
TEST_F(ServerListTest, LinesInNumberOrderWithDefaultsForMissingKeys) {
    const std::string ini =
        "[Server2]\r\nName=网通\r\nChatServer=10.0.0.2\r\n"
        "[Server1]\r\nName=电信\r\nChatServer=chat.example\r\nChatServerPort=9000\r\n"
        "[URL]\r\nRoom_URL=http://127.0.0.1:8080\r\n"
        "[Login]\r\nEnable=0\r\nReason=维护中\r\n";
    PutRaw("Setting/Server.xml", Scramble(ToGbk(ini)) + "\r\n");
    const TServerList list = TServerList::Load(P("Setting/Server.xml"));
    ASSERT_EQ(list.Lines.size(), 2u);
    EXPECT_EQ(list.Lines[0].Name, "电信");
    EXPECT_EQ(list.Lines[0].ChatServerPort, "9000");
    EXPECT_EQ(list.Lines[0].HallServerIP, "127.0.0.1");
    EXPECT_EQ(list.Lines[1].Name, "网通");
    EXPECT_EQ(list.Lines[1].HallServerPort, "3000");
    EXPECT_EQ(list.Urls.Room_URL, "http://127.0.0.1:8080");
    EXPECT_EQ(list.Urls.WWW_URL, "");
    EXPECT_EQ(list.LoginEnable, 0);
    EXPECT_EQ(list.LoginReason, "维护中");

    // what the web server publishes reads back the same
    const TServerList again = TServerList::FromScrambledText(TServerList::ToScrambledText(list));
    EXPECT_EQ(again.Lines.size(), 2u);
    EXPECT_EQ(again.Lines[1].Name, "网通");
    EXPECT_EQ(again.LoginReason, "维护中");
}

TEST_F(ServerListTest, DamagedOrMissingListsGiveNoLinesAndDefaults) {
    // A one-letter body, unscrambled text and an empty string all fail to yield sections. The list
    // then has no lines and login stays enabled with its default reason. A missing file also gives
    // no lines.
    for (const std::string &text : {std::string("F"), std::string("not scrambled at all!"), std::string()}) {
        const TServerList list = TServerList::FromScrambledText(text);
        EXPECT_TRUE(list.Lines.empty());
        EXPECT_EQ(list.LoginEnable, 1);
        EXPECT_EQ(list.LoginReason, "服务器维护，暂停登录，稍后请重试！");
    }
    EXPECT_TRUE(TServerList::Load(P("missing.xml")).Lines.empty());
}

class SettingsTest : public TempDirTest {
protected:
    // Binds the settings to the ini path and to the "keys" directory, where the sealing key
    // secret.key is created.
    TClientSettings Settings() { return TClientSettings(P("Setting/ClientSetting.ini"), P("keys")); }
};

// With only a Net section, the server getters give empty addresses and the default ports 8190 and
// 3000. Font, colour and video fall back to fixed values, and the snapshot path ends in
// "snapshot/".
TEST_F(SettingsTest, WithoutAServerSectionThePortsDefaultAndNoAddress) {
    PutGbk("Setting/ClientSetting.ini", "[Net]\r\nAuto=0\r\n");
    auto s = Settings();
    EXPECT_EQ(s.ChatServer(), "");
    EXPECT_EQ(s.HallServerIP(), "");
    EXPECT_EQ(s.ChatServerPort(), 8190);
    EXPECT_EQ(s.HallServerPort(), 3000);
    EXPECT_FALSE(s.NetAuto());
    EXPECT_FALSE(s.SavePassword());
    EXPECT_EQ(s.HtmlUrlColor(), 15181903);
    const TFontSetting f = s.Font();
    EXPECT_EQ(f.FontSize, 10);
    EXPECT_EQ(f.FontSizeIndex, 1);
    const TVideoSetting v = s.Video();
    EXPECT_EQ(v.VideoFrameNS, 7);
    EXPECT_EQ(v.VideoRateFS, 64000);
    EXPECT_EQ(v.PicSavePat.substr(v.PicSavePat.size() - 9), "snapshot/");
}

// Line indexes start at 0, so index 2 of a two-line list fails. An unparsable port reads back as
// 8190, while 3100 is kept. The copied line is stored scrambled, so neither the word Server nor
// the address appears in clear in the file.
TEST_F(SettingsTest, TheChosenServerLineIsCopiedScrambled) {
    TServerList list;
    list.Lines.resize(2);
    list.Lines[1].Name = "网通";
    list.Lines[1].ChatServer = "10.1.1.1";
    list.Lines[1].ChatServerPort = "not a port";
    list.Lines[1].HallServerPort = "3100";
    auto s = Settings();
    EXPECT_FALSE(CopyServerLine(list, 2, s));
    ASSERT_TRUE(CopyServerLine(list, 1, s));
    EXPECT_EQ(s.ServerName(), "网通");
    EXPECT_EQ(s.ChatServer(), "10.1.1.1");
    EXPECT_EQ(s.ChatServerPort(), 8190);
    EXPECT_EQ(s.HallServerPort(), 3100);
    const std::string file = GetUtf8("Setting/ClientSetting.ini");
    EXPECT_EQ(file.find("Server"), std::string::npos);
    EXPECT_EQ(file.find("10.1.1.1"), std::string::npos);
}

// The hash is sealed with keys/secret.key, created with mode 0600, so neither the hash nor its
// plain scrambled form is in the ini file. An instance with a different key directory reads back
// an empty string, as does the original after ForgetPassword.
TEST_F(SettingsTest, RememberedPasswordsAreSealedHashesNeverClearText) {
    auto s = Settings();
    s.SetSavePassword(true);
    EXPECT_TRUE(s.SavePassword());
    const std::string hash = MD5Hex("secret");
    s.RememberPasswordHash("小明", hash);
    EXPECT_EQ(s.RememberedPasswordHash("小明"), hash);
    // neither the hash nor its scrambled form is in the file
    const std::string file = ReadWholeFile(P("Setting/ClientSetting.ini")).value_or("");
    EXPECT_EQ(file.find(hash), std::string::npos);
    EXPECT_EQ(file.find(Scramble(hash)), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(P("keys/secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // another user's key cannot open it
    TClientSettings other(P("Setting/ClientSetting.ini"), P("other-keys"));
    EXPECT_EQ(other.RememberedPasswordHash("小明"), "");

    s.ForgetPassword("小明");
    EXPECT_EQ(s.RememberedPasswordHash("小明"), "");
}

// A value stored under UserID without sealing is taken as a clear password: it is trimmed and its
// MD5 hex returned. After that first read the stored entry no longer begins with the clear text,
// and a second read still gives the same hash.
TEST_F(SettingsTest, AClearPasswordLeftByAnOlderClientIsHashedAndSealed) {
    auto s = Settings();
    WriteScrambled(s.ini(), "UserID", "10001", " pass ");
    EXPECT_EQ(s.RememberedPasswordHash("10001"), MD5Hex("pass"));
    EXPECT_NE(ReadScrambled(s.ini(), "UserID", "10001").substr(0, 4), " pas");
    EXPECT_EQ(s.RememberedPasswordHash("10001"), MD5Hex("pass"));
}

// Font fields, the net value and a per-window background are plain entries that read back exactly
// as set.
TEST_F(SettingsTest, PlainEntriesRoundTrip) {
    auto s = Settings();
    TFontSetting f;
    f.FontName = "宋体";
    f.FontColor = 255;
    f.fsBold = true;
    s.SetFont(f);
    EXPECT_EQ(s.Font().FontName, "宋体");
    EXPECT_TRUE(s.Font().fsBold);
    EXPECT_EQ(s.Font().FontColor, 255);
    s.SetNetValue("1");
    EXPECT_EQ(s.NetValue(), "1");
    s.SetBackground("wbpublic", "bg.jpg");
    EXPECT_EQ(s.Background("wbpublic"), "bg.jpg");
}

class ListFilesTest : public TempDirTest {};

// A new name goes first, and the file is created if absent. A name already in the list swaps
// places with the first entry and the others stay put, so carol,bob,alice becomes bob,carol,alice,
// then alice,carol,bob. A name already first changes nothing, and the file holds one CRLF-ended
// name per line.
TEST_F(ListFilesTest, AccountListKeepsTheMostRecentFirst) {
    const std::string path = P("Setting/UserList.ini");
    std::filesystem::create_directories(dir_ / "Setting");
    EXPECT_TRUE(RememberAccount(path, "alice"));  // creates the file
    EXPECT_TRUE(RememberAccount(path, "bob"));    // new: first
    EXPECT_TRUE(RememberAccount(path, "carol"));
    EXPECT_EQ(LoadAccountList(path), (std::vector<std::string>{"carol", "bob", "alice"}));
    EXPECT_TRUE(RememberAccount(path, "bob"));  // the second swaps with the first
    EXPECT_EQ(LoadAccountList(path), (std::vector<std::string>{"bob", "carol", "alice"}));
    EXPECT_TRUE(RememberAccount(path, "alice"));  // the third swaps too, the rest stays
    EXPECT_EQ(LoadAccountList(path), (std::vector<std::string>{"alice", "carol", "bob"}));
    EXPECT_TRUE(RememberAccount(path, "alice"));
    EXPECT_EQ(LoadAccountList(path).size(), 3u);
    EXPECT_EQ(GetUtf8("Setting/UserList.ini"), "alice\r\ncarol\r\nbob\r\n");
}

// Entries are keyed by room number, and a non-numeric key such as "x" is ignored but left in the
// file. The room number is appended to the text in brackets, and adding an existing room replaces
// its text in place. A second removal of the same room returns false.
TEST_F(ListFilesTest, FavouritesUpdateInPlaceAndIgnoreNonNumbers) {
    const std::string path = P("Collection.58");
    PutGbk("Collection.58", "x=junk\r\n101=大厅(101)\r\n");
    EXPECT_TRUE(AddFavourite(path, 202, "聊天室"));
    EXPECT_TRUE(AddFavourite(path, 101, "新名字"));
    auto favs = LoadFavourites(path);
    ASSERT_EQ(favs.size(), 2u);
    EXPECT_EQ(favs[0].RoomId, 101u);
    EXPECT_EQ(favs[0].Text, "新名字(101)");
    EXPECT_EQ(favs[1].Text, "聊天室(202)");
    EXPECT_TRUE(RemoveFavourite(path, 101));
    EXPECT_FALSE(RemoveFavourite(path, 101));
    EXPECT_EQ(GetUtf8("Collection.58"), "x=junk\r\n202=聊天室(202)\r\n");
}

// When the file is absent it returns false and creates nothing. Otherwise it replaces an existing
// key's value and appends a new key at the end, leaving the file at mode 0600.
TEST_F(ListFilesTest, PasswordHashFileIsUpdatedButNeverCreated) {
    EXPECT_FALSE(UpdatePasswordHashFile(P("IM/Users.58"), 5, "AB"));
    EXPECT_FALSE(std::filesystem::exists(P("IM/Users.58")));
    PutGbk("IM/Users.58", "5=OLD\r\n6=KEEP\r\n");
    EXPECT_TRUE(UpdatePasswordHashFile(P("IM/Users.58"), 5, "NEW"));
    EXPECT_TRUE(UpdatePasswordHashFile(P("IM/Users.58"), 7, "ADDED"));
    EXPECT_EQ(GetUtf8("IM/Users.58"), "5=NEW\r\n6=KEEP\r\n7=ADDED\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(P("IM/Users.58").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds login credentials
}

TEST_F(ListFilesTest, UserFilesOfAnOlderInstallMoveOnceAndNeverOverwrite) {
    PutGbk("program/Setting/ClientSetting.ini", "[Server]\r\nName=old\r\n");
    PutGbk("program/Setting/Setting10001.ini", "[Font]\r\n");
    PutGbk("program/Setting/Server.xml", "shipped, not the user's");
    PutGbk("program/Setting/Settingx.ini", "not a user's");
    PutGbk("program/IM/Users.58", "5=HASH\r\n");
    PutGbk("user/Setting/UserList.ini", "mine\r\n");
    PutGbk("program/Setting/UserList.ini", "older\r\n");
    const std::string program = P("program") + "/", user = P("user") + "/";
    EXPECT_EQ(MigrateUserFiles(program, user), 3u);
    EXPECT_EQ(GetUtf8("user/Setting/ClientSetting.ini"), "[Server]\r\nName=old\r\n");
    EXPECT_TRUE(std::filesystem::exists(P("user/Setting/Setting10001.ini")));
    EXPECT_FALSE(std::filesystem::exists(P("user/Setting/Server.xml")));
    EXPECT_FALSE(std::filesystem::exists(P("user/Setting/Settingx.ini")));
    EXPECT_EQ(GetUtf8("user/Setting/UserList.ini"), "mine\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(P("user/IM/Users.58").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // once only: what the user removed later does not come back
    std::filesystem::remove(P("user/Setting/ClientSetting.ini"));
    // A second run moves nothing, even after a moved file was deleted from the user folder.
    EXPECT_EQ(MigrateUserFiles(program, user), 0u);
    EXPECT_FALSE(std::filesystem::exists(P("user/Setting/ClientSetting.ini")));
}

// Returns nothing while setup.xml is absent. Once it exists, it reads CustID, keeps only the file
// name without folder and extension, and removes the marker, so the marker is gone afterwards.
TEST_F(ListFilesTest, InstallMarkerIsReadOnce) {
    EXPECT_FALSE(TakeInstallCustomerId(P("setup.xml")));
    PutGbk("setup.xml", "[Setup]\r\nCustID=C:\\Downloads\\Setup_agent42.exe\r\n");
    EXPECT_TRUE(InstallMarkerExists(P("setup.xml")));
    EXPECT_EQ(TakeInstallCustomerId(P("setup.xml")), "Setup_agent42");
    EXPECT_FALSE(InstallMarkerExists(P("setup.xml")));
}

// Count sets how many styleN sections are read. A section without groupid and a missing section
// add nothing, and group 1 in red is added after the sections. Here group 5 plus group 1 makes 2.
TEST_F(ListFilesTest, GroupColoursAndTheMessageFilter) {
    PutGbk("style.ini",
           "[Info]\r\nCount=3\r\n[style1]\r\ngroupid=5\r\ncolor=#00ff00\r\n[style2]\r\ncolor=#0000ff\r\n");
    THashList<TStyleColor> colors;
    EXPECT_EQ(LoadStyleColors(P("style.ini"), colors), 2u);
    EXPECT_EQ(colors.Find(5)->Color, "#00ff00");
    EXPECT_EQ(colors.Find(1)->Color,
              "#ff0000");  // style2 had no groupid; style3 is missing: defaults win last

    // A Count at the largest 64-bit value still ends at once, giving group 9 plus group 1. A
    // missing file gives 0.
    PutGbk("huge.ini", "[Info]\r\nCount=9223372036854775807\r\n[style1]\r\ngroupid=9\r\n");
    EXPECT_EQ(LoadStyleColors(P("huge.ini"), colors), 2u);  // ends at once
    EXPECT_EQ(LoadStyleColors(P("missing.ini"), colors), 0u);

    PutGbk("FilterMessage.txt", "坏话\r\n\r\nbad\n");
    // Empty lines are dropped, and both CRLF and bare LF end a line.
    EXPECT_EQ(LoadLines(P("FilterMessage.txt")), (std::vector<std::string>{"坏话", "bad"}));
}

}  // namespace
}  // namespace zv
