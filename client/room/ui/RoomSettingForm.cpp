/*
 * Builds the room settings dialog of five tabs in its constructor: base settings, welcome texts,
 * name lists, audio/video defaults and advanced settings. The dialog talks to the room only
 * through the TRoomSettingOps callbacks handed to Open. Save and SaveWelcome read the widgets and
 * send the result. The list buttons request changes, and the room's replies come back through
 * ListChanged and ListReceived. Closing the dialog clears the callbacks, so later clicks and
 * replies reach nothing. read_ records which list has been loaded since Open, and Add and Delete
 * refuse to act until their list has been read.
 */
#include "client/room/ui/RoomSettingForm.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <climits>

#include "client/features/MessageDialogs.h"
#include "platform/Paths.h"

namespace zv {
namespace {

QSpinBox *Spin(QWidget *parent, const char *name, int lo, int hi) {
    auto *s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    return s;
}

QCheckBox *Check(QWidget *parent, const char *name, const char *caption) {
    auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(name);
    return c;
}

QPushButton *Button(QWidget *parent, const char *name, const char *caption) {
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    // Without auto-default, a focused button does not become the dialog's default, so Enter does
    // not trigger it.
    b->setAutoDefault(false);
    return b;
}

// A row of the form, its label tied to the field for screen readers.
void Row(QFormLayout *form, const char *caption, QWidget *field) {
    auto *label = new QLabel(QString::fromUtf8(caption), field->parentWidget());
    label->setBuddy(field);
    // The accessible name drops the fullwidth colon (U+FF1A) that ends each caption.
    field->setAccessibleName(QString::fromUtf8(caption).remove(QChar(0xFF1A)));
    form->addRow(label, field);
}

QPlainTextEdit *Memo(QWidget *parent, const char *name, const char *accessible) {
    auto *m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setAccessibleName(QString::fromUtf8(accessible));
    // Tab moves focus out of the memo instead of inserting a tab character.
    m->setTabChangesFocus(true);
    m->setFixedHeight(54);
    return m;
}

QHBoxLayout *Buttons(std::initializer_list<QPushButton *> buttons) {
    auto *row = new QHBoxLayout;
    // The stretch comes first, so the buttons sit on the right. Callers insert an upload button at
    // index 0, before the stretch, which puts it on the left.
    row->addStretch(1);
    for (QPushButton *b : buttons) row->addWidget(b);
    return row;
}

}  // namespace

TRoomSettingForm::TRoomSettingForm(QWidget *parent) : QDialog(parent) {
    setObjectName("TRoomSettingForm");
    setWindowTitle("房间设置");
    setWindowModality(Qt::ApplicationModal);
    Message = [this](const QString &caption, const QString &text) {
        ShowInfoBox(this, caption, text, QString::fromStdString(ProgramDir()), "确定", ikInfo);
    };
    // Ask succeeds only when the box returns 1 and the text is not empty. An empty entry counts as
    // a cancel.
    Ask = [this](const QString &caption, const QString &prompt, QString &text) {
        return ShowInputBox(this, caption, prompt, QChar(0), QString::fromStdString(ProgramDir()), text,
                            "确定", "取消", ikQuestion) == 1 &&
               !text.isEmpty();
    };

    auto *root = new QVBoxLayout(this);
    pcRoomInfo = new QTabWidget(this);
    pcRoomInfo->setObjectName("pcRoomInfo");
    root->addWidget(pcRoomInfo);

    // ---- 基本设置
    tsBaseSet = new QWidget(pcRoomInfo);
    tsBaseSet->setObjectName("tsBaseSet");
    {
        auto *page = new QVBoxLayout(tsBaseSet);
        auto *form = new QFormLayout;
        edtRoomName = new QLineEdit(tsBaseSet);
        edtRoomName->setObjectName("edtRoomName");
        edtRoomName->setMaxLength(30);
        edtRoomMemo = new QLineEdit(tsBaseSet);
        edtRoomMemo->setObjectName("edtRoomMemo");
        edtRoomMemo->setMaxLength(100);
        edtRoomPassword = new QLineEdit(tsBaseSet);
        edtRoomPassword->setObjectName("edtRoomPassword");
        edtRoomPassword->setMaxLength(32);
        edtRoomPassword->setPlaceholderText("（不填写表示没有密码）");
        Row(form, "房间名称：", edtRoomName);
        Row(form, "房间说明：", edtRoomMemo);
        Row(form, "房间密码：", edtRoomPassword);
        page->addLayout(form);
        auto *boxes = new QGridLayout;
        cbDisableLogin = Check(tsBaseSet, "cbDisableLogin", "锁房");
        cbNoFlower = Check(tsBaseSet, "cbNoFlower", "禁止喝彩");
        cbNoReqMic = Check(tsBaseSet, "cbNoReqMic", "手动麦序");
        cbNoPublicChat = Check(tsBaseSet, "cbNoPublicChat", "禁止公聊消息");
        cbFilter = Check(tsBaseSet, "cbFilter", "不过滤发言內容");
        cbNoSpeaker = Check(tsBaseSet, "cbNoSpeaker", "禁止发布小喇叭");
        cbNoPrivateChat = Check(tsBaseSet, "cbNoPrivateChat", "禁止私聊消息");
        cbNoDice = Check(tsBaseSet, "cbNoDice", "禁止扔骰子");
        cbGiftSpeaker = Check(tsBaseSet, "cbGiftSpeaker", "刷礼物屏蔽小喇叭");
        const QCheckBox *order[] = {cbDisableLogin, cbNoFlower,      cbNoReqMic, cbNoPublicChat, cbFilter,
                                    cbNoSpeaker,    cbNoPrivateChat, cbNoDice,   cbGiftSpeaker};
        // The nine boxes fill a grid of three columns. Index 4 (cbFilter), for example, goes to
        // row 1, column 1.
        for (int i = 0; i < 9; ++i) boxes->addWidget(const_cast<QCheckBox *>(order[i]), i / 3, i % 3);
        page->addLayout(boxes);
        // kept with the record, not shown
        neAutoMic = Spin(tsBaseSet, "neAutoMic", 0, 86400);
        neReqMic = Spin(tsBaseSet, "neReqMic", 0, 86400);
        neFlower = Spin(tsBaseSet, "neFlower", 0, 86400);
        neDrop = Spin(tsBaseSet, "neDrop", 0, 86400);
        neWordChat = Spin(tsBaseSet, "neWordChat", 0, 86400);
        const std::pair<QSpinBox *, const char *> seconds[] = {{neAutoMic, "自动麦时间（秒）"},
                                                               {neReqMic, "抢麦间隔（秒）"},
                                                               {neFlower, "送礼间隔（秒）"},
                                                               {neDrop, "被踢后禁入（秒）"},
                                                               {neWordChat, "发言间隔（秒）"}};
        for (const auto &[spin, name] : seconds) {
            spin->setAccessibleName(name);
            spin->hide();
        }
        page->addStretch(1);
        btnUploadPic = Button(tsBaseSet, "btnUploadPic", "上传房间图片");
        btnOK = Button(tsBaseSet, "btnOK", "确定");
        btnCancel = Button(tsBaseSet, "btnCancel", "取消");
        auto *row = Buttons({btnOK, btnCancel});
        row->insertWidget(0, btnUploadPic);
        page->addLayout(row);
    }
    pcRoomInfo->addTab(tsBaseSet, "基本设置");

    // ---- 设置欢迎词
    tsSetSalutatory = new QWidget(pcRoomInfo);
    tsSetSalutatory->setObjectName("tsSetSalutatory");
    {
        auto *page = new QVBoxLayout(tsSetSalutatory);
        auto *label = new QLabel("设置欢迎词：", tsSetSalutatory);
        page->addWidget(label);
        edtSalutatory1 = Memo(tsSetSalutatory, "edtSalutatory1", "欢迎词一");
        edtSalutatory2 = Memo(tsSetSalutatory, "edtSalutatory2", "欢迎词二");
        edtSalutatory3 = Memo(tsSetSalutatory, "edtSalutatory3", "欢迎词三");
        label->setBuddy(edtSalutatory1);
        for (QWidget *w : {edtSalutatory1, edtSalutatory2, edtSalutatory3}) page->addWidget(w);
        auto *whisper = new QLabel("设置系统悄悄话：", tsSetSalutatory);
        page->addWidget(whisper);
        edtSysPrivate = Memo(tsSetSalutatory, "edtSysPrivate", "系统悄悄话");
        whisper->setBuddy(edtSysPrivate);
        page->addWidget(edtSysPrivate);
        btnSaveSysMsg = Button(tsSetSalutatory, "btnSaveSysMsg", "确定");
        btnSalutatoryCancel = Button(tsSetSalutatory, "btnSalutatoryCancel", "取消");
        btnUploadNotice = Button(tsSetSalutatory, "btnUploadNotice", "上传房间公告图片");
        auto *row = Buttons({btnSaveSysMsg, btnSalutatoryCancel});
        row->insertWidget(0, btnUploadNotice);
        page->addLayout(row);
    }
    pcRoomInfo->addTab(tsSetSalutatory, "设置欢迎词");

    // ---- 名单管理
    tsNameSet = new QWidget(pcRoomInfo);
    tsNameSet->setObjectName("tsNameSet");
    {
        auto *page = new QVBoxLayout(tsNameSet);
        auto *form = new QFormLayout;
        edtBlackUsers = new QLineEdit(tsNameSet);
        edtBlackUsers->setObjectName("edtBlackUsers");
        Row(form, "黑名单：", edtBlackUsers);
        page->addLayout(form);
        page->addWidget(new QLabel("注意：名單為用戶ID，用戶之間使用英文逗號分隔", tsNameSet));
        auto *groups = new QHBoxLayout;
        const char *titles[] = {"管理员名单", "副室主名单"};
        const char *names[] = {"lbMngList", "lstFRoomOwner"};
        for (int i = 0; i < 2; ++i) {
            auto *group = new QGroupBox(QString::fromUtf8(titles[i]), tsNameSet);
            auto *box = new QVBoxLayout(group);
            auto *list = new QListWidget(group);
            list->setObjectName(names[i]);
            list->setAccessibleName(QString::fromUtf8(titles[i]));
            box->addWidget(list);
            auto *row = new QHBoxLayout;
            const char *captions[] = {"刷新名单", "添加", "删除", "清空"};
            for (int b = 0; b < 4; ++b) {
                QPushButton *button = Button(group, "", captions[b]);
                // Each list button's object name is the list's name plus its index. The delete
                // button of the manager list, for example, is lbMngList2.
                button->setObjectName(QString::fromUtf8(names[i]) + QString::number(b));
                button->setAccessibleName(QString::fromUtf8(titles[i]) + QString::fromUtf8(captions[b]));
                // ListButtons is indexed as [list - 1][refresh, add, delete, clear], which is the
                // layout the connections below rely on.
                ListButtons[size_t(i)][size_t(b)] = button;
                row->addWidget(button);
            }
            box->addLayout(row);
            groups->addWidget(group);
            (i == 0 ? lbMngList : lstFRoomOwner) = list;
        }
        page->addLayout(groups, 1);
    }
    pcRoomInfo->addTab(tsNameSet, "名单管理");

    // ---- 默认音视频质量
    tsAVSet = new QWidget(pcRoomInfo);
    tsAVSet->setObjectName("tsAVSet");
    {
        auto *form = new QFormLayout(tsAVSet);
        cbVideoType = new QComboBox(tsAVSet);
        cbVideoType->setObjectName("cbVideoType");
        // The record stores combo indexes, not texts. Fill and Fields use currentIndex for these
        // boxes and for cbVideoRate.
        cbVideoType->addItems({"160*120", "176*144", "320*240", "352*288", "648*480"});
        cbVideoRate = new QComboBox(tsAVSet);
        cbVideoRate->setObjectName("cbVideoRate");
        cbVideoRate->addItems({"64K", "128K", "256K", "384K", "512K"});
        cbFrameRate = new QComboBox(tsAVSet);
        cbFrameRate->setObjectName("cbFrameRate");
        // Frame rates 1 to 15 sit at indexes 0 to 14, so a stored FrameRate of 0 shows as "1".
        for (int i = 1; i <= 15; ++i) cbFrameRate->addItem(QString::number(i));
        edtBufferTick = Spin(tsAVSet, "edtBufferTick", 0, 60000);
        Row(form, "视频大小：", cbVideoType);
        Row(form, "发送码率：", cbVideoRate);
        Row(form, "发送帧率：", cbFrameRate);
        Row(form, "缓冲延时：", edtBufferTick);
    }
    pcRoomInfo->addTab(tsAVSet, "默认音视频质量");

    // ---- 高级设定
    tsAdvance = new QWidget(pcRoomInfo);
    tsAdvance->setObjectName("tsAdvance");
    {
        auto *page = new QVBoxLayout(tsAdvance);
        cbVipRoom = Check(tsAdvance, "cbVipRoom", "VIP房间");
        page->addWidget(cbVipRoom);
        auto *form = new QFormLayout;
        edtMaxUser = Spin(tsAdvance, "edtMaxUser", 0, 65535);
        edtOwner = new QLineEdit(tsAdvance);
        edtOwner->setObjectName("edtOwner");
        // The validator allows up to ten digits, which can exceed the uint32 range. Fields clamps
        // the value.
        edtOwner->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), edtOwner));
        edtRoomOwnerTicksPercent = Spin(tsAdvance, "edtRoomOwnerTicksPercent", 0, 100);
        edtMinLeave = Spin(tsAdvance, "edtMinLeave", 0, 99);
        edtMinMoney = Spin(tsAdvance, "edtMinMoney", 0, INT_MAX);
        // The range is signed because the sign of this value is meaningful, as its tooltip says.
        edtTicksPerPoint = Spin(tsAdvance, "edtTicksPerPoint", INT_MIN, INT_MAX);
        edtTicksPerPoint->setToolTip("毫秒，负值扣积分，正值加积分");
        cbChannelCount = new QComboBox(tsAdvance);
        cbChannelCount->setObjectName("cbChannelCount");
        cbChannelCount->addItems({"0", "1", "2", "3"});
        Row(form, "最大在线：", edtMaxUser);
        Row(form, "房主：", edtOwner);
        Row(form, "房主积分奖励(%)：", edtRoomOwnerTicksPercent);
        Row(form, "最低进入等級：", edtMinLeave);
        Row(form, "最低进入金幣：", edtMinMoney);
        Row(form, "每点积分对应时间：", edtTicksPerPoint);
        form->addRow(QString(), new QLabel("毫秒，负值扣积分，正值加积分", tsAdvance));
        Row(form, "视频数量：", cbChannelCount);
        form->addRow(QString(), new QLabel("注意：修改视频数量会导致房间自动重启！", tsAdvance));
        page->addLayout(form);
        page->addStretch(1);
        btnAdvanceOK = Button(tsAdvance, "btnAdvanceOK", "确定");
        btnAdvanceCancel = Button(tsAdvance, "btnAdvanceCancel", "取消");
        page->addLayout(Buttons({btnAdvanceOK, btnAdvanceCancel}));
    }
    pcRoomInfo->addTab(tsAdvance, "高级设定");

    connect(btnOK, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnAdvanceOK, &QPushButton::clicked, this, [this] { Save(); });
    for (QPushButton *b : {btnCancel, btnSalutatoryCancel, btnAdvanceCancel})
        connect(b, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSaveSysMsg, &QPushButton::clicked, this, [this] { SaveWelcome(); });
    connect(btnUploadPic, &QPushButton::clicked, this, [this] {
        if (ops_.OpenUpload) ops_.OpenUpload(false);
    });
    connect(btnUploadNotice, &QPushButton::clicked, this, [this] {
        if (ops_.OpenUpload) ops_.OpenUpload(true);
    });
    // List number 1 is the manager list and 2 is the deputy list. Each number is captured by its
    // lambdas and picks its row from ListButtons.
    for (uint8_t list : {uint8_t(1), uint8_t(2)}) {
        const auto &b = ListButtons[list - 1u];
        connect(b[0], &QPushButton::clicked, this, [this, list] { Refresh(list); });
        connect(b[1], &QPushButton::clicked, this, [this, list] { Add(list); });
        connect(b[2], &QPushButton::clicked, this, [this, list] { Delete(list); });
        connect(b[3], &QPushButton::clicked, this, [this, list] {
            // The clear button sends a removal with user 0. ListChanged treats a removal of 0 as
            // emptying the list.
            if (ops_.RemoveFromList) ops_.RemoveFromList(list, 0);
        });
    }
    // a closed dialog no longer talks to the room
    connect(this, &QDialog::finished, this, [this](int) { ops_ = {}; });
    connect(pcRoomInfo, &QTabWidget::currentChanged, this, [this](int) {
        // Only the manager list (1) is requested automatically when its tab is opened, and only
        // while the dialog is visible.
        if (pcRoomInfo->currentWidget() == tsNameSet && isVisible()) Refresh(1);
    });
    resize(520, 420);
}

