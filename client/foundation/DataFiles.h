// The client's own files below the program directory: the settings file, the server list, the
// account, password-hash and favourite lists, the install marker, the group colours and the message
// filter. Texts are UTF-8 here and GBK in the files; every write replaces its file atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/foundation/HashList.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "protocol/ServerList.h"

namespace zv {

inline constexpr uint16_t kDefaultChatPort = 8190;
inline constexpr uint16_t kDefaultHallPort = 3000;

// ---- Setting/ClientSetting.ini

struct TFontSetting {
    std::string FontName;
    int64_t FontSize = 10;
    int64_t FontSizeIndex = 1;
    int64_t FontColor = 0;
    bool fsBold = false, fsItalic = false, fsUnderline = false;
};

// section Font of a settings file
TFontSetting ReadFontSetting(const IniFile &ini);
bool WriteFontSetting(IniFile &ini, const TFontSetting &font);

struct TVideoSetting {
    int64_t VideoDevIndex = 0;
    std::string VideoDevName;
    int64_t VideoFrameNS = 7;
    int64_t VideoRateFS = 64000;
    std::string
        PicSavePat;  // default: the user data folder + "snapshot/" (the program directory is only read)
};

class TClientSettings {
public:
    // key_dir: where the key that seals remembered passwords lives (empty: the user's config folder)
    explicit TClientSettings(std::string path, std::string key_dir = {});
    IniFile &ini() { return ini_; }

    // the chosen server line (scrambled)
    std::string ServerName() const;
    std::string ChatServer() const;
    uint16_t ChatServerPort() const;  // 8190 when not a port number
    std::string HallServerIP() const;
    uint16_t HallServerPort() const;  // 3000 when not a port number
    void WriteServerLine(const TServerLine &line);

    bool SavePassword() const;
    void SetSavePassword(bool on);
    // The remembered secret of an account is the password hash the servers expect, sealed with a key
    // of this user's; a password left in clear by an older client is taken, hashed and sealed.
    std::string RememberedPasswordHash(const std::string &account);
    void RememberPasswordHash(const std::string &account, const std::string &password_hash);
    void ForgetPassword(const std::string &account);

    bool NetAuto() const;
    std::string NetValue() const;
    void SetNetValue(const std::string &value);
    int64_t HtmlUrlColor() const;
    TFontSetting Font() const;
    void SetFont(const TFontSetting &font);
    TVideoSetting Video() const;
    void SetVideo(const TVideoSetting &video);
    std::string Background(const std::string &key) const;
    void SetBackground(const std::string &key, const std::string &value);

private:
    IniFile ini_;
    std::string key_dir_;
};

// Copies line `index` (0-based) of the server list into the settings file; false when there is no
// such line.
bool CopyServerLine(const TServerList &list, size_t index, TClientSettings &settings);

// ---- Setting/UserList.ini: accounts, the most recent first

std::vector<std::string> LoadAccountList(const std::string &path);
bool RememberAccount(const std::string &path, const std::string &account);

// ---- name=value lists (IM/Users.58, Setting/Collection.58)

class TNameValueFile {
public:
    explicit TNameValueFile(std::string path, FileAccess access = FileAccess::Default)
        : path_(std::move(path)), access_(access) {}
    bool Load();  // false when the file is missing or unreadable (the list is then empty)
    bool Save() const;
    std::optional<std::string> Value(const std::string &name) const;
    void SetValue(const std::string &name, const std::string &value);  // in place, else appended
    bool Delete(const std::string &name);
    const std::vector<std::pair<std::string, std::string>> &Entries() const { return entries_; }

private:
    std::string path_;
    FileAccess access_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// IM/Users.58 is only ever updated, never created.
bool UpdatePasswordHashFile(const std::string &path, uint32_t user_id, const std::string &password_hash);

struct TFavouriteRoom {
    uint32_t RoomId;
    std::string Text;  // room name + "(" + number + ")"
};
std::vector<TFavouriteRoom> LoadFavourites(const std::string &path);
bool AddFavourite(const std::string &path, uint32_t room_id, const std::string &room_name);
bool RemoveFavourite(const std::string &path, uint32_t room_id);

// ---- the user's own copies

// Copies the files a user keeps (settings, account, favourite and password-hash lists) from the
// program directory of an older install into the user's config folder, once: a marker remembers it
// and a file the user already has is never replaced. Returns how many files were copied.
size_t MigrateUserFiles(const std::string &program_dir, const std::string &config_dir);

// ---- setup.xml

bool InstallMarkerExists(const std::string &path);
// The customer id (the marker's CustID without folder and extension); the marker is deleted.
std::optional<std::string> TakeInstallCustomerId(const std::string &path);

// ---- Setting/style.ini, Setting/FilterMessage.txt

struct TStyleColor {
    int32_t GroupId = 1;
    std::string Color = "#ff0000";
};
size_t LoadStyleColors(const std::string &path, THashList<TStyleColor> &list);
// One entry per non-empty line.
std::vector<std::string> LoadLines(const std::string &path);

}  // namespace zv
