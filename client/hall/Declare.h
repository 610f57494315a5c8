// The disclaimer window: one per process, made on first use, hidden again when it loses activation.
// Its own library so that the room window can show it without linking the hall.
#pragma once

#include <QDialog>

class QLabel;

namespace zv {

class TfmDeclare : public QDialog {
public:
    explicit TfmDeclare(QWidget *parent = nullptr);
    QLabel *lblTitle, *lblText1, *lblText2, *lblSign;
    void FillTexts();

protected:
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
};

// Shows the disclaimer window centred on the desktop and returns it.
TfmDeclare *ShowDeclareWindow();

}  // namespace zv
