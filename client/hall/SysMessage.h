// The hall's system message window: a notice in the screen's bottom right corner that closes itself
// after ten seconds unless the user keeps it.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace zv {

class TfrmSysMessage : public QDialog {
public:
    explicit TfrmSysMessage(QWidget *parent = nullptr);
    void ShowMessage(const QString &text);
    // one second of the countdown
    void Tick();
    int Countdown() const { return countdown_; }

    QPlainTextEdit *mmMsg;
    QPushButton *bttnClose;
    QCheckBox *cbAutoHide;
    QTimer Timer1;

protected:
    void hideEvent(QHideEvent *e) override;

private:
    int countdown_ = 10;
};

}  // namespace zv
