// The centre of the room window: the public and private chat panes and the chat input below them.
#pragma once

#include <QFrame>

namespace zv {

class TChatPanel : public QWidget {
public:
    explicit TChatPanel(QWidget *parent);
    QFrame *pnlPublic, *pnlPrivate, *pnlInput;
};

}  // namespace zv
