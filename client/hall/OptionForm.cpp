/*
 * Builds and runs the personal settings dialog. A left list of eight entries drives a stack of
 * four pages; three of the entries open web pages and one starts a tool. The profile and password
 * pages send a single name=value text through the client's UpdateProfile. The reply comes back
 * later as a window message to OnMessage, which applies that same sent text locally, so Save must
 * record sent_text_ and the new hash before the message arrives. The camera choice and the
 * snapshot folder are read once into the video page and are written to the settings file only by
 * Accept. Dialogs, the browser, tool launching and camera listing all go through function hooks
 * that the constructor fills with defaults.
 */
#include "client/hall/OptionForm.h"

#include "client/hall/VideoPropertyPage.h"

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "client/features/MessageDialogs.h"
#include "client/foundation/Brand.h"
#include "client/hall/UserWindows.h"
#include "client/media/AVDevices.h"
#include "client/messaging/WindowMessages.h"
#include "client/room/ui/SoundFile.h"
#include "client/web/WebAddress.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "protocol/Digest.h"

namespace zv {
namespace {

// Q and S convert through UTF-8 in both directions, so every std::string handled here is treated
// as UTF-8 text.
QString Q(const std::string &s) { return QString::fromStdString(s); }
std::string S(const QString &s) { return s.toStdString(); }

// Returns true when any listed piece occurs anywhere in text, and false for an empty list. Both
// the nickname rule and the password rule use it.
bool Contains(const std::string &text, std::initializer_list<const char *> parts) {
    for (const char *p : parts)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

// The desktop's sound settings, where the machine has them.
std::string SoundSettingsProgram() {
    // Looks in each PATH directory for the executable sound settings program and returns the first
    // full path, or an empty string when none is found. An unset PATH falls back to /usr/bin
    // alone.
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    size_t start = 0;
    // The <= lets the last segment be checked, since it has no colon after it. For example,
    // "/a::/b" yields "/a", an empty segment and "/b". The end > start test skips the empty
    // segment so it is never tried as a path from the root. After the last segment, start becomes
    // size+1 and the loop ends.
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/pavucontrol";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

QLineEdit *Edit(QWidget *parent, const char *name, QFormLayout *form, const char *caption) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    form->addRow(caption, e);
    return e;
}

// With autoDefault off, Enter never presses whichever button has focus, so Enter stays with btnOK,
// the one explicit default.
QPushButton *Button(QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// Adds a trailing slash only to a non-empty path that lacks one. "/tmp" becomes "/tmp/", while
// "/tmp/" and "" stay as they are.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

}  // namespace

// Surrounding whitespace is dropped and the text is converted to GBK before the MD5 hex digest. So
// "  abc " and "abc" hash alike, and non-ASCII characters hash by their GBK bytes.
std::string PasswordHashOf(const std::string &password) { return MD5Hex(ToGbk(Trim(password))); }

// The rules run in this order and the first one that fails supplies the message, so an empty new
// password is reported before a wrong old one. An empty result means the change may be sent.
std::string PasswordChangeRefusal(const std::string &old_password, const std::string &new_password,
                                  const std::string &repeated, const std::string &account,
                                  const std::string &stored_hash) {
    static const char *const kTooSimple[] = {"123456", "111111", "888888"};
    if (new_password.empty()) return "密码不能为空。";
    // "&lt;" and "&gt;" are matched as literal text, alongside the characters themselves.
    if (Contains(new_password, {" ", "%", "<", "/", ">", "&lt;", "&gt;"})) return "密码不能含有非法字符。";
    const std::string trimmed = Trim(new_password);
    // Length counts QString (UTF-16) units of the trimmed text, not bytes. Six Chinese characters
    // therefore pass even though their UTF-8 form is 18 bytes, while "abc12" (5 units) is refused.
    if (QString::fromStdString(trimmed).size() < 6) return "密码长度不能少于6位";
    // The account comparison uses the untrimmed text, whereas the weak-password list below
    // compares the trimmed text.
    if (new_password == account) return "密码不能和用户名相同";
    for (const char *simple : kTooSimple)
        if (trimmed == simple) return "您的密码过于简单，最好是数字和字母的组合";
    // The old password is checked only after the new one passes all its rules. It is hashed the
    // same way as PasswordHashOf and compared with the client's stored hash.
    if (PasswordHashOf(old_password) != stored_hash) return "旧密码有误。";
    if (new_password != repeated) return "两次输入的密码不一致。";
    return {};
}

TfrmOption::TfrmOption(MessageQueue &queue, TClient &client, TClientPaths paths, QWidget *parent)
    : QDialog(parent), client_(client), paths_(std::move(paths)), settings_(paths_.Settings, paths_.KeyDir) {
    // Each dialog owns a message-queue window whose messages go to OnMessage. Save registers this
    // window's handle as the client's OptionsWindow so that the profile reply comes back here.
    window_ = std::make_unique<Window>(
        queue, [this](uint32_t m, uintptr_t w, intptr_t l) { return OnMessage(m, w, l); });
    setObjectName("frmOption");
    setWindowTitle("个人设置");
    ShowBox = [this](const QString &text) {
        QMessageBox box(QMessageBox::Information, "提示信息", text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    OpenInBrowser = [](const std::string &url) { OpenInUserBrowser(url); };
    StartTool = [](const std::string &path, const std::vector<std::string> &args) {
        return StartProgram(path, args);
    };
    // Gives an empty list when the driver list cannot be created. The last byte of each fixed-size
    // name is forced to zero, so a name that fills the whole buffer still ends.
    ListCameras = [] {
        std::vector<std::string> names;
        if (auto list = TAVDevices::NewVideoDrvList()) {
            for (int32_t i = 0; i < list->Count(); ++i) {
                TAVName name{};
                list->Name(i, name);
                name[sizeof(name) - 1] = 0;
                names.emplace_back(name);
            }
        }
        return names;
    };
    ChooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, "请选择文件夹", edtPicSavePath->text());
    };
    PlaySound = [](const std::string &path) { PlaySoundFile(path); };

    auto *root = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    root->addLayout(body, 1);
    ListViewLeft = new QListWidget(this);
    ListViewLeft->setObjectName("ListViewLeft");
    ListViewLeft->setAccessibleName("设置项目");
    // ListClicked relies on this order: rows 0, 1, 3 and 4 show pages, row 2 starts a tool, and
    // rows 5 to 7 open web pages.
    ListViewLeft->addItems(
        {"个人资料", "音频设置", "混音设置", "视频设置", "密码修改", "权限说明", "图标说明", "我的座驾"});
    ListViewLeft->setFixedWidth(110);
    ListViewLeft->setStyleSheet(
        "QListWidget::item { background: white; color: black; padding: 4px 6px; }"
        "QListWidget::item:selected { background: #EAF0FF; border: 1px solid #86A1D9; }");
    body->addWidget(ListViewLeft);
    GpbCaption = new QGroupBox(this);
    GpbCaption->setObjectName("GpbCaption");
    body->addWidget(GpbCaption, 1);
    auto *caption_layout = new QVBoxLayout(GpbCaption);
    PageControlEM = new QStackedWidget(GpbCaption);
    PageControlEM->setObjectName("PageControlEM");
    caption_layout->addWidget(PageControlEM);
    // Pages enter the stack in creation order: profile, sound, video, password.
    auto page = [this](const char *name) {
        auto *w = new QWidget(PageControlEM);
        w->setObjectName(name);
        PageControlEM->addWidget(w);
        return w;
    };

    // profile
    tbSelfInfo = page("tbSelfInfo");
    auto *info = new QHBoxLayout(tbSelfInfo);
    auto *form = new QFormLayout;
    info->addLayout(form, 1);
    UserID = Edit(tbSelfInfo, "UserID", form, "用户号码:");
    UserID->setReadOnly(true);
    NickName = Edit(tbSelfInfo, "NickName", form, "用户昵称:");
    NickName->setMaxLength(20);
    form->addRow(new QLabel("昵称中不能包含“<、>、/”特殊字符。", tbSelfInfo));
    Sex = new QComboBox(tbSelfInfo);
    Sex->setObjectName("Sex");
    Sex->addItems({"男", "女"});
    form->addRow("性    别:", Sex);
    RealName = Edit(tbSelfInfo, "RealName", form, "真实姓名:");
    Age = Edit(tbSelfInfo, "Age", form, "年    龄:");
    Email = Edit(tbSelfInfo, "Email", form, "电子邮件:");
    MobileCode = Edit(tbSelfInfo, "MobileCode", form, "手机号码:");
    HomePage = Edit(tbSelfInfo, "HomePage", form, "个人主页:");
    lblGrade = new QLabel(tbSelfInfo);
    lblGrade->setObjectName("lblGrade");
    lblGrade->setTextFormat(Qt::PlainText);
    form->addRow("等    级:", lblGrade);
    auto *face_column = new QVBoxLayout;
    FaceIndex = new QLabel(tbSelfInfo);
    FaceIndex->setObjectName("FaceIndex");
    FaceIndex->setFixedSize(40, 40);
    FaceIndex->setFrameShape(QFrame::Box);
    btnChange = Button(tbSelfInfo, "btnChange", "更改");
    btnSaveInfo = Button(tbSelfInfo, "btnSaveInfo", "保存");
    face_column->addWidget(FaceIndex);
    face_column->addWidget(btnChange);
    face_column->addStretch();
    face_column->addWidget(btnSaveInfo);
    info->addLayout(face_column);

    // sound
    tbAudioSet = page("tbAudioSet");
    auto *audio = new QVBoxLayout(tbAudioSet);
    btnSoundSet = Button(tbAudioSet, "btnSoundSet", "设置声音");
    btnVoiceSet = Button(tbAudioSet, "btnVoiceSet", "设置语音");
    btnSoundTest = Button(tbAudioSet, "btnSoundTest", "测试声音");
    for (QPushButton *b : {btnSoundSet, btnVoiceSet, btnSoundTest}) audio->addWidget(b);
    audio->addStretch();
    // without the desktop's sound settings the two buttons would open nothing
    const bool has_sound_settings = !SoundSettingsProgram().empty();
    btnSoundSet->setEnabled(has_sound_settings);
    btnVoiceSet->setEnabled(has_sound_settings);

    // video
    tbVideoSet = page("tbVideoSet");
    auto *video = new QVBoxLayout(tbVideoSet);
    cbVideoDev = new QComboBox(tbVideoSet);
    cbVideoDev->setObjectName("cbVideoDev");
    cbVideoDev->setAccessibleName("视频设备");
    video->addWidget(cbVideoDev);
    pnlVideoShow = new QLabel(tbVideoSet);
    pnlVideoShow->setObjectName("pnlVideoShow");
    pnlVideoShow->setFixedSize(176, 144);
    pnlVideoShow->setStyleSheet("background: black;");
    pnlVideoShow->setScaledContents(true);
    video->addWidget(pnlVideoShow);
    btnQuality = Button(tbVideoSet, "btnQuality", "画质调节");
    video->addWidget(btnQuality);
    auto *folder = new QHBoxLayout;
    edtPicSavePath = new QLineEdit(tbVideoSet);
    edtPicSavePath->setObjectName("edtPicSavePath");
    edtPicSavePath->setReadOnly(true);
    edtPicSavePath->setAccessibleName("截图保存文件夹");
    btnBrowse = Button(tbVideoSet, "btnBrowse", "浏览...");
    folder->addWidget(edtPicSavePath, 1);
    folder->addWidget(btnBrowse);
    video->addLayout(folder);
    video->addStretch();

    // password
    tbPassword = page("tbPassword");
    auto *pass = new QFormLayout(tbPassword);
    cbChangePassword = new QCheckBox("修改密码", tbPassword);
    cbChangePassword->setObjectName("cbChangePassword");
    pass->addRow(cbChangePassword);
    edtOldPassword = Edit(tbPassword, "edtOldPassword", pass, "旧口令:");
    edtNewPassword = Edit(tbPassword, "edtNewPassword", pass, "新口令:");
    edtRepPassword = Edit(tbPassword, "edtRepPassword", pass, "口令确认:");
    for (QLineEdit *e : {edtOldPassword, edtNewPassword, edtRepPassword}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(16);
    }
    pass->addRow(new QLabel("(16位以内)", tbPassword));
    pass->addRow(new QLabel("如需修改密码请选中“修改密码”复选框。", tbPassword));
    pass->addRow(new QLabel("密码中不能包含“<、>、/、%”及空格等特殊字符。", tbPassword));
    btnSavePassword = Button(tbPassword, "btnSavePassword", "保存");
    pass->addRow(btnSavePassword);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = Button(this, "btnOK", "确定");
    btnCancel = Button(this, "btnCancel", "取消");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    // btnOK is the only default button, so Enter in any field runs Accept.
    btnOK->setDefault(true);

    face_form_ = new TFaceForm(this);
    // Only faces below 81 change face_ and the picture, but every selection marks the face as
    // changed for ChangeText.
    face_form_->OnSelect = [this](int face) {
        if (face < 81) SetFace(face);
        face_changed_ = true;
    };
    face_form_->DrawGrid();

    connect(ListViewLeft, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { ListClicked(ListViewLeft->row(item)); });
    connect(btnChange, &QPushButton::clicked, this, [this] { face_form_->show(); });
    connect(btnSaveInfo, &QPushButton::clicked, this, [this] { Save(); });
    // Both save buttons send the whole profile; the password lines are added only when
    // cbChangePassword is ticked.
    connect(btnSavePassword, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnSoundSet, &QPushButton::clicked, this, [this] {
        if (const std::string tool = SoundSettingsProgram(); !tool.empty()) StartTool(tool, {"--tab=3"});
    });
    connect(btnVoiceSet, &QPushButton::clicked, this, [this] {
        if (const std::string tool = SoundSettingsProgram(); !tool.empty()) StartTool(tool, {"--tab=4"});
    });
    connect(btnSoundTest, &QPushButton::clicked, this, [this] {
        const std::string demo = ProgramPath("Sound/Demo.wav");
        if (FileExists(demo))
            PlaySound(demo);
        else
            ShowInfoBox(this, "系统提示", "声音演示文件丢失!", Q(ProgramDir()), "确定", ikInfo);
    });
    // Choosing a camera restarts the preview on that device, and StartPreview closes any running
    // graph first.
    connect(cbVideoDev, &QComboBox::activated, this, [this] { StartPreview(); });
    connect(btnQuality, &QPushButton::clicked, this, [this] {
        if (preview_) preview_->ShowPropertyPage();
    });
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = ChooseFolder();
        // A cancelled folder dialog returns an empty string, which leaves the shown path
        // unchanged.
        if (!dir.isEmpty()) edtPicSavePath->setText(Q(WithSlash(S(dir))));
    });
    connect(btnOK, &QPushButton::clicked, this, [this] { Accept(); });
    // Cancel stops the preview and leaves the settings file untouched; only Accept writes it.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (preview_) preview_->CloseGraph();
        reject();
    });
    resize(560, 400);
}

