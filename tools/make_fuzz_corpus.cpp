// Writes the seed corpora of the fuzz harnesses from real inputs: bodies from the hall encoders,
// files as the program writes them, frames from our own codecs. Each seed follows its harness's
// input layout (see the harness's comment).
// Usage: make_fuzz_corpus <corpus folder>   (fuzz/corpus)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "components/AcmDriver.h"
#include "components/Codec.h"
#include "components/NembraWire.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "protocol/Scrambler.h"
#include "protocol/ServerList.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomSession.h"
#include "server/MediaRelay.h"
#include "server/Store.h"
#include "tests/components/media_signals.h"
#include "transport/Wire.h"

// Driver entry point of the audio codec driver, declared with C linkage; AudioFrames opens,
// converts and closes a stream through it by passing driver message codes with pointer arguments
// cast to intptr_t.
extern "C" intptr_t DriverProc(uintptr_t driver_id, void *driver_handle, uint32_t message, intptr_t param1,
                               intptr_t param2);

namespace {

using Bytes = std::vector<uint8_t>;
namespace hall = zv::hall;
namespace msg = zv::msg;
namespace nb = zv::nembra;

// Folder under which every harness gets its own subfolder; main sets it before any seed function
// runs, so Write never sees it empty.
std::filesystem::path g_root;
// Running totals of seeds written and their sizes, printed by main at the end.
size_t g_files = 0, g_bytes = 0;

// Builds g_root/harness on each call (an existing folder is left as it is) and replaces any file
// of the same name, so running the tool twice gives the same corpus layout.
void Write(const std::string &harness, const std::string &name, const Bytes &bytes) {
    const auto dir = g_root / harness;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ++g_files, g_bytes += bytes.size();
}
// Text seeds are written byte for byte, so strings already converted with ToGbk stay in GBK and
// the others stay UTF-8.
void Write(const std::string &harness, const std::string &name, const std::string &text) {
    Write(harness, name, Bytes(text.begin(), text.end()));
}

// Appends more at the end of to without adding a length.
void Append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }
// Writes only the low 16 bits of v, low byte first: 3072 becomes 00 0C and 10000 becomes 10 27.
void Put16(Bytes &to, size_t v) { to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8)}); }
// Most harnesses take a run of pieces, each behind its 16-bit length.
void Framed(Bytes &to, const Bytes &piece) { Put16(to, piece.size()), Append(to, piece); }

// ---- hall bodies

const std::string kPw = zv::MD5Hex("pw"), kBox = zv::MD5Hex("box");

// Only id, account and hash change between login seeds; the MAC and disk serial are fixed, so
// login seeds differ only in the fields being tried.
Bytes Login(uint32_t id, const std::string &account, const std::string &hash) {
    hall::LoginRequest r;
    r.UserId = id, r.Account = account, r.PasswordHash = hash;
    r.Mac = "00163E2A4B5C", r.DiskSerial = "WD-WCC4N0123456";
    return hall::Encode(r);
}
// User 20001 with key 1 stands in for the session: fuzz_server writes the live one over it.
Bytes UserInfo(uint32_t target) { return hall::Encode(hall::UserInfoRequest{20001, target, 1}); }
Bytes Profile(const std::string &text) { return hall::Encode(hall::ProfileRequest{20001, 1, text}); }
// The hash is compared with kBox in the accepted case and with another digest in the refused one.
Bytes OpenBox(const std::string &hash) { return hall::Encode(hall::OpenSafeBoxRequest{20001, 1, hash}); }
// op picks the transfer direction; ServerSeeds passes kDeposit, kWithdraw and also 7, a code that
// is neither of them.
Bytes Transfer(uint8_t op, int64_t gold, int64_t points) {
    return hall::Encode(hall::SafeBoxTransferRequest{20001, 1, op, gold, points});
}
// The heartbeat carries the same password digest kPw that the successful login uses.
Bytes Heartbeat() { return hall::Encode(hall::HeartbeatRequest{20001, kPw}); }
// Install report with fixed machine fields for user 20001.
Bytes Install() {
    return hall::Encode(hall::InstallReport{1, 20001, "C-0042", "00163E2A4B5C", "192.168.1.23"});
}