void TRoomSettingForm::Open(TRoomSettingOps ops, const std::vector<std::string> &welcome) {
    ops_ = std::move(ops);
    QPlainTextEdit *memos[] = {edtSalutatory1, edtSalutatory2, edtSalutatory3, edtSysPrivate};
    // The first four welcome entries fill the three welcome memos and the system whisper memo.
    // Missing entries clear their memo, and extra entries are ignored.
    for (size_t i = 0; i < 4; ++i)
        memos[i]->setPlainText(i < welcome.size() ? QString::fromStdString(welcome[i]) : QString());
    pcRoomInfo->setCurrentWidget(tsBaseSet);
    // UpdateAdvanced runs after ops_ is set, because it asks the new callbacks.
    UpdateAdvanced();
    // Both lists count as unread again. Only the manager list box is emptied here.
    read_ = {};
    lbMngList->clear();
    if (ops_.Record) Fill(ops_.Record());
    show();
    raise();
    activateWindow();
}

void TRoomSettingForm::UpdateAdvanced() {
    // Without an Advanced callback, both the advanced tab and the audio/video tab are hidden.
    const bool advanced = ops_.Advanced && ops_.Advanced();
    pcRoomInfo->setTabVisible(pcRoomInfo->indexOf(tsAdvance), advanced);
    pcRoomInfo->setTabVisible(pcRoomInfo->indexOf(tsAVSet), advanced);
}