TfrmOption::~TfrmOption() {
    // The pointer is cleared only while it still names this window, so a handle registered by
    // another options dialog is left alone.
    if (client_.OptionsWindow == window_->handle()) client_.OptionsWindow = nullptr;
    // The graph is closed before the capture object is released, the same order Cancel and Accept
    // use.
    if (preview_) preview_->CloseGraph();
    preview_.reset();
}

// Each showing returns to the last page row visited and fills the camera list, which FillVideoPage
// does only the first time.
void TfrmOption::showEvent(QShowEvent *e) {
    ListViewLeft->setCurrentRow(last_row_);
    ListClicked(last_row_);
    FillVideoPage();
    QDialog::showEvent(e);
}

void TfrmOption::ListClicked(int row) {
    // Rows outside 0..7, such as -1 from an empty selection, are ignored.
    if (row < 0 || row > 7) return;
    ListViewLeft->setCurrentRow(row);
    const std::string id = std::to_string(client_.UserId());
    const TWebAddresses &web = WebAddresses();
    switch (row) {
        // Rows 2, 5, 6 and 7 return before last_row_ and the page change, so the current page
        // stays and showEvent never reopens them. The tool starts only if it exists as a regular
        // file, and the error_code overload keeps a failed check from throwing.
        case 2: {
            const std::string tool = ProgramPath("Tolvi.exe");
            std::error_code ec;
            if (std::filesystem::is_regular_file(tool, ec)) StartTool(tool, {"7"});
            return;
        }
        // the pages about the account open in the user's browser
        case 5: OpenInBrowser(web.UrlUserGroupPage + "?userid=" + id); return;
        case 6: OpenInBrowser(web.UrlImgExplain); return;
        case 7: OpenInBrowser(web.UrlUserCar + "?userid=" + id); return;
        default: break;
    }
    last_row_ = row;
    GpbCaption->setTitle(ListViewLeft->item(row)->text());
    // The array is indexed by row. pages[2] is never read because row 2 returned above, and rows 5
    // to 7 cannot reach this point.
    QWidget *pages[] = {tbSelfInfo, tbAudioSet, nullptr, tbVideoSet, tbPassword};
    QWidget *target = pages[row];
    if (target == tbVideoSet) {
        FillVideoPage();
        StartPreview();
    }
    // The profile is refilled from the client each time its page is shown, which also clears the
    // password fields.
    if (target == tbSelfInfo) FillProfile();
    PageControlEM->setCurrentWidget(target);
}