// Named answer bodies, encoded afresh on each call; the names become file names in
// fuzz_hall_client and the keys that Answer looks up. The trial answer starts as a copy of the
// normal login, then sets the trial fields and drops the notice, so the two seeds differ only
// there.
std::vector<std::pair<std::string, Bytes>> Answers() {
    hall::LoginAnswer login;
    login.Result = 0, login.UserId = 20001, login.SessionKey = 0x1234, login.UserGroup = 6;
    login.NoticeFlag = 1, login.NoticeText = "欢迎光临";
    hall::UserInfoAnswer info;
    info.UserId = 20001, info.FlagA = 1, info.MaxRooms = 3;
    info.Text =
        "UserID=20001\r\nUserGroup=6\r\nNickName=阿明\r\nFaceIndex=4\r\nUserMoney=1000\r\nUserTick=200\r\n";
    hall::LoginAnswer trial = login;
    trial.Trial = 1, trial.TrialExpiry = 45500.5, trial.NoticeFlag = 0, trial.NoticeText.clear();
    hall::SafeBoxTransferAnswer transfer{900, 600, 100, 50, 0};
    return {{"login", hall::Encode(login)},
            {"login_trial", hall::Encode(trial)},
            {"user_info", hall::Encode(info)},
            {"profile", hall::EncodeProfileAnswer(0)},
            {"safe_box", hall::Encode(hall::SafeBoxAnswer{500, 50, 0})},
            {"transfer", hall::Encode(transfer)},
            {"line", hall::EncodeLineAnswer("电信")},
            {"heartbeat", hall::EncodeHeartbeatAnswer()},
            {"notice", hall::EncodeServerNotice("服务器将于今晚维护")}};
}

// Linear search over a freshly built list; an unknown name aborts the tool, so a misspelt name
// stops it instead of producing an empty seed.
Bytes Answer(const std::string &name) {
    for (auto &[n, body] : Answers())
        if (n == name) return body;
    std::abort();
}

// ---- fuzz_server: flags, type, 16-bit length, body

constexpr uint8_t kChat = 0, kHall = 1, kRoom = 2, kPatch = 4, kTick = 8;
// Puts the step count in the high nibble: Steps(2) is 0x20, Steps(7) is 0x70. Only counts 0 to 15
// fit; the low nibble holds kHall or kRoom (bits 0-1), kPatch (bit 2) and kTick (bit 3).
constexpr uint8_t Steps(int n) { return uint8_t(n << 4); }

// One fuzz_server record: flag byte, message type, 16-bit body length, then the body.
void Record(Bytes &to, uint8_t flags, uint8_t type, const Bytes &body) {
    to.insert(to.end(), {flags, type});
    Framed(to, body);
}

