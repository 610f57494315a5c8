// The skin holder: the three skins (Qt style sheets) every skinned window of the program takes its look
// from, and the skin elements that name the skinned controls for the style sheets.
#pragma once

#include <QString>
#include <array>

class QWidget;

namespace zv {

// Skin elements, set as the dynamic property "skinElement" so a skin can select a control with
// QPushButton[skinElement="buttonlogin"].
inline constexpr char kSkinElementProperty[] = "skinElement";
inline constexpr char kElementGuest[] = "buttonyouke";
inline constexpr char kElementRegister[] = "buttonzhuce";
inline constexpr char kElementLogin[] = "buttonlogin";
inline constexpr char kElementChangeUser[] = "button_changeuser";
inline constexpr char kElementExit[] = "button_exit";

// Gives a control its skin element and restyles it.
void SetSkinElement(QWidget *control, const char *element);

class TfrmSkin {
public:
    // which skin: Common/skin.skn (hall and login windows), skin2.skn (room windows), skin4.skn (dialogs)
    enum Slot : int { kMain = 0, kRoom = 1, kDialog = 2, kSlotCount = 3 };

    // Loads each skin file that exists; a missing one leaves its skin empty. Gives the message dialogs
    // the dialog skin.
    TfrmSkin();
    ~TfrmSkin();
    TfrmSkin(const TfrmSkin &) = delete;
    TfrmSkin &operator=(const TfrmSkin &) = delete;

    // empty for a missing file or an unknown slot
    QString Skin(int which) const;
    // Sets the window's style sheet to skin `which`; false (nothing changed) for an unknown slot.
    bool ApplySkin(QWidget *window, int which) const;

    // "Common\skin.skn", "Common\skin2.skn", "Common\skin4.skn"
    static const char *FileName(int which);

private:
    std::array<QString, kSlotCount> skins_;
};

}  // namespace zv