void TfrmOption::SetFace(int face) {
    face_ = face;
    // If the picture fails to load, the box is left empty while face_ still keeps the number.
    if (!LoadFacePicture(FaceIndex, FacePicturePath(face))) FaceIndex->clear();
}

void TfrmOption::FillProfile() {
    UserID->setText(QString::number(client_.UserId()));
    edtOldPassword->clear();
    edtNewPassword->clear();
    edtRepPassword->clear();
    cbChangePassword->setChecked(false);
    // Each value is routed by its name: FaceIndex and Grade are handled specially, and any other
    // key fills the line edit or combo box with that object name. findChild searches the whole
    // dialog. UserID is skipped because it was set above, and keys with no matching widget are
    // ignored.
    for (const auto &[name, value] : client_.UserInfo()) {
        if (name == "FaceIndex") {
            int64_t face = 1;
            // Only a whole number from 1 to 999 replaces the face; anything else keeps the
            // previous face_.
            if (ParseWholeInt64(Trim(value), face) && face > 0 && face < 1000)
                SetFace(static_cast<int>(face));
        } else if (name == "Grade") {
            lblGrade->setText(Q(value));
        } else if (auto *e = findChild<QLineEdit *>(Q(name)); e && e != UserID) {
            e->setText(Q(value));
        } else if (auto *c = findChild<QComboBox *>(Q(name))) {
            c->setCurrentText(Q(value));
        }
    }
    // The face shown now comes from the server, so it no longer counts as a change to send.
    face_changed_ = false;
}