// Each file below is one run of records replayed in order, so later records see the state left by
// earlier ones, such as a user-info request after logout.
void ServerSeeds() {
    const std::string h = "fuzz_server";
    const uint8_t s = kChat | kPatch;
    Bytes b;
    Record(b, s, msg::kUserInfo, UserInfo(20001));
    Record(b, s, msg::kUserInfo, UserInfo(777));
    Record(b, s, msg::kUpdateProfile, Profile("NickName=新名字\r\nFaceIndex=7\r\nTheme=2\r\n"));
    Record(b, s, msg::kOpenSafeBox, OpenBox(kBox));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kDeposit, 100, 10));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kWithdraw, 50, 5));
    Record(b, s, msg::kHeartbeat, Heartbeat());
    Record(b, s, msg::kInstallReport, Install());
    // After logout a final user-info request for the same user follows, so the harness also meets
    // a request after the session's end.
    Record(b, s, msg::kLogout, hall::Encode(hall::LogoutRequest{20001, 1}));
    Record(b, s, msg::kUserInfo, UserInfo(20001));
    Write(h, "member_session", b);

    b.clear();
    // A wrong box hash, a withdrawal, the unknown op 7, a negative amount, a 1 << 20 (1048576)
    // deposit and a profile with a non-numeric FaceIndex and a UserPass line.
    Record(b, s, msg::kOpenSafeBox, OpenBox(zv::MD5Hex("nope")));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kWithdraw, 10, 0));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(7, 1, 1));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kDeposit, -5, 0));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kDeposit, 1 << 20, 0));
    Record(b, s, msg::kUpdateProfile, Profile("FaceIndex=x\r\nUserPass=" + zv::MD5Hex("new") + "\r\n"));
    Write(h, "safe_box_and_profile_refusals", b);

    b.clear();
    // Login records go without kPatch, as no session exists yet: account with a wrong hash, id
    // 20001 with a wrong hash, account with kPw, then the unknown id 424242 with kPw.
    Record(b, kChat, msg::kLogin, Login(0, "member", zv::MD5Hex("wrong")));
    Record(b, kChat, msg::kLogin, Login(20001, "", zv::MD5Hex("wrong")));
    Record(b, kChat, msg::kLogin, Login(0, "member", kPw));
    Record(b, kChat, msg::kLogin, Login(424242, "", kPw));
    Record(b, s, msg::kUserInfo, UserInfo(20001));
    Write(h, "logins", b);

    b.clear();
    // Login with an empty account and empty hash, followed by the calls that a logged-in member
    // would make.
    Record(b, kChat, msg::kLogin, Login(0, "", ""));
    Record(b, s, msg::kUserInfo, UserInfo(0));
    Record(b, s, msg::kUpdateProfile, Profile("NickName=游客\r\n"));
    Record(b, s, msg::kOpenSafeBox, OpenBox(kBox));
    Record(b, s, msg::kSafeBoxTransfer, Transfer(zv::server::kDeposit, 1, 0));
    Record(b, s, msg::kInstallReport, Install());
    Write(h, "guest_session", b);

    b.clear();
    // Flag values kHall and kRoom choose the other two routes; room 100 and room 999 give two
    // different ids, and a room check also goes the chat way.
    Record(b, kHall, msg::kRoomLocation, hall::Encode(hall::RoomLocationRequest{100, 0}));
    Record(b, kHall, msg::kRoomLocation, hall::Encode(hall::RoomLocationRequest{999, 1}));
    Record(b, kHall, msg::kOnlineCount, hall::EncodeOnlineCountRequest());
    Record(b, kHall, msg::kRelayList, hall::EncodeRelayListRequest());
    Record(b, kRoom, msg::kRoomCheck, hall::EncodeRoomCheck(100));
    Record(b, kRoom, msg::kRoomCheck, hall::EncodeRoomCheck(999));
    Record(b, kChat, msg::kRoomCheck, hall::EncodeRoomCheck(100));
    Record(b, kChat, msg::kQueryLine, hall::EncodeQueryLine());
    Write(h, "hall_and_room_check", b);

    b.clear();
    // Flag bytes 0x24, then 0x4C (4 | 0x40 | 8): two steps, then four steps with the tick bit,
    // before a final request in the same session.
    Record(b, s | Steps(2), msg::kHeartbeat, Heartbeat());
    Record(b, s | Steps(4) | kTick, msg::kHeartbeat, Heartbeat());
    Record(b, kHall | kTick, msg::kOnlineCount, hall::EncodeOnlineCountRequest());
    Record(b, s, msg::kUserInfo, UserInfo(20001));
    Write(h, "session_expiry", b);
}

// ---- files

void IniSeeds() {
    // The INI seed is produced by the real writer, so its scrambled values and layout match what
    // the client stores; the temporary file is removed first so leftovers from an earlier run
    // cannot appear in it.
    const std::string h = "fuzz_ini";
    const std::string path = (std::filesystem::temp_directory_path() / "make_fuzz_corpus.ini").string();
    std::filesystem::remove(path);
    {
        // The enclosing block destroys ini before the file is read back below.
        zv::IniFile ini(path);
        zv::WriteScrambled(ini, "Server", "Name", "电信");
        zv::WriteScrambled(ini, "Server", "ChatServer", "127.0.0.1");
        zv::WriteScrambled(ini, "Server", "ChatServerPort", "8190");
        zv::WriteScrambled(ini, "SavePwd", "IsSave", "1");
        ini.WriteString("Setting", "Name", "主服务器");
        ini.WriteInteger("Setting", "Skin", 2);
        ini.WriteBool("Setting", "Sound", true);
    }
    // A failed read writes an empty seed instead of stopping the tool.
    Write(h, "client_setting.ini", zv::ReadWholeFile(path).value_or(""));
    std::filesystem::remove(path);
    // Hand-written INI files in the layouts of the style list and the version file, with CRLF line
    // ends.
    Write(h, "style.ini",
          "[Info]\r\nCount=3\r\n[style1]\r\ngroupid=1\r\ncolor=#ff0000\r\n[style2]\r\ngroupid=3\r\n"
          "color=#0000ff\r\n[style3]\r\ngroupid=6\r\ncolor=#333333\r\n");
    Write(h, "version.ini",
          "[Version]\r\nVersion=20240501\r\nUpdateURL=http://127.0.0.1:8081/update.htm\r\n"
          "DownLoadURL=http://127.0.0.1:8081/Updater\r\n[Update]\r\nVersionUrl=\r\nUpdaterKey=" +
              std::string(64, 'a') + "\r\n");
    // Reader edge cases in one file: a key before any section, a comment, blanks around names and
    // values, quoted and half-quoted values, an empty value, a line without '=', hex and negative
    // numbers, a section name with blanks, LF-only lines and a last line without a line end.
    Write(h, "profile_rules.ini",
          zv::ToGbk("top=ignored\r\n; comment=1\r\n[Main]\r\n  Name  =  value with blanks  \r\n"
                    "Quoted=\"  kept  \"\r\nHalf=\"open\r\nEmpty=\r\nNoEquals\r\nHex=0x1F\r\nNeg=-7\r\n"
                    "[ main ]\r\nName=第二\r\n[Unix]\nk=v\n[Setting]\nName=x"));
}

