// The user information window ("查看资料") and the face chooser ("选择头像").
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageQueue.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace zv {

// The whole text as a decimal 64-bit integer.
bool ParseWholeInt64(std::string_view text, int64_t &out);
// face/<n>.bmp up to 71, face/<n>.gif for 72..80, face/1.bmp above 80 (program directory).
std::string FacePicturePath(int face);
// Loads a face picture's first frame into label, stretched; false (label unchanged) when unreadable.
bool LoadFacePicture(QLabel *label, const std::string &path);

class TUserInfoForm : public QDialog {
public:
    explicit TUserInfoForm(MessageQueue &queue, QWidget *parent = nullptr);
    ~TUserInfoForm() override;
    ZvWindow *Handle() { return window_->handle(); }

    QLineEdit *UserID, *NickName, *Sex, *RealName, *Age, *HomePage, *Email, *MobileCode;
    QLabel *lblGrade, *FaceIndex;
    QPushButton *btnUpdate, *btnClose;
    // asks the hall server about a number again
    std::function<void(uint32_t)> OnRefresh;

    void ShowFor(uint32_t user);
    void Fill(uint32_t user, const std::string &text);
    uint32_t User() const { return user_; }

private:
    std::unique_ptr<Window> window_;
    uint32_t user_ = 0;
};

class TFaceForm : public QDialog {
public:
    static constexpr int kCell = 50, kPicture = 40, kColumns = 7;
    explicit TFaceForm(QWidget *parent = nullptr);

    // the chosen face number
    std::function<void(int)> OnSelect;
    QWidget *pbFace;
    // pictures loaded at creation; the last one is never offered
    int Count() const { return static_cast<int>(images_.size()); }
    void DrawGrid();
    // what a click at (x, y) of the grid does: the handler gets the face number, the window closes
    void ClickAt(int x, int y);
    void HoverAt(int x, int y);
    const QImage &Grid() const { return grid_; }

protected:
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void LoadPictures();
    void FrameCell(int index, const QColor &colour);
    std::vector<QImage> images_;
    QImage grid_;
    int highlighted_ = -1;
    QScrollArea *scroll_;
};

}  // namespace zv