void TfrmOption::FillVideoPage() {
    // Runs once per dialog, so later calls keep the existing list and any edits the user has made.
    if (video_filled_) return;
    video_filled_ = true;
    const TVideoSetting video = settings_.Video();
    cbVideoDev->clear();
    camera_indexes_.clear();
    const auto names = ListCameras();
    // camera_indexes_ maps combo rows back to driver positions, skipping blank names. For example,
    // driver names {"A", "", "B"} give combo rows A and B with indexes {0, 2}.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = Trim(names[i]);
        if (name.empty()) continue;
        cbVideoDev->addItem(Q(name));
        camera_indexes_.push_back(static_cast<int>(i));
    }
    const int chosen = cbVideoDev->findText(Q(video.VideoDevName));
    // The saved device name is selected when it is present, otherwise the first camera.
    if (cbVideoDev->count() > 0) cbVideoDev->setCurrentIndex(chosen >= 0 ? chosen : 0);
    std::error_code ec;
    // The folder is created up front. Any failure lands in ec and is ignored, and the path is
    // still shown.
    std::filesystem::create_directories(video.PicSavePat, ec);
    edtPicSavePath->setText(Q(WithSlash(video.PicSavePat)));
}

void TfrmOption::StartPreview() {
    // Nothing happens when the list holds no camera.
    if (cbVideoDev->currentIndex() < 0) return;
    // The capture object and its message window are created once, then reconfigured on each device
    // change.
    if (!preview_) {
        QLabel *panel = pnlVideoShow;
        preview_window_ = std::make_unique<Window>(
            window_->queue(),
            [this](uint32_t msg, uintptr_t wparam, intptr_t) -> intptr_t {
                // "画质调节": the camera's controls, changed while the page is open
                if (msg != kAVPropertyPageMessage || !wparam) return 0;
                TfrmVideoProperty page(*reinterpret_cast<TAVPropertyPage *>(wparam), this);
                ExecPropertyPage(page);
                return 1;
            },
            [panel](const uint8_t *rgb, int32_t width, int32_t height, int32_t, int32_t, int32_t, int32_t) {
                // bottom-up BGR rows into a picture the panel shows on its own thread
                QImage image(rgb, width, height, width * 3, QImage::Format_BGR888);
                QImage copy = image.mirrored();
                // With the panel as context, the lambda runs in the panel's thread and is queued
                // when called from the capture thread.
                QMetaObject::invokeMethod(panel,
                                          [panel, copy] { panel->setPixmap(QPixmap::fromImage(copy)); });
            });
        // A null capture object leaves preview_ empty, so the next call tries again.
        preview_ = TAVDevices::NewVideoCap(preview_window_->handle());
        if (!preview_) return;
    }
    // The running graph is closed before the bounds, size index and device name are set, and is
    // then started again.
    preview_->CloseGraph();
    preview_->SetBounds(0, 0, pnlVideoShow->width(), pnlVideoShow->height());
    preview_->SetSizeIndex(0);
    preview_->SetDeviceName(S(cbVideoDev->currentText()).c_str());
    preview_->Start();
}