// The catalogues declare gb2312 and their Chinese text is converted to GBK to match that
// declaration; Notick appears as "false", "1" and "True" so that several boolean spellings are
// read.
void CatalogueSeeds() {
    const std::string h = "fuzz_catalogue";
    const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
    Write(h, "gifts.xml",
          zv::ToGbk(
              head +
              "<Gifts><G GiftID=\"1\" GiftPrice=\"50\" GiftName=\"玫瑰\" GroupID=\"1\" Notick=\"false\" "
              "GiftUnit=\"朵\"/><G GiftID=\"412\" GiftPrice=\"100000\" GiftName=\"房间烟花\" GroupID=\"5\" "
              "Notick=\"1\" ExchangePercent=\"80\"/><G GiftID=\"413\" GiftPrice=\"500000\" "
              "GiftName=\"全服烟花\" GroupID=\"5\" Notick=\"True\"/></Gifts>"));
    Write(h, "cars.xml",
          zv::ToGbk(head + "<Cars><c CarID=\"1\" CarName=\"宝马\" CarPrice=\"100\" ShowTime=\"5\"/>"
                           "<c CarID=\"2\" CarName=\"奔驰\" CarPrice=\"200\" ShowTime=\"8\"/></Cars>"));
    Write(
        h, "games_and_seals.xml",
        zv::ToGbk("<G><g GameID=\"1\" GameName=\"斗地主\"/><g GameID=\"3\" GameName=\"象棋\"/>"
                  "<s SealID=\"7\" SealPrice=\"10\" SealName=\"猪头\" GroupID=\"2\" ShowTime=\"30\"/></G>"));
    // One Html value holds escaped markup and the other a plain image path.
    Write(h, "acclaims.xml",
          zv::ToGbk("<A><i><Index>4</Index><Name>鼓掌</Name><Html>&lt;img src=\"images/a.gif\"&gt;</Html></i>"
                    "<i><Index>5</Index><Name>喝彩</Name><Html>images/b.gif</Html></i></A>"));
    Write(h, "emotions.xml",
          zv::ToGbk("<M><e><index>1</index><Price>5</Price><PStrName>飞吻</PStrName><FContent>么么</FContent>"
                    "<nType>2</nType></e><e><index>2</index><Price>8</Price><PStrName>拥抱</PStrName>"
                    "<FContent>抱抱</FContent><nType>1</nType></e></M>"));
}

zv::TServerList ServerList(int lines) {
    zv::TServerList list;
    for (int i = 0; i < lines; ++i) {
        zv::TServerLine line;
        line.Name = i % 2 ? "网通" : "电信";
        line.ChatServer = "10.0.0." + std::to_string(i + 1);
        line.ChatServerPort = std::to_string(8190 + i);
        list.Lines.push_back(line);
    }
    list.Urls.Room_URL = "http://127.0.0.1:8080";
    list.Urls.Update_URL = "http://127.0.0.1:8081/Version.xml";
    return list;
}

// Two lines with a trailing CRLF, ten lines, and a list with LoginEnable set to 0 and a reason
// text.
void ScramblerSeeds() {
    zv::TServerList closed = ServerList(2);
    closed.LoginEnable = 0, closed.LoginReason = "维护中";
    Write("fuzz_serverlist", "two_lines.xml", zv::TServerList::ToScrambledText(ServerList(2)) + "\r\n");
    Write("fuzz_serverlist", "ten_lines.xml", zv::TServerList::ToScrambledText(ServerList(10)));
    Write("fuzz_serverlist", "login_closed.xml", zv::TServerList::ToScrambledText(closed));
    // the harness scrambles its input too: plain INI text reaches the reader that way
    Write("fuzz_serverlist", "plain.ini",
          zv::ToGbk("[Server1]\r\nName=电信\r\nChatServer=chat.example\r\n[Login]\r\nEnable=1\r\n"));

    // fuzz_scramble takes scrambled text: a one-line server list, an address, the kPw digest, and
    // plain GBK text that was not scrambled.
    Write("fuzz_scramble", "server_list.txt", zv::TServerList::ToScrambledText(ServerList(1)));
    Write("fuzz_scramble", "address.txt", zv::Scramble("127.0.0.1"));
    Write("fuzz_scramble", "hash.txt", zv::Scramble(kPw));
    Write("fuzz_scramble", "gbk_text.txt", zv::ToGbk("服务器维护，暂停登录"));
}

