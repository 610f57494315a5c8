#include "client/room/ui/MediaDock.h"

#include "client/media/RecvForm.h"

#include <QVBoxLayout>

namespace zv {

TMediaDock::TMediaDock(QWidget *parent) : QWidget(parent) {
    setObjectName("pnlVideo");
    auto *layout = new QVBoxLayout(this);
    // each frame lies exactly under its slot window (left 2, top slot x (height + 2) + 1), so no edge
    // of it shows beside the picture
    const QSize slot = TRecvForm::ModeSize(0);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(2);
    for (size_t i = 0; i < Slots.size(); ++i) {
        Slots[i] = new QFrame(this);
        Slots[i]->setObjectName(QString("pnlSlot%1").arg(i + 1));
        Slots[i]->setFrameShape(QFrame::StyledPanel);
        Slots[i]->setFixedSize(slot);
        layout->addWidget(Slots[i]);
    }
    layout->addStretch();
}

}  // namespace zv