void TfrmOption::Accept() {
    // Video settings are written only when the video page was filled. Otherwise the empty widgets
    // would overwrite the saved camera and folder.
    if (video_filled_) {
        TVideoSetting video = settings_.Video();
        const int row = cbVideoDev->currentIndex();
        // A row with no mapping, such as -1 for an empty list, stores index 0.
        video.VideoDevIndex =
            row >= 0 && row < static_cast<int>(camera_indexes_.size()) ? camera_indexes_[row] : 0;
        video.VideoDevName = S(cbVideoDev->currentText());
        video.PicSavePat = WithSlash(S(edtPicSavePath->text()));
        // These two values are set to the same constants on every save, whatever was stored
        // before.
        video.VideoRateFS = 6400;
        video.VideoFrameNS = 7;
        std::error_code ec;
        if (!video.PicSavePat.empty()) std::filesystem::create_directories(video.PicSavePat, ec);
        settings_.SetVideo(video);
    }
    if (preview_) preview_->CloseGraph();
    accept();
}

std::string TfrmOption::ChangeText() const {
    std::string text;
    auto line = [&text](const std::string &name, const std::string &value) {
        if (!text.empty()) text += "\r\n";
        text += name + "=" + value;
    };
    // Only direct children of the profile page are used, in creation order, and labels are
    // skipped. The text starts with UserID, NickName and Sex, for example
    // "UserID=1001\r\nNickName=abc\r\nSex=男…", joined by CRLF with no trailing separator.
    for (QObject *child : tbSelfInfo->children()) {
        if (auto *e = qobject_cast<QLineEdit *>(child))
            line(S(e->objectName()), S(e->text()));
        else if (auto *c = qobject_cast<QComboBox *>(child))
            line(S(c->objectName()), S(c->currentText()));
    }
    // FaceIndex is sent only after a face has been picked in the face form.
    if (face_changed_) line("FaceIndex", std::to_string(face_));
    if (cbChangePassword->isChecked()) {
        // the server checks the old password too: a changed client gains nothing
        line("OldPass", PasswordHashOf(S(edtOldPassword->text())));
        line("UserPass", PasswordHashOf(S(edtNewPassword->text())));
    }
    return text;
}

