// The system message dialogs: one small modal dialog for notices, questions and short inputs, and a
// notice with a web link. Each call creates its own dialog and frees it before returning; user-interface
// thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

namespace zv {

// Picture of a dialog: 0 info, 1 question, 2 warning, 3 error.
enum TIconKind : int { ikInfo = 0, ikQuestion = 1, ikWarning = 2, ikError = 3 };

// Button results: 0 when closed without a button, else the number of the button pressed.
int ShowInfoBox(QWidget *owner, const QString &caption, const QString &message, const QString &pic_dir,
                const QString &button_text, int icon_kind);
int ShowChoiceBox(QWidget *owner, const QString &caption, const QString &message, const QString &pic_dir,
                  const QString &button1_text, const QString &button2_text, int icon_kind);
// password_char 0: the text is shown. `text` is the initial text in and the trimmed result out (empty
// when the dialog was closed without a button).
int ShowInputBox(QWidget *owner, const QString &caption, const QString &message, QChar password_char,
                 const QString &pic_dir, QString &text, const QString &button1_text,
                 const QString &button2_text, int icon_kind);
int ShowExchangeBox(QWidget *owner, const QString &caption, const QString &message, int rate_percent,
                    QChar password_char, QString &text, const QString &button1_text,
                    const QString &button2_text);
int ShowGamePointsBox(QWidget *owner, const QString &caption, const QString &message, uint32_t game_points,
                      const QString &coins_per_point, QChar password_char, QString &text,
                      const QString &button1_text, const QString &button2_text);
int ShowLinkBox(QWidget *owner, const QString &caption, const QString &message, const QString &link_text,
                const QString &link_address);

// Centres a top-level window on the work area of its screen (where the window manager leaves windows
// at the corner, as under a bare virtual display).
void CentreOnDesktop(QWidget *window);
// Centred on the window it belongs to (its parent's window) when that is shown, else on the desktop.
void CentreOnOwner(QWidget *window);

// Style sheet that every message dialog gets when it is created (the skin holder sets it).
void SetMessageDialogSkin(const QString &style_sheet);

// Drops leading and trailing blanks and control characters.
QString TrimInput(const QString &text);
// dir + "Picture/HintInfo/System_Pop_*.jpg"; empty for no directory or an unknown kind
QString HintPicturePath(const QString &pic_dir, int icon_kind);

class TfrmShowInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 222;
    static constexpr int kClientHeight = 133;
    static constexpr int kBottomHeight = 27;
    static constexpr int kLabelWidth = 140;

    explicit TfrmShowInfo(QWidget *owner = nullptr);

    // the layout steps of the Show* calls
    void LayoutButtons(int count);  // 1: button1 centred; 2: on one and two thirds
    void LayoutMessage(bool with_input);
    void LoadPicture(const QString &pic_dir, int icon_kind);
    void ShowNotes(const QString &first, const QString &second);  // exchange variants
    void SetPasswordChar(QChar c);

    int Result() const { return result_; }
    QString ResultText() const { return result_text_; }

    QWidget *pnlBottom, *pnlMain;
    QPushButton *button1, *button2, *button3;
    QLabel *imagePic, *labelShowInfo, *lbAttaion, *lbPercent;
    QLineEdit *edtInput;

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void ButtonClick(int k);

    int result_ = 0;
    QString result_text_;
};

// The link label: opens its address when clicked, or with Enter or Space when it has the focus.
class TURLLabel : public QLabel {
    Q_OBJECT
public:
    explicit TURLLabel(QWidget *parent);
    QString Address;
    // zv::OpenInUserBrowser; tests record instead
    std::function<bool(const std::string &)> Open;

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
};

class TfrmShowUrlInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 217;
    static constexpr int kClientHeight = 130;

    explicit TfrmShowUrlInfo(QWidget *owner = nullptr);
    void SetLink(const QString &text, const QString &address);
    int Result() const { return result_; }

    QLabel *labelShowInfo, *imagePic;
    TURLLabel *URLLabelShow;
    QPushButton *button1;

protected:
    void showEvent(QShowEvent *e) override;

private:
    int result_ = 0;
};

}  // namespace zv
