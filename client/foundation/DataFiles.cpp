/*
 * Reads and writes the client's small per-user files. GBK line files become UTF-8 lines through
 * ReadLines and go back through WriteLines. TClientSettings wraps one IniFile whose server and
 * password entries pass through ReadScrambled and WriteScrambled. TNameValueFile keeps name=value
 * lines in file order for the password-hash and favourite lists. Each list function loads the
 * whole file, changes the copy in memory and saves the whole file again, and remembered passwords
 * are sealed by SecretBox with the key found under key_dir_.
 */
#include "client/foundation/DataFiles.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "client/foundation/SecretBox.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/Digest.h"
#include "protocol/Scrambler.h"

namespace zv {
namespace {

// Lines of a GBK text file, as UTF-8, without their breaks.
std::optional<std::vector<std::string>> ReadLines(const std::string &path) {
    // A missing or unreadable file gives nullopt rather than an empty list, so callers can tell
    // the two apart; empty lines are kept here and dropped only by the callers that want that.
    auto bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(*bytes)) lines.push_back(FromGbk(line));
    return lines;
}

bool WriteLines(const std::string &path, const std::vector<std::string> &lines,
                FileAccess access = FileAccess::Default) {
    std::string out;
    // Every line, the last one included, ends in CR LF; an empty vector writes an empty file.
    for (const auto &l : lines) {
        out += ToGbk(l);
        out += "\r\n";
    }
    return WriteFileAtomic(path, out, access);
}

std::optional<uint16_t> PortNumber(const std::string &text) {
    // Only the whole text as plain decimal 1..65535 counts: "8190" gives 8190, while "", " 80",
    // "+80", "80x" and "65536" give nullopt, and the callers then use their default port.
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < 1 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// Entry names match the way IniNameEquals matches ini key names, applied to the GBK bytes that the
// files store.
bool SameName(const std::string &a, const std::string &b) { return IniNameEquals(ToGbk(a), ToGbk(b)); }

}  // namespace

// ---- server list

TServerList TServerList::Load(const std::string &path) {
    // A missing file hands FromScrambledText an empty text instead of failing.
    auto bytes = ReadWholeFile(path);
    return FromScrambledText(bytes ? std::string_view(*bytes) : std::string_view());
}

// ---- settings file

TClientSettings::TClientSettings(std::string path, std::string key_dir)
    : ini_(std::move(path)), key_dir_(std::move(key_dir)) {}

std::string TClientSettings::ServerName() const { return ReadScrambled(ini_, "Server", "Name"); }
std::string TClientSettings::ChatServer() const { return ReadScrambled(ini_, "Server", "ChatServer"); }
uint16_t TClientSettings::ChatServerPort() const {
    return PortNumber(ReadScrambled(ini_, "Server", "ChatServerPort")).value_or(kDefaultChatPort);
}
std::string TClientSettings::HallServerIP() const { return ReadScrambled(ini_, "Server", "HallServerIP"); }
uint16_t TClientSettings::HallServerPort() const {
    return PortNumber(ReadScrambled(ini_, "Server", "HallServerPort")).value_or(kDefaultHallPort);
}

void TClientSettings::WriteServerLine(const TServerLine &line) {
    WriteScrambled(ini_, "Server", "Name", line.Name);
    WriteScrambled(ini_, "Server", "ChatServer", line.ChatServer);
    WriteScrambled(ini_, "Server", "ChatServerPort", line.ChatServerPort);
    WriteScrambled(ini_, "Server", "HallServerIP", line.HallServerIP);
    WriteScrambled(ini_, "Server", "HallServerPort", line.HallServerPort);
}

// Only the exact value "1" turns saving on; a missing or any other value reads as off.
bool TClientSettings::SavePassword() const { return ReadScrambled(ini_, "SavePwd", "IsSave") == "1"; }
void TClientSettings::SetSavePassword(bool on) { WriteScrambled(ini_, "SavePwd", "IsSave", on ? "1" : "0"); }

std::string TClientSettings::RememberedPasswordHash(const std::string &account) {
    const std::string stored = ReadScrambled(ini_, "UserID", account);
    // No stored entry gives an empty hash without touching the file.
    if (stored.empty()) return {};
    SecretBox box(key_dir_);
    // A sealed value that SecretBox cannot open also comes back empty.
    if (SecretBox::IsSealed(stored)) return box.Open(stored).value_or(std::string());
    // a clear password from an older client: keep only its sealed hash from now on
    const std::string hash = MD5Hex(ToGbk(Trim(stored)));
    // Reading therefore rewrites the settings file once, and later calls find the sealed form; if
    // sealing fails, RememberPasswordHash deletes the entry, yet this call still returns the hash.
    RememberPasswordHash(account, hash);
    return hash;
}

void TClientSettings::RememberPasswordHash(const std::string &account, const std::string &password_hash) {
    if (account.empty()) return;
    const std::string sealed = SecretBox(key_dir_).Seal(password_hash);
    if (sealed.empty()) {
        // never fall back to clear text
        ForgetPassword(account);
        return;
    }
    WriteScrambled(ini_, "UserID", account, sealed);
}

void TClientSettings::ForgetPassword(const std::string &account) {
    if (account.empty()) return;
    // Unlike the plain-named Net and Font keys, this entry is addressed by the scrambled GBK forms
    // of its section and account name.
    ini_.DeleteKey(Scramble(ToGbk("UserID")), Scramble(ToGbk(account)));
}

// These keys are read and written unscrambled under their plain names; NetAuto is true when the
// key is absent.
bool TClientSettings::NetAuto() const { return ini_.ReadBool("Net", "Auto", true); }
std::string TClientSettings::NetValue() const { return ini_.ReadString("Net", "Value"); }
void TClientSettings::SetNetValue(const std::string &value) { ini_.WriteString("Net", "Value", value); }
int64_t TClientSettings::HtmlUrlColor() const { return ini_.ReadInteger("Ombrel", "htmlurlcolor", 15181903); }

TFontSetting ReadFontSetting(const IniFile &ini) {
    TFontSetting f;
    f.FontName = ini.ReadString("Font", "FontName", f.FontName);
    f.FontSize = ini.ReadInteger("Font", "FontSize", f.FontSize);
    f.FontSizeIndex = ini.ReadInteger("Font", "FontSizeIndex", f.FontSizeIndex);
    f.FontColor = ini.ReadInteger("Font", "FontColor", f.FontColor);
    f.fsBold = ini.ReadBool("Font", "fsBold", f.fsBold);
    f.fsItalic = ini.ReadBool("Font", "fsItalic", f.fsItalic);
    f.fsUnderline = ini.ReadBool("Font", "fsUnderline", f.fsUnderline);
    return f;
}

bool WriteFontSetting(IniFile &ini, const TFontSetting &f) {
    // The writes are chained with &&, so the first failing write stops the rest and the later keys
    // keep their former values; SetFont drops the result.
    return ini.WriteString("Font", "FontName", f.FontName) &&
           ini.WriteInteger("Font", "FontSize", f.FontSize) &&
           ini.WriteInteger("Font", "FontSizeIndex", f.FontSizeIndex) &&
           ini.WriteInteger("Font", "FontColor", f.FontColor) && ini.WriteBool("Font", "fsBold", f.fsBold) &&
           ini.WriteBool("Font", "fsItalic", f.fsItalic) &&
           ini.WriteBool("Font", "fsUnderline", f.fsUnderline);
}

TFontSetting TClientSettings::Font() const { return ReadFontSetting(ini_); }

void TClientSettings::SetFont(const TFontSetting &f) { WriteFontSetting(ini_, f); }

TVideoSetting TClientSettings::Video() const {
    TVideoSetting v;
    v.VideoDevIndex = ini_.ReadInteger("Video", "VideoDevIndex", v.VideoDevIndex);
    v.VideoDevName = ini_.ReadString("Video", "VideoDevName", v.VideoDevName);
    v.VideoFrameNS = ini_.ReadInteger("Video", "VideoFrameNS", v.VideoFrameNS);
    v.VideoRateFS = ini_.ReadInteger("Video", "VideoRateFS", v.VideoRateFS);
    // The snapshot folder's default is worked out on each call from the user data folder, so it is
    // used only while the key is absent.
    v.PicSavePat = ini_.ReadString("Video", "PicSavePat", UserDir(UserFolder::Data) + "snapshot/");
    return v;
}

void TClientSettings::SetVideo(const TVideoSetting &v) {
    ini_.WriteInteger("Video", "VideoDevIndex", v.VideoDevIndex);
    ini_.WriteString("Video", "VideoDevName", v.VideoDevName);
    ini_.WriteInteger("Video", "VideoFrameNS", v.VideoFrameNS);
    ini_.WriteInteger("Video", "VideoRateFS", v.VideoRateFS);
    ini_.WriteString("Video", "PicSavePat", v.PicSavePat);
}

std::string TClientSettings::Background(const std::string &key) const {
    return ini_.ReadString("bgcolor", key);
}
void TClientSettings::SetBackground(const std::string &key, const std::string &value) {
    ini_.WriteString("bgcolor", key, value);
}

bool CopyServerLine(const TServerList &list, size_t index, TClientSettings &settings) {
    if (index >= list.Lines.size()) return false;
    settings.WriteServerLine(list.Lines[index]);
    return true;
}

// ---- accounts

std::vector<std::string> LoadAccountList(const std::string &path) { return LoadLines(path); }

bool RememberAccount(const std::string &path, const std::string &account) {
    if (account.empty()) return false;
    auto lines = ReadLines(path);
    // A missing or unreadable list is replaced by a new file that holds only this account.
    if (!lines) return WriteLines(path, {account});
    std::vector<std::string> list;
    for (auto &l : *lines)
        if (!l.empty()) list.push_back(std::move(l));
    // Accounts match exactly, case included. A new one is put first; a known one changes places
    // with the current first, so [a, b, c] with c remembered becomes [c, b, a].
    auto it = std::find(list.begin(), list.end(), account);
    if (it == list.end())
        list.insert(list.begin(), account);
    else if (it != list.begin())
        std::iter_swap(list.begin(), it);
    return WriteLines(path, list);
}

// ---- name=value lists

bool TNameValueFile::Load() {
    entries_.clear();
    auto lines = ReadLines(path_);
    if (!lines) return false;
    for (const auto &l : *lines) {
        if (l.empty()) continue;
        // Only the first '=' splits, so a value may hold '='; a line without one becomes a name
        // with an empty value, which Save writes back as "name=".
        size_t eq = l.find('=');
        if (eq == std::string::npos)
            entries_.emplace_back(l, std::string());
        else
            entries_.emplace_back(l.substr(0, eq), l.substr(eq + 1));
    }
    return true;
}

bool TNameValueFile::Save() const {
    std::vector<std::string> lines;
    for (const auto &[name, value] : entries_) lines.push_back(name + "=" + value);
    return WriteLines(path_, lines, access_);
}

std::optional<std::string> TNameValueFile::Value(const std::string &name) const {
    // Duplicate names are all kept in file order; Value, SetValue and Delete act on the first of
    // them only.
    for (const auto &[n, v] : entries_)
        if (SameName(n, name)) return v;
    return std::nullopt;
}

void TNameValueFile::SetValue(const std::string &name, const std::string &value) {
    for (auto &[n, v] : entries_)
        if (SameName(n, name)) {
            v = value;
            return;
        }
    entries_.emplace_back(name, value);
}

bool TNameValueFile::Delete(const std::string &name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (SameName(it->first, name)) {
            entries_.erase(it);
            return true;
        }
    return false;
}

bool UpdatePasswordHashFile(const std::string &path, uint32_t user_id, const std::string &password_hash) {
    TNameValueFile file(path, FileAccess::Private);  // it holds login credentials
    if (!file.Load()) return false;
    // The entry's name is the decimal user id; an existing line keeps its place, and a new id is
    // appended.
    file.SetValue(std::to_string(user_id), password_hash);
    return file.Save();
}

std::vector<TFavouriteRoom> LoadFavourites(const std::string &path) {
    TNameValueFile file(path);
    // The load result is ignored, so a missing file just yields no favourites.
    file.Load();
    std::vector<TFavouriteRoom> out;
    for (const auto &[name, value] : file.Entries()) {
        int64_t id = 0;
        auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
        // Names must be whole decimal numbers within 0..UINT32_MAX, so "-1", "4294967296" and
        // "12a" are skipped without failing the list; parsing into int64_t lets the range check
        // see values above 32 bits.
        if (ec != std::errc() || p != name.data() + name.size() || id < 0 || id > UINT32_MAX) continue;
        out.push_back({static_cast<uint32_t>(id), value});
    }
    return out;
}

bool AddFavourite(const std::string &path, uint32_t room_id, const std::string &room_name) {
    TNameValueFile file(path);
    file.Load();
    // A missing file is created with this one entry. For room 501 named Lobby the stored line is
    // 501=Lobby(501); a known id is overwritten in place.
    file.SetValue(std::to_string(room_id), room_name + "(" + std::to_string(room_id) + ")");
    return file.Save();
}

bool RemoveFavourite(const std::string &path, uint32_t room_id) {
    TNameValueFile file(path);
    // Returns false and leaves the file untouched when it cannot be read or holds no such room.
    if (!file.Load() || !file.Delete(std::to_string(room_id))) return false;
    return file.Save();
}

// ---- the user's own copies

size_t MigrateUserFiles(const std::string &program_dir, const std::string &config_dir) {
    namespace fs = std::filesystem;
    const std::string marker = config_dir + "Setting/.migrated";
    // Once the marker exists, nothing more is read or copied, including files that failed to copy
    // before.
    if (FileExists(marker)) return 0;
    std::vector<std::pair<std::string, FileAccess>> names = {
        {"Setting/ClientSetting.ini", FileAccess::Default},
        {"Setting/UserList.ini", FileAccess::Default},
        {"Setting/Collection.58", FileAccess::Default},
        {"IM/Users.58", FileAccess::Private}};
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(program_dir + "Setting", ec)) {
        // An unreadable Setting folder leaves ec set and the loop empty, and only the fixed names
        // are tried. For "Setting123.ini" (size 14), the first non-digit after position 7 is the
        // dot at 14 - 4 = 10, so the file is taken; "Setting.ini" is too short and
        // "Setting12a.ini" stops at the 'a'.
        const std::string name = entry.path().filename().string();
        // the per-user room settings: Setting<user id>.ini
        if (name.size() > 11 && name.rfind("Setting", 0) == 0 && name.substr(name.size() - 4) == ".ini" &&
            name.find_first_not_of("0123456789", 7) == name.size() - 4)
            names.push_back({"Setting/" + name, FileAccess::Default});
    }
    size_t copied = 0;
    for (const auto &[name, access] : names) {
        const std::string target = config_dir + name;
        if (FileExists(target)) continue;
        const auto bytes = ReadWholeFile(program_dir + name);
        // A missing source or a failed write only leaves that file uncopied; the count holds the
        // successful copies.
        if (bytes && WriteFileAtomic(target, *bytes, access)) ++copied;
    }
    // The marker is written even when some copies failed, so those files are not retried on a
    // later run.
    WriteFileAtomic(marker, "");
    return copied;
}

