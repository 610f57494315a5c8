// "画质调节": the camera's picture controls that the device library's capture window hands its owner,
// one slider each; a change reaches the camera at once.
#pragma once

#include <QDialog>
#include <QSlider>
#include <vector>

#include "devices/uAVInterface.h"

namespace zv {

class TfrmVideoProperty : public QDialog {
public:
    // page: valid while the dialog lives (it is shown during the library's call).
    TfrmVideoProperty(TAVPropertyPage &page, QWidget *parent = nullptr);
    // the control's label as the user reads it ("BRIGHTNESS" -> "亮度"); unknown labels as given
    static QString Caption(const QString &label);
    std::vector<QSlider *> Sliders;
};

}  // namespace zv