void TRoomSettingForm::Fill(const room::RoomRecord &r) {
    const TRoomSettingsFields f = FieldsOf(r);
    edtRoomName->setText(QString::fromStdString(f.Name));
    edtRoomMemo->setText(QString::fromStdString(f.Description));
    edtRoomPassword->setText(QString::fromStdString(f.Password));
    const std::pair<QCheckBox *, bool> boxes[] = {
        {cbDisableLogin, f.Locked},          {cbNoFlower, f.NoAcclaim},
        {cbNoReqMic, f.ManualMicOrder},      {cbNoPublicChat, f.NoPublicChat},
        {cbFilter, f.NotFiltered},           {cbNoSpeaker, f.NoSpeaker},
        {cbNoPrivateChat, f.NoPrivateChat},  {cbNoDice, f.NoDice},
        {cbGiftSpeaker, f.GiftsHideSpeaker}, {cbVipRoom, f.Vip}};
    for (const auto &[box, on] : boxes) box->setChecked(on);
    const std::pair<QSpinBox *, uint32_t> seconds[] = {{neAutoMic, f.MicTimeS},
                                                       {neReqMic, f.MicGrabS},
                                                       {neFlower, f.GiftS},
                                                       {neDrop, f.KickS},
                                                       {neWordChat, f.ChatS}};
    // Values are clamped before the int cast, so a large uint32 never wraps to a negative number.
    // A MinCoins of 3000000000, for example, shows as INT_MAX.
    for (const auto &[spin, value] : seconds) spin->setValue(int(std::min<uint32_t>(value, 86400)));
    edtBlackUsers->setText(QString::fromStdString(f.BlackList));
    cbVideoType->setCurrentIndex(f.VideoSize);
    cbVideoRate->setCurrentIndex(f.BitRate);
    cbFrameRate->setCurrentIndex(f.FrameRate);
    edtBufferTick->setValue(int(std::min<uint32_t>(f.BufferDelay, 60000)));
    edtMaxUser->setValue(int(f.MaxUsers));
    edtMinLeave->setValue(int(std::min<uint32_t>(f.MinLevel, 99)));
    edtMinMoney->setValue(int(std::min<uint32_t>(f.MinCoins, INT_MAX)));
    edtOwner->setText(QString::number(f.OwnerId));
    cbChannelCount->setCurrentIndex(f.Channels);
    edtRoomOwnerTicksPercent->setValue(int(std::min<uint32_t>(f.OwnerShare, 100)));
    edtTicksPerPoint->setValue(f.MsPerPoint);
}