// ---- setup.xml

bool InstallMarkerExists(const std::string &path) { return FileExists(path); }

std::optional<std::string> TakeInstallCustomerId(const std::string &path) {
    if (!FileExists(path)) return std::nullopt;
    // The marker is removed right after it is read, before CustID is trimmed, and a failed removal
    // is ignored through ec.
    const std::string cust = IniFile(path).ReadString("Setup", "CustID");
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Both slash kinds end the folder part and the last dot starts the extension, so
    // C:\setup\abc123.exe gives "abc123"; a missing CustID still returns an empty name rather than
    // nullopt.
    const size_t slash = cust.find_last_of("/\\");
    std::string name = slash == std::string::npos ? cust : cust.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

// ---- group colours, filter

size_t LoadStyleColors(const std::string &path, THashList<TStyleColor> &list) {
    list.Clear();
    if (!FileExists(path)) return 0;
    IniText ini(ReadWholeFile(path).value_or(std::string()));
    const int64_t count = ini.ReadInteger("Info", "Count", 0);
    // Past the last style section every entry reads as the same default, so a huge Count costs one
    // entry, not a loop without end.
    int64_t last_present = 0;
    // A section counts when its name is "style" (compared by IniNameEquals) followed by a number;
    // the highest such number bounds the loop.
    for (const auto &name : ini.ReadSections()) {
        int64_t n = 0;
        if (name.size() > 5 && IniNameEquals(name.substr(0, 5), "style") &&
            std::from_chars(name.data() + 5, name.data() + name.size(), n).ec == std::errc())
            last_present = std::max(last_present, n);
    }
    // Count 1000000 with sections style1 to style3 gives end = min(1000000, 4) = 4; a Count of 0
    // or below loads nothing.
    const int64_t end = std::min(count, last_present + 1);
    for (int64_t i = 1; i <= end; ++i) {
        const std::string section = "style" + std::to_string(i);
        auto style = std::make_unique<TStyleColor>();
        style->GroupId = static_cast<int32_t>(ini.ReadInteger(section, "groupid", 1));
        style->Color = ini.ReadString(section, "color", "#ff0000");
        uint32_t key = static_cast<uint32_t>(style->GroupId);
        // Records are keyed by group id, not by section number. A later section with a group id
        // that is already loaded replaces that record in its first place, and a missing section
        // reads as group 1 with #ff0000, so the result counts distinct group ids.
        list.Add(key, std::move(style));
    }
    return list.Count();
}

std::vector<std::string> LoadLines(const std::string &path) {
    std::vector<std::string> out;
    for (auto &l : ReadLines(path).value_or(std::vector<std::string>{}))
        if (!l.empty()) out.push_back(std::move(l));
    return out;
}

}  // namespace zv
