// A member's own room settings: Setting/Setting<user id>.ini. Until the member has saved anything the
// shared Setting/ClientSetting.ini answers, so settings made before per-user files existed carry over;
// every write goes to the member's own file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/foundation/DataFiles.h"
#include "platform/IniFile.h"

namespace zv {

class TRoomUserSettings {
public:
    // setting_dir: the program's Setting/ folder (with or without a trailing slash)
    TRoomUserSettings(const std::string &setting_dir, uint32_t user_id);
    const std::string &Path() const { return own_.path(); }

    TFontSetting Font() const;
    bool SetFont(const TFontSetting &font);
    // display filters of section PBSet, keyed by the menu item's name (cbNoPublicMsg, ...)
    bool Filter(std::string_view item, bool def = false) const;
    bool SetFilter(std::string_view item, bool on);

private:
    const IniFile &Reading() const;
    IniFile own_, shared_;
};

}  // namespace zv