void TfrmOption::Save() {
    // A user id of 0 marks a guest, who is refused before any other check.
    if (client_.UserId() == 0) return ShowBox("游客不能保存用户设置，请先注册或升级VIP。");
    if (client_.LoginState() != lsLoggedIn) return ShowBox("您还没有登陆，不能保存用户设置，请先登陆。");
    const std::string nick = S(NickName->text());
    // The nickname is not trimmed, so a name made only of spaces passes this check.
    if (nick.empty() || Contains(nick, {"/", "<", ">", "&lt;", "&gt;"}))
        return ShowBox("昵称不能为空或含有非法字符。");
    if (cbChangePassword->isChecked()) {
        const std::string refusal =
            PasswordChangeRefusal(S(edtOldPassword->text()), S(edtNewPassword->text()),
                                  S(edtRepPassword->text()), client_.Account(), client_.PasswordHash());
        if (!refusal.empty()) return ShowBox(Q(refusal));
    }
    // The text and the new hash are kept so that OnMessage can apply exactly what the server
    // accepted.
    sent_text_ = ChangeText();
    sent_password_ = cbChangePassword->isChecked();
    sent_password_hash_ = sent_password_ ? PasswordHashOf(S(edtNewPassword->text())) : std::string();
    // The pages stay disabled until the reply message arrives. They are re-enabled at once if
    // UpdateProfile reports that nothing was sent.
    PageControlEM->setEnabled(false);
    client_.OptionsWindow = window_->handle();
    if (!client_.UpdateProfile(sent_text_)) PageControlEM->setEnabled(true);
}

