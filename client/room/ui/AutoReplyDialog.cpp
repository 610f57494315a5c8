/*
 * Shows the automatic-reply settings as a modal dialog and returns the reply the member accepted.
 * The combo box lists the phrases read from list_path. Execute builds the dialog from the window's
 * current reply, and only OK passes the box and the text through AcceptAutoReply into the caller's
 * reply.
 */
#include "client/room/ui/AutoReplyDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zv {

TfrmAutoReply::TfrmAutoReply(std::string list_path, bool enabled, const std::string &text, QWidget *parent)
    : QDialog(parent), list_path_(std::move(list_path)), result_{enabled, text} {
    setObjectName("frmAutoReply");
    setWindowTitle("自动回复设置");
    chkAutoReply = new QCheckBox("开启自动回复", this);
    chkAutoReply->setObjectName("chkAutoReply");
    cbReply = new QComboBox(this);
    cbReply->setObjectName("cbReply");
    cbReply->setAccessibleName("自动回复内容");
    cbReply->setEditable(true);
    cbReply->lineEdit()->setAccessibleName("自动回复内容");  // the typing field is reached on its own
    // Pressing Enter in the typing field adds nothing to the list, so the entries come only from
    // the phrase file.
    cbReply->setInsertPolicy(QComboBox::NoInsert);
    cbReply->setMinimumWidth(260);
    for (const auto &line : LoadPhraseList(list_path_)) cbReply->addItem(QString::fromStdString(line));
    // Index -1 selects no list entry, so the edit text set next shows the window's current reply
    // rather than the first phrase.
    cbReply->setCurrentIndex(-1);
    cbReply->setEditText(QString::fromStdString(text));
    chkAutoReply->setChecked(enabled);
    // connected after the initial text, so the window's own flag is shown as it is
    connect(cbReply, &QComboBox::editTextChanged, this,
            [this](const QString &t) { chkAutoReply->setChecked(!t.isEmpty()); });

    btnOK = new QPushButton("确定", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("取消", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chkAutoReply);
    layout->addWidget(cbReply);
    layout->addLayout(buttons);
}

void TfrmAutoReply::OkClick() {
    result_ = AcceptAutoReply(list_path_, chkAutoReply->isChecked(), cbReply->currentText().toStdString());
    accept();
}

bool TfrmAutoReply::Execute(QWidget *parent, const std::string &list_path, TAutoReply &reply) {
    TfrmAutoReply dialog(list_path, reply.Enabled, reply.Text, parent);
    // Cancel, or closing the dialog, returns false and leaves `reply` as it was.
    if (dialog.exec() != QDialog::Accepted) return false;
    reply = dialog.Result();
    return true;
}

}  // namespace zv
