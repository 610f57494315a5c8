// The exit dialog of the main hall window's close query, and what each of its choices does.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace zv {

class TfrmExit : public QDialog {
    Q_OBJECT
public:
    enum : int { kStay = 0, kExit = 1, kChangeUser = 2 };

    explicit TfrmExit(QWidget *parent = nullptr);
    // 0 until a button is pressed in the current showing
    int Choice() const { return choice_; }
    // Shows the dialog modally and returns the choice.
    int Ask();

    QPushButton *btnChange, *btnExit;

protected:
    void showEvent(QShowEvent *e) override;

private:
    int choice_ = kStay;
};

// What the main window does for each choice; the restart defaults to zv::StartProgram.
struct TExitActions {
    std::function<void()> Logout;
    std::function<void()> CloseAllRoomWindows;
    std::function<bool(const std::string &path, const std::vector<std::string> &args)> StartProgram;
};

// Carries out the exit dialog's choice; true when the main window may close.
// 1: log out, close all room windows; 2: log out, start Ombrel from the program directory again.
bool RunExitChoice(int choice, const TExitActions &actions);

}  // namespace zv
