/*
 * Edits the room's quick-chat phrases in memory and saves them to the file at path_ only when "应用"
 * is pressed. The list shows the numbers 1..n, and selecting a row loads that phrase into the text
 * box. Edits in the text box are written straight into phrases_. Add appends an empty phrase and
 * Delete removes the selected one, both renumbering the list. Apply refuses to save while any
 * phrase is empty.
 */
#include "client/room/ui/HotSayDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/features/MessageDialogs.h"
#include "client/room/ChatPhrases.h"

namespace zv {

THotsaySetForm::THotsaySetForm(std::string path, QWidget *parent)
    : QDialog(parent), path_(std::move(path)), phrases_(LoadPhraseList(path_)) {
    setObjectName("HotsaySetForm");
    setWindowTitle("设置快捷发言");
    // Default message box, replaceable through the public ShowMessage member.
    ShowMessage = [this](const QString &text) {
        ShowInfoBox(this, "系统提示", text, PicDir, "确定", ikInfo);
    };

    lstPhrase = new QListWidget(this);
    lstPhrase->setObjectName("lstPhrase");
    lstPhrase->setAccessibleName("快捷发言");
    lstPhrase->setFixedWidth(60);
    mmoPhrase = new QPlainTextEdit(this);
    mmoPhrase->setObjectName("mmoPhrase");
    mmoPhrase->setAccessibleName("发言内容");
    btnAdd = new QPushButton("增加", this);
    btnAdd->setObjectName("btnAdd");
    btnDelete = new QPushButton("删除", this);
    btnDelete->setObjectName("btnDelete");
    btnApply = new QPushButton("应用", this);
    btnApply->setObjectName("btnApply");

    auto *edit = new QHBoxLayout;
    edit->addWidget(lstPhrase);
    edit->addWidget(mmoPhrase);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnApply);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(edit);
    layout->addLayout(buttons);
    resize(360, 220);

    connect(lstPhrase, &QListWidget::currentRowChanged, this, [this](int row) {
        // setPlainText fires textChanged; the flag keeps that handler from treating the load as an
        // edit of the phrase.
        filling_ = true;
        // Row is -1 when the list is cleared or empty; the text box is then blanked and disabled
        // so nothing can be typed into a missing phrase.
        const bool valid = row >= 0 && size_t(row) < phrases_.size();
        mmoPhrase->setPlainText(valid ? QString::fromStdString(phrases_[row]) : QString());
        mmoPhrase->setEnabled(valid);
        filling_ = false;
    });
    connect(mmoPhrase, &QPlainTextEdit::textChanged, this, [this] {
        const int row = lstPhrase->currentRow();
        if (filling_ || row < 0 || size_t(row) >= phrases_.size()) return;
        phrases_[row] = mmoPhrase->toPlainText().toStdString();
    });
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(btnApply, &QPushButton::clicked, this, [this] { ApplyClick(); });
    // The first phrase is selected when there is one; otherwise nothing is selected and the text
    // box stays disabled.
    Renumber(phrases_.empty() ? -1 : 0);
}

void THotsaySetForm::Renumber(int select) {
    // Clearing reports row -1 through currentRowChanged, and setCurrentRow then loads the chosen
    // phrase again.
    lstPhrase->clear();
    for (size_t i = 0; i < phrases_.size(); ++i) lstPhrase->addItem(QString::number(i + 1));
    lstPhrase->setCurrentRow(select);
}

void THotsaySetForm::AddClick() {
    phrases_.emplace_back();
    // The new empty phrase is selected for typing; "应用" refuses to save until it is filled in or
    // deleted.
    Renumber(int(phrases_.size()) - 1);
    mmoPhrase->setFocus();
}

// Closing without saving: a removal, like every other change, is kept only by "应用".
void THotsaySetForm::DeleteClick() {
    const int row = lstPhrase->currentRow();
    if (row < 0 || size_t(row) >= phrases_.size()) return;
    phrases_.erase(phrases_.begin() + row);
    // Keeps the selection at the same position or the one before it; for example, deleting row 2
    // of 3 leaves 2 phrases, and row 1 is selected.
    Renumber(phrases_.empty() ? -1 : std::min(row, int(phrases_.size()) - 1));
    close();
}

void THotsaySetForm::ApplyClick() {
    // The whole list is checked before writing, so nothing at all is saved while any phrase is
    // empty.
    if (HasEmptyPhrase(phrases_)) {
        if (ShowMessage) ShowMessage("不允许包含空信息.");
        return;
    }
    SaveHotSay(path_, phrases_);
}

}  // namespace zv
