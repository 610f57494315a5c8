// The automatic-reply settings of the room window: the on/off box and the reply text, chosen from the
// member's earlier replies or typed anew.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <string>

#include "client/room/ChatPhrases.h"

namespace zv {

class TfrmAutoReply : public QDialog {
public:
    // list_path: the member's reply list (AutoReplyListPath); enabled, text: the window's current reply
    TfrmAutoReply(std::string list_path, bool enabled, const std::string &text, QWidget *parent = nullptr);

    // after OK: what the window keeps
    const TAutoReply &Result() const { return result_; }

    // Modal; true (and the new reply in `reply`) when the member pressed OK.
    static bool Execute(QWidget *parent, const std::string &list_path, TAutoReply &reply);

    QCheckBox *chkAutoReply;
    QComboBox *cbReply;
    QPushButton *btnOK, *btnCancel;

private:
    void OkClick();

    std::string list_path_;
    TAutoReply result_;
};

}  // namespace zv
