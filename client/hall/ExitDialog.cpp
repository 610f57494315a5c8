/*
 * Builds the two-button exit dialog and turns its answer into actions. Each button stores its
 * choice and accepts, and showEvent resets the choice to kStay at every showing, so closing with
 * Escape reports staying rather than an earlier answer. RunExitChoice then runs the injected
 * actions for the choice and skips any left empty; for the restart it falls back to
 * zv::StartProgram when none is given.
 */
#include "client/hall/ExitDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>

#include "client/hall/SkinHolder.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {

TfrmExit::TfrmExit(QWidget *parent)
    // no system buttons; Escape still closes it
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("TfrmExit");
    setWindowTitle("退出");
    setModal(true);

    btnChange = new QPushButton("切换用户", this);
    btnChange->setObjectName("btnChange");
    SetSkinElement(btnChange, kElementChangeUser);
    btnExit = new QPushButton("退出程序", this);
    btnExit->setObjectName("btnExit");
    SetSkinElement(btnExit, kElementExit);
    for (QPushButton *b : {btnChange, btnExit}) {
        // Neither button is an auto-default, so pressing Enter does not pick an exit choice by
        // accident.
        b->setAutoDefault(false);
        b->setMinimumSize(96, 32);
    }

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(16);
    row->addWidget(btnChange);
    row->addWidget(btnExit);
    // Fixed to the layout's preferred size once both buttons are in, so the dialog cannot be
    // resized.
    setFixedSize(sizeHint());

    connect(btnExit, &QPushButton::clicked, this, [this] {
        choice_ = kExit;
        accept();
    });
    connect(btnChange, &QPushButton::clicked, this, [this] {
        choice_ = kChangeUser;
        accept();
    });
}

int TfrmExit::Ask() {
    // The return code of exec is ignored; a close without a button leaves choice_ at the kStay set
    // by showEvent.
    exec();
    return choice_;
}

void TfrmExit::showEvent(QShowEvent *e) {
    choice_ = kStay;
    QDialog::showEvent(e);
}

// kStay and any unknown value return false, so the main window stays open; both other choices log
// out first.
bool RunExitChoice(int choice, const TExitActions &actions) {
    auto logout = [&] {
        if (actions.Logout) actions.Logout();
    };
    switch (choice) {
        case TfrmExit::kExit:
            logout();
            if (actions.CloseAllRoomWindows) actions.CloseAllRoomWindows();
            return true;
        case TfrmExit::kChangeUser: {
            logout();
            // open rooms would keep this instance running beside the new one
            if (actions.CloseAllRoomWindows) actions.CloseAllRoomWindows();
            // The restart launches the program's own executable from the program directory with no
            // arguments.
            const std::string self = ProgramPath("Ombrel.exe");
            if (actions.StartProgram)
                actions.StartProgram(self, {});
            else
                zv::StartProgram(self, {});
            return true;
        }
        default: return false;
    }
}

}  // namespace zv
