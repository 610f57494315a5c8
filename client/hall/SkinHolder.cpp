/*
 * Loads the three skin style sheets from the program directory once and passes the dialog skin to
 * the message dialogs for as long as the holder lives. ApplySkin sets a chosen skin on a window,
 * and SetSkinElement tags single controls so those sheets can select them.
 */
#include "client/hall/SkinHolder.h"

#include <QFile>
#include <QStyle>
#include <QWidget>

#include "client/features/MessageDialogs.h"
#include "platform/Paths.h"

namespace zv {
namespace {

QString ReadSkin(const std::string &path) {
    QFile f(QString::fromStdString(path));
    // A missing or unreadable file gives an empty sheet, so a window it is applied to keeps its
    // default look.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

void SetSkinElement(QWidget *control, const char *element) {
    if (!control) return;
    control->setProperty(kSkinElementProperty, QString::fromUtf8(element));
    // property selectors are matched when the control is polished
    control->style()->unpolish(control);
    control->style()->polish(control);
    control->update();
}

const char *TfrmSkin::FileName(int which) {
    static const char *const kNames[kSlotCount] = {"Common\\skin.skn", "Common\\skin2.skn",
                                                   "Common\\skin4.skn"};
    // Out-of-range slots give an empty name.
    return which >= 0 && which < kSlotCount ? kNames[which] : "";
}

TfrmSkin::TfrmSkin() {
    for (int i = 0; i < kSlotCount; ++i) skins_[i] = ReadSkin(ProgramPath(FileName(i)));
    SetMessageDialogSkin(skins_[kDialog]);
}

TfrmSkin::~TfrmSkin() {
    // Withdraws the dialog skin, so message dialogs shown after the holder is gone no longer get
    // it.
    SetMessageDialogSkin({});
    skins_[kMain].clear();
}

QString TfrmSkin::Skin(int which) const {
    return which >= 0 && which < kSlotCount ? skins_[which] : QString();
}

bool TfrmSkin::ApplySkin(QWidget *window, int which) const {
    if (!window || which < 0 || which >= kSlotCount) return false;
    window->setStyleSheet(skins_[which]);
    return true;
}

}  // namespace zv
