/*
 * Reads each setting from Setting<user id>.ini once that file exists and from the shared
 * ClientSetting.ini before then, and sends every write to the member's own file. The check runs on
 * every read, so after the first save all later reads switch to the member's file.
 */
#include "client/room/RoomUserSettings.h"

#include <filesystem>

namespace zv {

namespace {
std::string Folder(const std::string &dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }
}  // namespace

// The id is formatted from a number, so nothing a peer sends can steer the path.
TRoomUserSettings::TRoomUserSettings(const std::string &setting_dir, uint32_t user_id)
    : own_(Folder(setting_dir) + "Setting" + std::to_string(user_id) + ".ini"),
      shared_(Folder(setting_dir) + "ClientSetting.ini") {}

const IniFile &TRoomUserSettings::Reading() const {
    std::error_code ec;
    // An error from exists (for example, no permission) counts as no file, so reads fall back to
    // the shared file.
    return std::filesystem::exists(own_.path(), ec) ? own_ : shared_;
}

TFontSetting TRoomUserSettings::Font() const { return ReadFontSetting(Reading()); }

bool TRoomUserSettings::SetFont(const TFontSetting &font) { return WriteFontSetting(own_, font); }

bool TRoomUserSettings::Filter(std::string_view item, bool def) const {
    return Reading().ReadBool("PBSet", item, def);
}

bool TRoomUserSettings::SetFilter(std::string_view item, bool on) {
    return own_.WriteBool("PBSet", item, on);
}

}  // namespace zv
