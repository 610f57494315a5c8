/*
 * The disclaimer dialog and its single shared instance. The constructor lays out the title, two
 * wrapped paragraphs and a right-aligned signature; FillTexts puts the brand name into them each
 * time the window is shown. ShowDeclareWindow makes the window once, centres it on the primary
 * screen and activates it, and changeEvent hides it again as soon as it loses activation.
 */
#include "client/hall/Declare.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "client/foundation/Brand.h"

namespace zv {

TfmDeclare::TfmDeclare(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("fmDeclare");
    setWindowTitle("免责声明");
    setFixedSize(260, 245);
    auto *layout = new QVBoxLayout(this);
    lblTitle = new QLabel("免责声明", this);
    QFont f = lblTitle->font();
    f.setPixelSize(19);
    lblTitle->setFont(f);
    lblTitle->setAlignment(Qt::AlignCenter);
    lblText1 = new QLabel(this);
    lblText2 = new QLabel(this);
    lblSign = new QLabel(this);
    // Plain text so that a brand name containing markup is shown literally.
    for (QLabel *l : {lblText1, lblText2}) {
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
    }
    lblSign->setTextFormat(Qt::PlainText);
    lblSign->setAlignment(Qt::AlignRight);
    layout->addWidget(lblTitle);
    layout->addWidget(lblText1);
    layout->addWidget(lblText2);
    layout->addStretch();
    layout->addWidget(lblSign);
}

void TfmDeclare::FillTexts() {
    const QString brand = QString::fromStdString(WebAddresses().BrandName);
    // The brand name is read on every show, so a changed name appears the next time.
    lblText1->setText("    " + brand +
                      "为互联网公共视频互动平台，嘉宾（参与者）言论仅代表其个人观点，并不意味" + brand +
                      "赞同其观点或证实其描述。内容仅供参考，请用户谨慎辨别。");
    lblText2->setText("    " + brand + "不对任何非官方内容承担任何直接、间接、附带或衍生的损失和责任。");
    lblSign->setText(brand);
}

void TfmDeclare::showEvent(QShowEvent *e) {
    FillTexts();
    QDialog::showEvent(e);
}

void TfmDeclare::changeEvent(QEvent *e) {
    // Only a visible window that is no longer active hides, so it behaves like a pop-up that
    // closes when clicked away from.
    if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
    QDialog::changeEvent(e);
}

TfmDeclare *ShowDeclareWindow() {
    static TfmDeclare *window = nullptr;  // lives to the end of the process, like its caller's rooms
    if (!window) window = new TfmDeclare;
    // With no primary screen the window keeps its last position.
    if (QScreen *s = QGuiApplication::primaryScreen())
        window->move(s->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace zv
