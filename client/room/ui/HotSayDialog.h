// The quick-phrase editor: the phrases of Setting/HotSay.58, numbered in a list, the selected one in a
// memo. The list reaches the file only through "应用".
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace zv {

class THotsaySetForm : public QDialog {
public:
    // path: the phrase file (HotSayPath)
    explicit THotsaySetForm(std::string path, QWidget *parent = nullptr);

    const std::vector<std::string> &Phrases() const { return phrases_; }

    // the refusal of "应用"; default: the program's information box (tests record instead)
    std::function<void(const QString &text)> ShowMessage;
    QString PicDir;  // the program directory, for the information box's picture

    QListWidget *lstPhrase;  // "1".."n"
    QPlainTextEdit *mmoPhrase;
    QPushButton *btnAdd, *btnDelete, *btnApply;

private:
    void Renumber(int select);
    void AddClick();
    void DeleteClick();
    void ApplyClick();

    std::string path_;
    std::vector<std::string> phrases_;
    bool filling_ = false;  // the memo is being set from the list, not edited
};

}  // namespace zv
