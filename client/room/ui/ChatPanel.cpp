#include "client/room/ui/ChatPanel.h"

#include <QVBoxLayout>

namespace zv {
namespace {

QFrame *Pane(QWidget *parent, const char *name, int min_height) {
    auto *f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(QFrame::StyledPanel);
    f->setMinimumHeight(min_height);
    return f;
}

}  // namespace

TChatPanel::TChatPanel(QWidget *parent) : QWidget(parent) {
    setObjectName("pnlChat");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    pnlPublic = Pane(this, "pnlPublic", 260);
    pnlPrivate = Pane(this, "pnlPrivate", 120);
    pnlInput = Pane(this, "pnlInput", 110);
    layout->addWidget(pnlPublic, 3);
    layout->addWidget(pnlPrivate, 1);
    layout->addWidget(pnlInput);
}

}  // namespace zv