TRoomSettingsFields TRoomSettingForm::Fields() const {
    TRoomSettingsFields f;
    f.Name = edtRoomName->text().toStdString();
    f.Description = edtRoomMemo->text().toStdString();
    f.Password = edtRoomPassword->text().toStdString();
    f.Locked = cbDisableLogin->isChecked();
    f.NoAcclaim = cbNoFlower->isChecked();
    f.ManualMicOrder = cbNoReqMic->isChecked();
    f.NoPublicChat = cbNoPublicChat->isChecked();
    f.NotFiltered = cbFilter->isChecked();
    f.NoSpeaker = cbNoSpeaker->isChecked();
    f.NoPrivateChat = cbNoPrivateChat->isChecked();
    f.NoDice = cbNoDice->isChecked();
    f.GiftsHideSpeaker = cbGiftSpeaker->isChecked();
    f.Vip = cbVipRoom->isChecked();
    f.MicTimeS = uint32_t(neAutoMic->value());
    f.MicGrabS = uint32_t(neReqMic->value());
    f.GiftS = uint32_t(neFlower->value());
    f.KickS = uint32_t(neDrop->value());
    f.ChatS = uint32_t(neWordChat->value());
    f.BlackList = edtBlackUsers->text().toStdString();
    f.VideoSize = cbVideoType->currentIndex();
    f.BitRate = cbVideoRate->currentIndex();
    f.FrameRate = cbFrameRate->currentIndex();
    f.BufferDelay = uint32_t(edtBufferTick->value());
    f.MaxUsers = uint32_t(edtMaxUser->value());
    f.MinLevel = uint32_t(edtMinLeave->value());
    f.MinCoins = uint32_t(edtMinMoney->value());
    // An empty owner field gives 0. A ten-digit value above the uint32 range, such as 9999999999,
    // becomes UINT32_MAX.
    f.OwnerId = uint32_t(std::min<qulonglong>(edtOwner->text().toULongLong(), UINT32_MAX));
    f.Channels = cbChannelCount->currentIndex();
    f.OwnerShare = uint32_t(edtRoomOwnerTicksPercent->value());
    f.MsPerPoint = edtTicksPerPoint->value();
    return f;
}