// ---- wire and transport

void WireSeeds() {
    // Each fuzz_wire seed is a leading plan byte followed by an encoded hall body; the files are
    // named body0 to body4 in this order.
    const std::pair<uint8_t, Bytes> seeds[] = {
        {0x02, Login(20001, "member", kPw)},
        {0x07, Answer("user_info")},
        {0x0A, hall::EncodeLineAnswer("电信")},
        {0x21, hall::EncodeRelayList({{0x0100000A, 5000}, {0x0200000A, 5001}})},
        {0x35, Install()},
    };
    int i = 0;
    for (const auto &[plan, body] : seeds) {
        Bytes b{plan};
        Append(b, body);
        Write("fuzz_wire", "body" + std::to_string(i++), b);
    }

    // A fuzz_hall_client seed is the index of the body's type in kOrder, a byte that is 1 only for
    // "login" and "login_trial", then the body. For example, "transfer" starts with
    // kSafeBoxTransferAnswer and gets index 4. The search needs every body from Answers to start
    // with one of these eight types.
    for (const auto &[name, body] : Answers()) {
        static const uint8_t kOrder[] = {
            msg::kLoginAnswer,           msg::kUserInfoAnswer, msg::kProfileAnswer,   msg::kSafeBoxAnswer,
            msg::kSafeBoxTransferAnswer, msg::kLineAnswer,     msg::kHeartbeatAnswer, msg::kServerNotice};
        uint8_t index = 0;
        while (kOrder[index] != body[0]) ++index;
        Bytes b{index, uint8_t(name.starts_with("login") ? 1 : 0)};
        Append(b, body);
        Write("fuzz_hall_client", name, b);
    }
}

// Builds one datagram with a fixed sender and TotalLength = header + payload. Payload only points
// into the caller's bytes, which must outlive the encode call. The output is sized for the largest
// datagram and then cut to the length that EncodeDatagram returns.
Bytes Datagram(uint32_t sequence, uint8_t type, uint8_t state, const Bytes &payload) {
    UDPPacket rec{};
    rec.Marker = 1, rec.Sequence = sequence, rec.SenderId = 0x2A0B0C0D, rec.MsgType = type;
    rec.SendState = state, rec.TotalLength = uint16_t(sorvik::kHeaderSize + payload.size());
    rec.Payload = const_cast<uint8_t *>(payload.data());
    Bytes out(sorvik::kMaxDatagram);
    out.resize(sorvik::EncodeDatagram(rec, out.data()));
    return out;
}

// The seeds cover the reliable, unreliable and retransmit states, plus a payload of exactly
// kMaxPayload bytes as the size limit.
void TransportSeeds() {
    const std::string h = "sorvik_accept_fuzz";
    Write(h, "login", Datagram(1, msg::kLogin, SORVIK_STATE_RELIABLE, Login(20001, "", kPw)));
    Write(h, "login_answer", Datagram(1, msg::kLoginAnswer, SORVIK_STATE_UNRELIABLE, Answer("login")));
    Write(h, "heartbeat_again", Datagram(7, msg::kHeartbeat, SORVIK_STATE_RETRANSMIT, Heartbeat()));
    Write(h, "notice", Datagram(9, msg::kServerNotice, SORVIK_STATE_RELIABLE, Answer("notice")));
    Write(h, "largest",
          Datagram(3, msg::kLineAnswer, SORVIK_STATE_RELIABLE, Bytes(sorvik::kMaxPayload, 'x')));
}

// ---- media

