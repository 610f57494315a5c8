/*
 * Builds a modal dialog with one labelled slider for each control of a device property page. Each
 * slider starts at the range and value the page reports, and every move is written straight back
 * through the page's Set callback.
 */
#include "client/hall/VideoPropertyPage.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv {

// Translates a fixed set of control names to their Chinese captions.
QString TfrmVideoProperty::Caption(const QString &label) {
    static const std::pair<const char *, const char *> kNames[] = {
        {"BRIGHTNESS", "亮度"}, {"CONTRAST", "对比度"},  {"SATURATION", "饱和度"},   {"HUE", "色调"},
        {"GAMMA", "伽马"},      {"SHARPNESS", "清晰度"}, {"WHITE BALANCE", "白平衡"}};
    // Matching ignores case, so "Brightness" and "BRIGHTNESS" both map to 亮度. Anything else is
    // shown unchanged.
    for (const auto &[key, name] : kNames)
        if (label.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) return QString::fromUtf8(name);
    return label;
}

TfrmVideoProperty::TfrmVideoProperty(TAVPropertyPage &page, QWidget *parent) : QDialog(parent) {
    setObjectName("frmVideoProperty");
    setWindowTitle("画质调节");
    auto *root = new QVBoxLayout(this);
    auto *device = new QLabel(QString::fromUtf8(page.DeviceName), this);
    device->setObjectName("lblDevice");
    root->addWidget(device);
    auto *form = new QFormLayout;
    for (int32_t i = 0; i < page.Count; ++i) {
        TAVName label{};
        int32_t minimum = 0, maximum = 0, value = 0;
        // The page fills in the label, minimum, maximum and current value for control i.
        page.Control(&page, i, label, &minimum, &maximum, &value);
        const QString caption = Caption(QString::fromUtf8(label));
        auto *slider = new QSlider(Qt::Horizontal, this);
        // Sliders are named tb0, tb1 and so on, in the page's control order, matching their place
        // in Sliders.
        slider->setObjectName(QString("tb%1").arg(i));
        slider->setRange(minimum, maximum);
        slider->setValue(value);
        slider->setMinimumWidth(220);
        slider->setAccessibleName(caption);
        // Captures the page by reference and the index by value, so the page must outlive the
        // dialog.
        connect(slider, &QSlider::valueChanged, this, [&page, i](int v) { page.Set(&page, i, v); });
        auto *name = new QLabel(caption + "：", this);
        name->setBuddy(slider);
        form->addRow(name, slider);
        Sliders.push_back(slider);
    }
    root->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton("关闭", QDialogButtonBox::AcceptRole);
    close->setObjectName("btnClose");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    root->addWidget(buttons);
}

}  // namespace zv
