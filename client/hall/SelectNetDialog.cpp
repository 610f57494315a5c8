/*
 * Builds the modal line-choice dialog with one radio button per network line, and on OK writes the
 * choice to the client settings file before accepting. SelectNetLine runs the dialog on the stack
 * and returns an index only when the dialog was accepted, so a caller never gets an index that was
 * not also saved.
 */
#include "client/hall/SelectNetDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/foundation/DataFiles.h"
#include "client/hall/SkinHolder.h"
#include "platform/Paths.h"

namespace zv {

TfmSelectNet::TfmSelectNet(int line_index, std::string settings_path, QWidget *parent)
    : QDialog(parent), settings_path_(std::move(settings_path)) {
    setObjectName("TfmSelectNet");
    setWindowTitle("选择网络");
    setModal(true);

    rbCT = new QRadioButton("电信", this);
    rbCT->setObjectName("rbCT");
    rbCNC = new QRadioButton("网通", this);
    rbCNC->setObjectName("rbCNC");
    (line_index == 1 ? rbCNC : rbCT)->setChecked(true);
    btnOK = new QPushButton("确定", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("取消", this);
    btnCancel->setObjectName("btnCancel");

    auto *lines = new QHBoxLayout;
    lines->setSpacing(24);
    lines->addStretch();
    lines->addWidget(rbCT);
    lines->addWidget(rbCNC);
    lines->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *all = new QVBoxLayout(this);
    all->setContentsMargins(20, 18, 20, 14);
    all->setSpacing(16);
    all->addLayout(lines);
    all->addLayout(buttons);
    // Fixed to the layout's preferred size, which is taken only after both rows are added.
    setFixedSize(sizeHint());

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmSelectNet::btnOKClick() {
    TClientSettings settings(settings_path_);
    // Saved as the text "1" or "0", read from the checked button rather than the constructor's
    // index, so the user's change is what gets stored.
    settings.SetNetValue(LineIndex() == 1 ? "1" : "0");
    accept();
}

std::optional<int> SelectNetLine(QWidget *owner, int line_index, const std::string &settings_path) {
    TfmSelectNet dlg(line_index, settings_path, owner);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.LineIndex();
}

std::string ClientSettingsPath() { return UserPath(UserFolder::Config, "Setting\\ClientSetting.ini"); }

}  // namespace zv