std::vector<Bytes> VideoFrames(int width, int height, int count) {
    // Pictures hold 3 bytes per pixel (240x180 gives 129600 bytes). The encoder may return nothing
    // for a picture, so up to 4*count pictures are tried and only non-empty outputs are kept; the
    // result can hold fewer than count frames.
    void *encoder = CreateVEncoder();
    if (!InitVEncoder(encoder, width, height, 160000, 15)) std::abort();
    std::vector<uint8_t> picture(size_t(width) * height * 3), out(ZV_CODEC_FRAME_BYTES);
    std::vector<Bytes> frames;
    for (int t = 0; int(frames.size()) < count && t < 4 * count; ++t) {
        zv::testing::MovingPattern(t, width, height, picture.data());
        int32_t key = 0;
        const int32_t n =
            VEncode(encoder, picture.data(), int32_t(picture.size()), int32_t(out.size()), out.data(), &key);
        if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    DestroyVEncoder(encoder);
    return frames;
}

// Compressed buffers as the device library's converter gives them, for audio code 4, 5 or 6.
std::vector<Bytes> AudioFrames(int code, int count) {
    zv::WaveFormat68 pcm{}, compressed{};
    zv::AudioFormatsForCode(code, pcm, compressed);
    const uintptr_t id = uintptr_t(DriverProc(0, nullptr, zv::kDrvOpen, 0, 0));
    zv::AcmStreamInstance si{};
    si.size = sizeof si, si.source = &pcm.header, si.target = &compressed.header;
    si.open_flags = zv::kAcmOpenNonRealtime;
    if (DriverProc(id, nullptr, zv::kAcmStreamOpen, intptr_t(&si), 0) != zv::kAcmOk) std::abort();
    const int rate = int(pcm.header.samples_per_sec), channels = pcm.header.channels, chunk = 768;
    std::vector<Bytes> frames;
    Bytes target(10000);
    for (int i = 0; int(frames.size()) < count && i < 200; ++i) {
        auto samples = zv::testing::Chord(rate, channels, chunk, i * chunk);
        zv::AcmStreamHeader sh{};
        sh.size = sizeof sh;
        sh.source = reinterpret_cast<uint8_t *>(samples.data());
        sh.source_length = uint32_t(samples.size() * 2);
        sh.target = target.data(), sh.target_length = uint32_t(target.size());
        DriverProc(id, nullptr, zv::kAcmStreamConvert, intptr_t(&si), intptr_t(&sh));
        if (sh.target_used) frames.emplace_back(target.begin(), target.begin() + sh.target_used);
    }
    DriverProc(id, nullptr, zv::kDrvClose, 0, 0);
    return frames;
}

void MediaSeeds() {
    // Each fuzz_vdecode seed is a byte of 0 or 1 for the picture size, then the frames with their
    // lengths; the sizes come from the tuple, so the loop order does not matter.
    const auto small = VideoFrames(240, 180, 6), large = VideoFrames(320, 240, 4);
    for (const auto &[name, frames, fix] :
         {std::tuple{"240x180", small, 0}, std::tuple{"320x240", large, 1}}) {
        Bytes b{uint8_t(fix)};
        for (const auto &f : frames) Framed(b, f);
        Write("fuzz_vdecode", name, b);
    }
    // a lost frame: nothing until the next key frame
    Bytes lost{0};
    // Frames 0, 2, 0, 1 at the small size: frame 1 is skipped, then the stream restarts at frame
    // 0.
    Framed(lost, small[0]), Framed(lost, small[2]), Framed(lost, small[0]), Framed(lost, small[1]);
    Write("fuzz_vdecode", "lost_frame", lost);

    // fuzz_acm_decode seeds are code-4 (0 to 2), a 16-bit target size, then the framed buffers;
    // the first code-4 frames are kept for the relay pieces below.
    std::vector<Bytes> audio[3];
    for (int code = 4; code <= 6; ++code) {
        audio[code - 4] = AudioFrames(code, 6);
        Bytes b{uint8_t(code - 4)};
        Put16(b, code == 5 ? 3072 : 10000);  // 3072: a target shorter than a whole frame's samples
        for (const auto &f : audio[code - 4]) Framed(b, f);
        Write("fuzz_acm_decode", "code" + std::to_string(code), b);
    }

    // relay pieces: a video key frame, a delta frame and an audio frame of one publisher
    nb::FrameInfo video{9, 0, 1, nb::kVideoKey, 1, 0, 0};
    // The key frame is split into relay datagrams; the same FrameInfo is then reused for the delta
    // frame with a new kind, seq 1 and timestamp 66.
    const auto key_pieces = nb::SplitFrame(video, small[0].data(), uint32_t(small[0].size()));
    video.kind = nb::kVideoDelta, video.seq = 1, video.timestamp = 66;
    const auto delta_pieces = nb::SplitFrame(video, small[1].data(), uint32_t(small[1].size()));
    // An audio frame on the same channel 9 as the video, built from the first code-4 buffer.
    const nb::FrameInfo sound{9, 0, 1, nb::kAudio, 4, 0, 20};
    const auto audio_pieces = nb::SplitFrame(sound, audio[0][0].data(), uint32_t(audio[0][0].size()));

    // Receiver input is datagrams with 16-bit lengths: key, audio and delta pieces in order, then
    // the key's first piece again.
    Bytes r;  // receiver: pieces in order, a late repeat, then a piece out of its frame's order
    for (const auto &pieces : {key_pieces, audio_pieces, delta_pieces})
        for (const auto &d : pieces) Framed(r, *d);
    Framed(r, *key_pieces[0]);
    Write("fuzz_relay_receiver", "key_delta_audio", r);
    r.clear();
    // The key frame's pieces in reverse order, followed by a Pong packet that is not frame data.
    for (auto it = key_pieces.rbegin(); it != key_pieces.rend(); ++it) Framed(r, **it);
    Framed(r, nb::Encode(nb::Packet{.type = nb::Type::kPong, .channel = 9, .cookie = 5, .value = 77}));
    Write("fuzz_relay_receiver", "reversed_pieces", r);

    // relay: selector (bits 0-1 sender, bit 2 real cookie, bits 3-7 clock steps), 16-bit length
    const auto send = [](Bytes &to, uint8_t selector, const Bytes &datagram) {
        // A relay seed record is the selector byte, then the datagram behind its length.
        to.push_back(selector);
        Framed(to, datagram);
    };
    // By the selector layout, 4 is sender 0 with the real cookie, 5 is sender 1 with it, and 2 and
    // 3 are senders 2 and 3 without it. viewer | 8 adds one clock step, and publisher | (31 << 3),
    // that is 0xFC, adds the largest count of 31.
    const uint8_t publisher = 4, viewer = 5, stranger = 2, other = 3;
    nb::Packet want{.type = nb::Type::kWant, .channel = 9, .wants = nb::kWantAudio | nb::kWantVideo};
    nb::Packet ping{.type = nb::Type::kPing, .channel = 9, .wants = 3, .value = 1000};
    Bytes s;
    for (const auto &pieces : {key_pieces, audio_pieces, delta_pieces})
        for (const auto &d : pieces) send(s, publisher, *d);
    send(s, viewer, nb::Encode(want));
    send(s, viewer | 8, nb::Encode(ping));
    send(s, viewer, nb::Encode(nb::Packet{.type = nb::Type::kBye, .channel = 9}));
    Write("fuzz_relay", "publish_and_view", s);

    s.clear();
    // Maps the server's role to the wire role and always asks for wants 3 on channel 9.
    const auto hello = [](zv::server::RelayRole role, uint32_t key, uint32_t session) {
        nb::Packet p{.type = nb::Type::kHello, .channel = 9, .session = session, .key = key};
        p.role = role == zv::server::RelayRole::kPublish ? nb::Role::kPublish : nb::Role::kView;
        p.wants = 3;
        return nb::Encode(p);
    };
    // Keys come from one secret and one fixed now with a 3600-second life: a view key, a publish
    // key, and a made-up key 0x12345678. A probe on channel 0 and four pings of 31 steps each
    // follow, before the viewer's want.
    const zv::server::RelaySecret secret;
    const int64_t now = 1'700'000'000;
    send(s, stranger,
         hello(zv::server::RelayRole::kView,
               IssueRelayKey(secret, zv::server::RelayRole::kView, 9, now, 3600), 7));
    send(s, other,
         hello(zv::server::RelayRole::kPublish,
               IssueRelayKey(secret, zv::server::RelayRole::kPublish, 9, now, 3600), 8));
    send(s, other, hello(zv::server::RelayRole::kView, 0x12345678, 9));
    send(s, other, nb::Encode(nb::Packet{.type = nb::Type::kProbe, .channel = 0, .value = 4242}));
    for (int i = 0; i < 4; ++i) send(s, publisher | (31 << 3), nb::Encode(ping));
    send(s, viewer, nb::Encode(want));
    Write("fuzz_relay", "joins_and_time_outs", s);
}

}  // namespace

