// Driving a modal dialog from a window test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace zv::test {

// Runs `drive` on the dialog once its modal loop is running. A dialog that `drive` leaves open is a
// failure and gets closed, so a fault cannot hang the test.
template <class Dialog>
void OnModal(std::function<void(Dialog *)> drive, int tries = 50) {
    QTimer::singleShot(0, [drive, tries] {
        auto *dlg = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dlg && tries > 0) return OnModal<Dialog>(drive, tries - 1);
        if (!dlg) {
            ADD_FAILURE() << "no modal dialog";
            if (QWidget *w = QApplication::activeModalWidget()) w->close();
            return;
        }
        QPointer<Dialog> open(dlg);
        drive(dlg);
        if (open && open->isVisible()) {
            ADD_FAILURE() << "dialog still open";
            open->close();
        }
    });
}

}  // namespace zv::test
