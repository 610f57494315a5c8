#include "client/room/ui/MediaDock.h"

#include <QVBoxLayout>

namespace zv {

TMediaDock::TMediaDock(QWidget *parent) : QWidget(parent) {
    setObjectName("pnlVideo");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    for (size_t i = 0; i < Slots.size(); ++i) {
        Slots[i] = new QFrame(this);
        Slots[i]->setObjectName(QString("pnlSlot%1").arg(i + 1));
        Slots[i]->setFrameShape(QFrame::StyledPanel);
        Slots[i]->setMinimumSize(240, 180);
        layout->addWidget(Slots[i]);
    }
    layout->addStretch();
}

}  // namespace zv