void TRoomSettingForm::Save() {
    const TRoomSettingsFields f = Fields();
    // CheckFields runs first, so a refused form sends nothing and leaves the dialog open with a
    // message.
    if (const auto refusal = CheckFields(f)) {
        Message(QString::fromStdString(refusal->Caption), QString::fromStdString(refusal->Text));
        return;
    }
    if (!ops_.Record || !ops_.SendSettings) return;
    // The room's current record is copied and only the dialog's fields are written onto it. Fields
    // the dialog does not show keep the record's values.
    room::RoomRecord r = ops_.Record();
    ApplyFields(f, r);
    ops_.SendSettings(r);
}

void TRoomSettingForm::SaveWelcome() {
    const std::string text = WelcomeComposition(
        edtSalutatory1->toPlainText().toStdString(), edtSalutatory2->toPlainText().toStdString(),
        edtSalutatory3->toPlainText().toStdString(), edtSysPrivate->toPlainText().toStdString());
    if (ops_.SendWelcome) ops_.SendWelcome(text);
}

void TRoomSettingForm::Refresh(uint8_t list) {
    if (ops_.RequestList) ops_.RequestList(list);
}

void TRoomSettingForm::Add(uint8_t list) {
    const bool managers = list == 1;
    if (!ListRead(list)) {
        Message("提示信息", managers ? "请先读取管理员名单。" : "请先读取副室主名单。");
        return;
    }
    // The limit is checked against the rows shown, which only hold what the room last reported.
    if (ListBox(list)->count() >= int(managers ? TRoomAdmin::kMaxManagers : TRoomAdmin::kMaxDeputies)) {
        Message("提示信息", managers ? "最多只允许添加30名管理员。" : "最多只允许添加10名副室主。");
        return;
    }
    // The input box opens prefilled with "1".
    QString text = "1";
    if (!Ask(managers ? "添加管理员" : "添加副室主",
             managers ? "请输入要添加为管理员的用户号码（数字）" : "请输入要添加为副室主的用户号码（数字）",
             text))
        return;
    bool ok = false;
    const qulonglong id = text.trimmed().toULongLong(&ok);
    // Input that is not a number, is 0 or is above the uint32 range is rejected. Surrounding
    // spaces are trimmed first.
    if (!ok || id == 0 || id > UINT32_MAX) {
        Message("输入错误", "请输入正确的用户号码（为半角数字）。");
        return;
    }
    QListWidget *box = ListBox(list);
    // An id already in the list is refused here rather than sent.
    for (int i = 0; i < box->count(); ++i)
        if (ListLineId(box->item(i)->text().toStdString()) == uint32_t(id)) {
            Message("提示信息", managers ? "此用户已经是房间管理员。" : "此用户已经是房间副室主。");
            return;
        }
    // The list box is not changed here. The row appears only when the room reports the addition
    // through ListChanged.
    if (ops_.AddToList) ops_.AddToList(list, uint32_t(id));
}