// ---- fuzz_room: the same records; bit 7 hands a body to the client's decoders

void RoomSeeds() {
    namespace room = zv::room;
    const std::string h = "fuzz_room";
    // Room records use the fuzz_server layout; kOwn is 0 in the low bits, and kDecode (0x80) with
    // type 0 gives the body to the client's decoders.
    constexpr uint8_t kOwn = 0, kDecode = 0x80;
    Bytes b;
    Record(b, kOwn | kPatch, msg::kMemberList, room::Encode(room::MemberListRequest{}));
    Record(b, kOwn | kPatch, msg::kRights, room::Encode(room::RightsRequest{}));
    Record(b, kOwn | kPatch, msg::kWelcomeTexts, room::Encode(room::WelcomeRequest{}));
    Record(b, kOwn | kPatch, msg::kLevelNames, room::Encode(room::LevelNamesRequest{}));
    Record(b, kOwn | kPatch, msg::kMicOrder, room::Encode(room::MicOrderRequest{}));
    Record(b, kOwn | kPatch, msg::kCastle, room::Encode(room::CastleRequest{}));
    Record(b, kOwn | kPatch, msg::kGiftHistory, room::Encode(room::GiftHistoryRequest{}));
    Record(b, kOwn | kPatch | Steps(1), msg::kKeepAlive, room::Encode(room::KeepAlive{}));
    room::ChatMessage line;
    // The chat text has a part before '|' and the text after it; the second line is private
    // (Public 0) to member 20001.
    line.Text = "宋体|大家好 bad";
    Record(b, kOwn | kPatch, msg::kChat, room::Encode(line));
    line.Public = 0;
    line.TargetId = 20001;
    line.Text = "宋体|悄悄话";
    Record(b, kOwn | kPatch | Steps(1), msg::kChat, room::Encode(line));
    Record(b, kOwn | kPatch, msg::kOnlineStatus, room::Encode(room::OnlineStatus{0, 3}));
    Record(b, kOwn | kPatch, msg::kShake, room::Encode(room::Shake{0, 0, 20001}));
    Record(b, kOwn | kPatch | kTick, msg::kLeaveRoom, room::Encode(room::LeaveRequest{}));
    Write(h, "member_session", b);

    b.clear();
    room::EnterRequest guest;
    // Flag values 1 and 2 fill the low bits in place of kOwn's 0 for the entry records: a default
    // EnterRequest, then one with user 20001, kPw and a room password.
    Record(b, 1, msg::kEnterRoom, room::Encode(guest));
    room::EnterRequest again;
    again.UserId = 20001;
    again.PasswordHash = kPw;
    again.RoomPassword = "x";
    Record(b, 1, msg::kEnterRoom, room::Encode(again));
    Record(b, 2 | kPatch, msg::kKeepAlive, room::Encode(room::KeepAlive{}));
    // Flag byte 0x78: seven clock steps and the tick bit on the own sender.
    Record(b, kOwn | Steps(7) | kTick, msg::kKeepAlive, room::Encode(room::KeepAlive{}));
    Write(h, "entries_and_strangers", b);

    b.clear();
    room::EnterReply reply;
    reply.UserId = 20001;
    reply.Room.Name = "欢乐大厅";
    reply.User.NickName = "小明";
    reply.Channels[3].ChannelKey = 7;
    // Each decoder record sets only a few fields on default-constructed messages, such as channel
    // 3's key and the second of three members' nicknames.
    Record(b, kDecode, 0, room::Encode(reply));
    room::MemberBatch batch;
    batch.Users.resize(3);
    batch.Users[1].NickName = "二";
    Record(b, kDecode, 0, room::Encode(batch));
    room::MicOrderNotice order;
    order.Entries = {{1, 0}, {2, -1}};
    Record(b, kDecode, 0, room::Encode(order));
    room::ListReply list;
    list.Entries = {{5, 0, "管理员"}};
    Record(b, kDecode, 0, room::Encode(list));
    room::GiftBroadcast gift;
    gift.Current.SenderName = "甲";
    gift.Current.Message = "生日快乐";
    Record(b, kDecode, 0, room::Encode(gift));
    Record(b, kDecode, 0, room::Encode(room::WelcomeReply{"欢迎+光临"}));
    Write(h, "client_decoders", b);
}

// Exactly one argument, the corpus folder, is accepted.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus <corpus folder>\n");
        return 2;
    }
    // g_root has to be set here, before any seed function calls Write; each function fills its own
    // harness folders, and the totals printed at the end cover all of them.
    g_root = argv[1];
    ServerSeeds();
    RoomSeeds();
    IniSeeds();
    CatalogueSeeds();
    ScramblerSeeds();
    WireSeeds();
    TransportSeeds();
    MediaSeeds();
    std::printf("make_fuzz_corpus: %zu files, %zu bytes\n", g_files, g_bytes);
    return 0;
}
