// The options window ("个人设置"): the profile and password kept by the hall server, the camera and
// snapshot folder kept in the settings file, the sound settings and the web pages about the account.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/foundation/DataFiles.h"
#include "client/messaging/HallClient.h"
#include "devices/uAVInterface.h"
#include "platform/MessageQueue.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace zv {

class TFaceForm;

// The refusal text for a password change, empty when it may be sent.
std::string PasswordChangeRefusal(const std::string &old_password, const std::string &new_password,
                                  const std::string &repeated, const std::string &account,
                                  const std::string &stored_hash);
// The hash the servers expect for a typed password.
std::string PasswordHashOf(const std::string &password);

class TfrmOption : public QDialog {
public:
    TfrmOption(MessageQueue &queue, TClient &client, TClientPaths paths, QWidget *parent = nullptr);
    ~TfrmOption() override;
    ZvWindow *Handle() { return window_->handle(); }

    // hooks the tests replace
    std::function<void(const QString &text)> ShowBox;  // titled "提示信息"
    std::function<void(const std::string &url)> OpenInBrowser;
    std::function<bool(const std::string &path, const std::vector<std::string> &args)> StartTool;
    std::function<std::vector<std::string>()> ListCameras;
    std::function<QString()> ChooseFolder;
    std::function<void(const std::string &path)> PlaySound;
    // shows the camera's property page (modal by default; tests look at it instead)
    std::function<void(QDialog &page)> ExecPropertyPage = [](QDialog &page) { page.exec(); };

    QListWidget *ListViewLeft;
    QGroupBox *GpbCaption;
    QStackedWidget *PageControlEM;
    QWidget *tbSelfInfo, *tbAudioSet, *tbVideoSet, *tbPassword;
    // profile
    QLineEdit *UserID, *NickName, *RealName, *Age, *Email, *MobileCode, *HomePage;
    QComboBox *Sex;
    QLabel *lblGrade, *FaceIndex;
    QPushButton *btnChange, *btnSaveInfo;
    // password
    QCheckBox *cbChangePassword;
    QLineEdit *edtOldPassword, *edtNewPassword, *edtRepPassword;
    QPushButton *btnSavePassword;
    // sound
    QPushButton *btnSoundSet, *btnVoiceSet, *btnSoundTest;
    // video
    QComboBox *cbVideoDev;
    QLineEdit *edtPicSavePath;
    QPushButton *btnBrowse, *btnQuality;
    QLabel *pnlVideoShow;
    QPushButton *btnOK, *btnCancel;

    TFaceForm *FaceForm() { return face_form_; }
    void ListClicked(int row);
    void FillProfile();
    void FillVideoPage();
    void Save();
    void Accept();
    int ChosenFace() const { return face_; }
    bool FaceChanged() const { return face_changed_; }
    intptr_t OnMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void SetFace(int face);
    void StartPreview();
    std::string ChangeText() const;

    TClient &client_;
    TClientPaths paths_;
    TClientSettings settings_;
    std::unique_ptr<Window> window_;
    TFaceForm *face_form_ = nullptr;
    std::unique_ptr<TVideoCap> preview_;
    std::unique_ptr<Window> preview_window_;
    std::vector<std::string> camera_names_;
    std::vector<int> camera_indexes_;
    int last_row_ = 0;
    int face_ = 1;
    bool face_changed_ = false, video_filled_ = false;
    std::string sent_text_;
    bool sent_password_ = false;
    std::string sent_password_hash_;
};

}  // namespace zv