void TRoomSettingForm::Delete(uint8_t list) {
    if (!ListRead(list)) {
        Message("提示信息", list == 1 ? "请先读取管理员名单。" : "请先读取副室主名单。");
        return;
    }
    QListWidgetItem *item = ListBox(list)->currentItem();
    if (!item) return;
    const auto id = ListLineId(item->text().toStdString());
    // A row whose text does not yield an id cannot be removed, and the user is told instead.
    if (!id) {
        Message("提示", "删除出错，请退出重试。");
        return;
    }
    if (ops_.RemoveFromList) ops_.RemoveFromList(list, *id);
}

void TRoomSettingForm::ListChanged(uint8_t list, uint32_t user_id, bool added) {
    UpdateAdvanced();
    QListWidget *box = ListBox(list);
    // A removal of user 0 empties the whole list, matching the clear button.
    if (!added && user_id == 0) {
        box->clear();
        return;
    }
    for (int i = 0; i < box->count(); ++i) {
        if (ListLineId(box->item(i)->text().toStdString()) != user_id) continue;
        // A reported addition of an id that is already shown leaves the list as it is, so rows are
        // never duplicated.
        if (!added) delete box->takeItem(i);
        return;
    }
    if (added) box->addItem(QString::number(user_id));
}

void TRoomSettingForm::ListReceived(uint8_t list) {
    UpdateAdvanced();
    QListWidget *box = ListBox(list);
    box->clear();
    if (ops_.List)
        for (const auto &line : ops_.List(list)) box->addItem(QString::fromStdString(line));
    // List 1 marks slot 0 as read and any other list marks slot 1, which enables Add and Delete
    // for that list.
    read_[list == 1 ? 0 : 1] = true;
}

}  // namespace zv
