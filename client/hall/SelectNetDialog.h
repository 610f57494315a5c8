// The network-line dialog: telecom or netcom line, kept in Setting/ClientSetting.ini.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <optional>
#include <string>

namespace zv {

class TfmSelectNet : public QDialog {
    Q_OBJECT
public:
    // settings_path: the client settings file (Setting/ClientSetting.ini of the program directory)
    TfmSelectNet(int line_index, std::string settings_path, QWidget *parent = nullptr);
    // 0 = rbCT, 1 = rbCNC
    int LineIndex() const { return rbCNC->isChecked() ? 1 : 0; }

    QRadioButton *rbCT, *rbCNC;
    QPushButton *btnOK, *btnCancel;

    void btnOKClick();

private:
    std::string settings_path_;
};

// Shows the dialog modally; the chosen line index after OK (already written to the settings), nothing
// after Cancel.
std::optional<int> SelectNetLine(QWidget *owner, int line_index, const std::string &settings_path);
// Setting/ClientSetting.ini of the program directory
std::string ClientSettingsPath();

}  // namespace zv