intptr_t TfrmOption::OnMessage(uint32_t msg, uintptr_t, intptr_t lparam) {
    // Only the profile result is handled. A nonzero lparam means the update failed, and nothing
    // local changes.
    if (msg != wm::kOptionsProfileResult) return 0;
    PageControlEM->setEnabled(true);
    if (lparam != 0) {
        ShowBox("更新失败");
        return 0;
    }
    // The sent text is parsed back into values. Both password hashes and the read-only UserID are
    // removed so they never land among the user info values.
    std::map<std::string, std::string> values = ParseNameValueLines(sent_text_);
    values.erase("UserPass");
    values.erase("OldPass");
    values.erase("UserID");
    client_.SetUserInfoValues(values);
    // A password change updates the client's stored hash and this id's entry in the users hash
    // file.
    if (sent_password_) {
        client_.SetPasswordHash(sent_password_hash_);
        const uint32_t id = client_.UserId();
        UpdatePasswordHashFile(paths_.UsersHashes, id, sent_password_hash_);
        // the login window's remembered secret follows the new password
        for (const std::string &account : {client_.Account(), std::to_string(id)})
            if (!settings_.RememberedPasswordHash(account).empty())
                settings_.RememberPasswordHash(account, sent_password_hash_);
    }
    // The hash is cleared once it has been applied. FillProfile below then empties the password
    // boxes and unticks the checkbox.
    sent_password_hash_.clear();
    FillProfile();
    ShowBox("服务器已经接受您的更新。");
    return 0;
}

}  // namespace zv
