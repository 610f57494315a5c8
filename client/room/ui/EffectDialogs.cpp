/*
 * Builds the room's effect dialogs: two picture pickers (magic emotions and seals), a confirmation
 * box for clearing a seal, and the speaker and bulletin editors, which share one base class. Each
 * picker turns a hash list into icon grids on tab pages. Each usable item holds its id in
 * Qt::UserRole and its name, price and time text in extra roles. Hovering an item copies those
 * roles into read-only fields, and choosing one reports its id with the receiver stored by Open.
 * The editors load their font controls from the member's settings and write every change back.
 * TakeText turns the editor into chat text, which goes to OnSend before the editor is cleared.
 */
#include "client/room/ui/EffectDialogs.h"

#include <QColorDialog>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>

#include "client/room/EmotionConfig.h"
#include "client/room/RoomUserSettings.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EmotionForm.h"

namespace zv {
namespace {

// Item data roles above Qt::UserRole, which Item keeps for the id. The hover handlers read the
// name, price and valid-time text from these roles.
constexpr int kName = Qt::UserRole + 1, kPrice = Qt::UserRole + 2, kTime = Qt::UserRole + 3;

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Adds '/' only to a non-empty path that lacks one: "res" becomes "res/" and "" stays "". Later
// joins such as dir + "MigFace/" therefore stay relative when dir is empty.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// A label that shows a value (an amount, a price, a name): a screen reader reads the value itself,
// so what it is goes into the description, never into a fixed name that would hide the value.
QLabel *Shows(QLabel *label, const char *name, const QString &what) {
    label->setObjectName(name);
    label->setAccessibleDescription(what);
    return label;
}

// Sets both the object name and the accessible name and returns the widget, so a widget can be
// made and named in one expression.
template <class W>
W *Named(W *w, const char *name, const QString &accessible) {
    w->setObjectName(name);
    w->setAccessibleName(accessible);
    return w;
}

// The item's picture, or the stand-in picture; null when neither file is there.
QPixmap Picture(const std::string &folder, int32_t id, int32_t fallback) {
    // Tries folder/<id>.bmp first, then folder/<fallback>.bmp. For id 7 with fallback 100 it looks
    // for "7.bmp", then "100.bmp", and gives a null pixmap if neither exists.
    for (int32_t n : {id, fallback})
        if (const QString file = Q(folder + std::to_string(n) + ".bmp"); QFileInfo::exists(file))
            return QPixmap(file);
    return {};
}

// Items laid out six to a row, 70 × 50 pixels each.
QListWidget *PictureList(QWidget *parent, const char *name, const QString &accessible, QSize icon) {
    auto *list = Named(new QListWidget(parent), name, accessible);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(icon);
    list->setGridSize({70, 50});
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // itemEntered only fires while the list tracks the mouse, so the hover handlers depend on this
    // line.
    list->setMouseTracking(true);  // the hover shows the item at once
    // Fits six 70-pixel cells plus 24 pixels across and four 50-pixel rows plus 10 down, a minimum
    // of 444 × 210.
    list->setMinimumSize(6 * 70 + 24, 4 * 50 + 10);
    return list;
}

// Every entry is added to the list, but only one with a picture gets an id and stays selectable.
// ItemId reads 0 for the rest, and callers skip them.
QListWidgetItem *Item(QListWidget *list, const QString &caption, const QPixmap &picture, int32_t id) {
    auto *item = new QListWidgetItem(caption, list);
    if (picture.isNull()) {
        item->setFlags(Qt::NoItemFlags);  // no picture: cannot be chosen
        return item;
    }
    item->setIcon(QIcon(picture));
    item->setData(Qt::UserRole, id);
    return item;
}

int32_t ItemId(const QListWidgetItem *item) {
    // Returns 0 for a null item or one with no stored id. An item whose own id is 0 also reads as
    // no item.
    return item && item->data(Qt::UserRole).isValid() ? item->data(Qt::UserRole).toInt() : 0;
}

// Looks only at the page now shown, so a selection left on another tab is ignored.
int32_t SelectedId(const QTabWidget *pages) {
    const auto *list = qobject_cast<const QListWidget *>(pages->currentWidget());
    if (!list) return 0;
    const auto items = list->selectedItems();
    return items.isEmpty() ? 0 : ItemId(items.first());
}

QLineEdit *ReadOnly(QWidget *parent, const char *name, const QString &accessible) {
    auto *e = Named(new QLineEdit(parent), name, accessible);
    e->setReadOnly(true);
    return e;
}

QLabel *Caption(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

QToolButton *Tool(QWidget *parent, const char *name, const QString &text, const QString &tip) {
    auto *b = Named(new QToolButton(parent), name, tip);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> buttons) {
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QWidget *b : buttons) row->addWidget(b);
    return row;
}

}  // namespace

// ---- magic emotions

TfrmMagicEmotion::TfrmMagicEmotion(const THashList<TMagicEmotion> &emotions, std::string dir, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("frmMagicEmotion");
    setWindowTitle("魔法表情");
    setModal(false);
    // The picture folder below is joined onto this path, so it is normalised first.
    dir = WithSlash(std::move(dir));

    pgcEmotion = Named(new QTabWidget(this), "pgcEmotion", "魔法表情");
    lvMagicOne = PictureList(pgcEmotion, "lvMagicOne", "表情一", {36, 36});
    lvMagicTwo = PictureList(pgcEmotion, "lvMagicTwo", "表情二", {36, 36});
    pgcEmotion->addTab(lvMagicOne, "表情一");
    pgcEmotion->addTab(lvMagicTwo, "表情二");
    edtName = ReadOnly(this, "edtName", "名称");
    edtPrice = ReadOnly(this, "edtPrice", "价格");
    btn1 = Named(new QPushButton("预览", this), "btn1", "预览");
    btn2 = Named(new QPushButton("确定", this), "btn2", "确定");

    // Type 2 emotions go on the second page and every other type on the first. Entries without a
    // picture stay as disabled captions with no tooltip or data.
    for (const auto &e : emotions) {
        const TMagicEmotion &m = *e.value;
        QListWidgetItem *item = Item(m.nType == 2 ? lvMagicTwo : lvMagicOne, Q(m.PStrName),
                                     Picture(dir + "MigFace/", m.index, 100), m.index);
        if (!ItemId(item)) continue;
        item->setToolTip(Q(m.FContent));
        item->setData(kName, Q(m.PStrName));
        // The price is shown without its sign, so -50 and 50 both show as "50".
        item->setData(kPrice, QString::number(std::llabs(int64_t(m.Price))));
    }

    auto *fields = new QHBoxLayout;
    fields->addWidget(Caption("名称：", edtName, this));
    fields->addWidget(edtName);
    fields->addWidget(Caption("价格：", edtPrice, this));
    fields->addWidget(edtPrice);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pgcEmotion);
    layout->addLayout(fields);
    layout->addLayout(ButtonRow({btn1, btn2}));

    for (QListWidget *list : {lvMagicOne, lvMagicTwo}) {
        // Hovering a usable picture shows its tooltip at the cursor and fills the name and price
        // fields. Hovering a disabled caption changes nothing.
        connect(list, &QListWidget::itemEntered, this, [this](QListWidgetItem *item) {
            if (!ItemId(item)) return;
            QToolTip::showText(QCursor::pos(), item->toolTip());
            edtName->setText(item->data(kName).toString());
            edtPrice->setText(item->data(kPrice).toString());
        });
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
    }
    connect(btn1, &QPushButton::clicked, this, [this] {
        // Preview reports the selection and leaves the dialog open. Nothing happens when nothing
        // is selected or no handler is set.
        if (const int32_t id = Selected(); id && OnPreview) OnPreview(uint32_t(id));
    });
    connect(btn2, &QPushButton::clicked, this, [this] { Choose(); });
}

int32_t TfrmMagicEmotion::Selected() const { return SelectedId(pgcEmotion); }

// Closes even when nothing is selected, so a double click or the OK button always dismisses the
// dialog. OnChoose gets the receiver recorded by the most recent Open.
void TfrmMagicEmotion::Choose() {
    if (const int32_t id = Selected(); id && OnChoose) OnChoose(receiver_, uint32_t(id));
    close();
}

void TfrmMagicEmotion::Open(uint32_t receiver) {
    // Records the receiver before showing, because Choose reads receiver_ later.
    receiver_ = receiver;
    show();
    raise();
    activateWindow();
}

// ---- seals

TfmSeal::TfmSeal(const THashList<TSealItem> &seals, std::string dir, QWidget *parent)
    : QDialog(parent, Qt::Tool) {
    setObjectName("fmSeal");
    setWindowTitle("盖章");
    setModal(false);
    dir = WithSlash(std::move(dir));

    pgcSeal = Named(new QTabWidget(this), "pgcSeal", "印章");
    const std::pair<const char *, const char *> pages[] = {
        {"lvSealOne", "鉴定类"},  {"lvSealTwo", "称赞类"},      {"lvSealThree", "整蛊类"},
        {"lvSealFour", "贵族类"}, {"lvSealFive", "专家鉴定类"}, {"lvSealSix", "新加类"}};
    // lists[i] is page i + 1, in the order of the pages table.
    QListWidget *lists[6];
    for (int i = 0; i < 6; ++i) {
        lists[i] = PictureList(pgcSeal, pages[i].first, pages[i].second, {65, 32});
        pgcSeal->addTab(lists[i], pages[i].second);
    }
    lvSealOne = lists[0], lvSealTwo = lists[1], lvSealThree = lists[2];
    lvSealFour = lists[3], lvSealFive = lists[4], lvSealSix = lists[5];
    edtName = ReadOnly(this, "edtName", "名称");
    edtPrice = ReadOnly(this, "edtPrice", "价格");
    edtShowTime = ReadOnly(this, "edtShowTime", "有效期");
    btnOK = Named(new QPushButton("确定", this), "btnOK", "确定");

    // the deployment data keeps the pictures in seal/, beside Seal/SealList.xml
    const std::string folder = dir + "seal/";
    for (const auto &e : seals) {
        const TSealItem &s = *e.value;
        // Groups 2 to 6 map to lists[GroupID - 1]; group 1 and any group out of range go to the
        // first page. For example, GroupID 4 gives lists[3] (lvSealFour), and GroupID 9 gives
        // lvSealOne.
        QListWidget *list = s.GroupID >= 2 && s.GroupID <= 6 ? lists[s.GroupID - 1] : lvSealOne;
        // Seal entries have no caption; the name reaches the user only through the tooltip and the
        // name field.
        QListWidgetItem *item = Item(list, QString(), Picture(folder, s.SealID, 101), s.SealID);
        if (!ItemId(item)) continue;
        const QString price = QString::number(s.SealPrice), minutes = QString::number(s.ShowTime);
        item->setToolTip("(全区)" + Q(s.SealName) + " 价格：" + price + " 时效：" + minutes + "分钟");
        item->setData(kName, Q(s.SealName));
        item->setData(kPrice, price);
        item->setData(kTime, "全区" + minutes + "分钟");
    }

    auto *fields = new QGridLayout;
    fields->addWidget(Caption("名称：", edtName, this), 0, 0);
    fields->addWidget(edtName, 0, 1);
    fields->addWidget(Caption("价格：", edtPrice, this), 0, 2);
    fields->addWidget(edtPrice, 0, 3);
    fields->addWidget(Caption("有效期：", edtShowTime, this), 1, 0);
    fields->addWidget(edtShowTime, 1, 1);
    fields->addWidget(btnOK, 1, 3);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pgcSeal);
    layout->addLayout(fields);

    for (QListWidget *list : lists) {
        connect(list, &QListWidget::itemEntered, this, [this](QListWidgetItem *item) {
            if (!ItemId(item)) return;
            QToolTip::showText(QCursor::pos(), item->toolTip());
            edtName->setText(item->data(kName).toString());
            edtPrice->setText(item->data(kPrice).toString());
            edtShowTime->setText(item->data(kTime).toString());
        });
        // A double click reports the seal but leaves the dialog open.
        connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { Choose(item); });
    }
    connect(btnOK, &QPushButton::clicked, this, [this] {
        const auto *list = qobject_cast<QListWidget *>(pgcSeal->currentWidget());
        const auto items = list ? list->selectedItems() : QList<QListWidgetItem *>();
        // OK closes only when a usable item was chosen. With no selection the dialog stays open.
        if (!items.isEmpty() && Choose(items.first())) close();
    });
}

// Returns whether an id was found. The handler is optional, so the method can return true even
// though nothing was reported.
bool TfmSeal::Choose(QListWidgetItem *item) {
    const int32_t id = ItemId(item);
    if (!id) return false;
    if (OnChoose) OnChoose(receiver_, id);
    return true;
}

void TfmSeal::Open(uint32_t receiver) {
    receiver_ = receiver;
    // Each opening starts on the first page, whatever page was shown last.
    pgcSeal->setCurrentIndex(0);
    show();
    raise();
    activateWindow();
}

TfmCancelSealTip::TfmCancelSealTip(QWidget *parent) : QDialog(parent) {
    setObjectName("fmCancelSealTip");
    setWindowTitle("清除印章提示");
    setModal(true);
    lblTip = Shows(new QLabel(this), "lblTip", "提示");
    lblTip->setWordWrap(true);
    btnOK = Named(new QPushButton("确定", this), "btnOK", "确定");
    btnCancel = Named(new QPushButton("取消", this), "btnCancel", "取消");
    // OK accepts and Cancel rejects. OK is the default button, so Enter confirms.
    btnOK->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTip);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- the editors' common part

TMessageEditorDialog::TMessageEditorDialog(std::string dir, QWidget *parent)
    : QDialog(parent), dir_(WithSlash(std::move(dir))) {
    WebEdit = new TChatEdit(this);
    WebEdit->setAccessibleName("消息内容");

    pnlFont = Named(new QWidget(this), "pnlFont", "字体");
    auto *font_row = new QHBoxLayout(pnlFont);
    font_row->setContentsMargins(0, 0, 0, 0);
    cbFontName = Named(new QComboBox(pnlFont), "cbFontName", "字体");
    // Offers every font family installed on the system.
    cbFontName->addItems(QFontDatabase::families());
    cbFontSize = Named(new QComboBox(pnlFont), "cbFontSize", "字号");
    for (int s : kChatFontSizes) cbFontSize->addItem(QString::number(s));
    // Index 1 is the second size, 10, until settings are loaded.
    cbFontSize->setCurrentIndex(1);
    btnFontColor = Tool(pnlFont, "btnFontColor", "颜色", "字体颜色");
    btnBold = Tool(pnlFont, "btnBold", "B", "粗体");
    btnItalic = Tool(pnlFont, "btnItalic", "I", "斜体");
    btnUnderline = Tool(pnlFont, "btnUnderline", "U", "下划线");
    bttnEmotion = Tool(pnlFont, "bttnEmotion", "表情", "表情");
    for (QToolButton *b : {btnBold, btnItalic, btnUnderline}) b->setCheckable(true);
    font_row->addWidget(cbFontName, 1);
    font_row->addWidget(cbFontSize);
    for (QToolButton *b : {btnFontColor, btnBold, btnItalic, btnUnderline, bttnEmotion})
        font_row->addWidget(b);

    pmMenu = AddEditorMenu(this, WebEdit);

    // Each font change both restyles the editor and writes the settings. SaveFont does nothing
    // until UseSettings has supplied settings.
    auto changed = [this] {
        ApplyFont();
        SaveFont();
    };
    connect(cbFontName, &QComboBox::currentTextChanged, this, changed);
    connect(cbFontSize, &QComboBox::currentIndexChanged, this, changed);
    for (QToolButton *b : {btnBold, btnItalic, btnUnderline})
        connect(b, &QToolButton::toggled, this, changed);
    connect(btnFontColor, &QToolButton::clicked, this, [this, changed] {
        // colour_ keeps red in the low byte, green in the next and blue in bits 16–23, so 0x0000FF
        // is pure red. Cancelling the colour dialog gives an invalid colour and changes nothing.
        const QColor now(colour_ & 0xFF, (colour_ >> 8) & 0xFF, (colour_ >> 16) & 0xFF);
        const QColor c = QColorDialog::getColor(now, this, "字体颜色");
        if (!c.isValid()) return;
        colour_ = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
        changed();
    });
    connect(bttnEmotion, &QToolButton::clicked, this, [this] { OpenEmotions(); });
    ApplyFont();
}

void TMessageEditorDialog::SetRightsKey(uint32_t rights_key) {
    // Kept for a form created later, and passed on at once to a form that already exists.
    rights_key_ = rights_key;
    if (emotions_) emotions_->SetRightsKey(rights_key);
}

void TMessageEditorDialog::OpenEmotions() {
    // The form is built from the Emotion/ folder on first opening and kept, so later openings
    // reuse it. A picked emotion's gif is inserted into the editor, and a refused one is passed to
    // OnEmotionRefused.
    if (!emotions_) {
        emotions_ = new TEmotionForm(TEmotionConfig::Load(dir_ + "Emotion/"), rights_key_, this);
        emotions_->OnPicked = [this](int64_t, const std::string &gif) { WebEdit->InsertEmotion(Q(gif)); };
        emotions_->OnRefused = [this](int64_t id) {
            if (OnEmotionRefused) OnEmotionRefused(id);
        };
    }
    TEmotionForm::Popup(emotions_, bttnEmotion);
}

void TMessageEditorDialog::UseSettings(TRoomUserSettings *settings) {
    settings_ = settings;
    if (!settings_) return;
    // LoadFontControls blocks the controls' signals, so loading does not fire changed and write
    // back the values just read. ApplyFont is called explicitly for that reason.
    colour_ = LoadFontControls({cbFontName, cbFontSize, btnBold, btnItalic, btnUnderline}, settings_->Font());
    ApplyFont();
}

TChatFont TMessageEditorDialog::Font() const {
    return FontOfControls({cbFontName, cbFontSize, btnBold, btnItalic, btnUnderline}, colour_);
}

void TMessageEditorDialog::ApplyFont() { ApplyEditorFont(WebEdit, Font()); }

void TMessageEditorDialog::SaveFont() {
    // The size index is saved with the font, so it must follow the order of kChatFontSizes in
    // cbFontSize.
    if (settings_) settings_->SetFont(FontSettingOf(Font(), cbFontSize->currentIndex()));
}

// Strips one leading "<P>" and one trailing "</P>", then treats text of only spaces, tabs and line
// breaks as empty. For example, "<P> \r\n</P>" becomes "".
std::string TMessageEditorDialog::TakeText() const {
    std::string text = WebEdit->ChatText();
    if (text.starts_with("<P>")) text.erase(0, 3);
    if (text.ends_with("</P>")) text.erase(text.size() - 4);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text.clear();
    return text;
}

void TMessageEditorDialog::Clear() {
    // The font is applied again so that new typing in the emptied editor uses the chosen font.
    WebEdit->clear();
    ApplyFont();
}

// ---- speaker

TfrmSpeakerMsgEditor::TfrmSpeakerMsgEditor(std::string dir, QWidget *parent)
    : TMessageEditorDialog(std::move(dir), parent) {
    // Replaces the flags the base QDialog was built with.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setObjectName("frmSpeakerMsgEditor");
    setWindowTitle("发布小喇叭");
    lbl1 = Shows(new QLabel(this), "lbl1", "价格");
    bttnSendMsg = Named(new QPushButton("发送", this), "bttnSendMsg", "发送");
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lbl1, 1);
    bottom->addWidget(bttnSendMsg);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pnlFont);
    layout->addWidget(WebEdit, 1);
    layout->addLayout(bottom);
    resize(420, 200);

    connect(bttnSendMsg, &QPushButton::clicked, this, [this] { Send(); });
    // Enter in the editor sends, just like the button. OnClosed runs whenever the dialog finishes,
    // however it was closed.
    WebEdit->OnEnter = [this] { Send(); };
    connect(this, &QDialog::finished, this, [this] {
        if (OnClosed) OnClosed();
    });
}

void TfrmSpeakerMsgEditor::Open(const QString &price_text, TRoomUserSettings *settings) {
    lbl1->setText(price_text);
    // Settings are loaded again on each opening, so the controls show what the member saved last,
    // including changes made elsewhere.
    UseSettings(settings);
    show();
    raise();
    activateWindow();
    WebEdit->setFocus();
}

void TfrmSpeakerMsgEditor::Send() {
    // Empty text is not sent, but the editor is cleared either way.
    if (const std::string text = TakeText(); !text.empty() && OnSend) OnSend(text, Font());
    Clear();
}

// ---- bulletin

TfrmGongGao::TfrmGongGao(std::string dir, QWidget *parent) : TMessageEditorDialog(std::move(dir), parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    setObjectName("frmGongGao");
    setWindowTitle("公告");
    lblTitle = Named(new QLabel("发布房间公告", this), "lblTitle", "发布房间公告");
    cbIscmtSystem = Named(new QCheckBox("系统公告", this), "cbIscmtSystem", "系统公告");
    // Hidden unless Open is told to show it.
    cbIscmtSystem->hide();
    btnOK = Named(new QPushButton("发送", this), "btnOK", "发送");
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(cbIscmtSystem);
    bottom->addStretch();
    bottom->addWidget(btnOK);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(pnlFont);
    layout->addWidget(WebEdit, 1);
    layout->addLayout(bottom);
    resize(420, 220);

    connect(btnOK, &QPushButton::clicked, this, [this] { Send(); });
    WebEdit->OnEnter = [this] { Send(); };
    connect(this, &QDialog::finished, this, [this] {
        if (OnClosed) OnClosed();
    });
}

void TfrmGongGao::Open(bool system_box_visible, TRoomUserSettings *settings) {
    cbIscmtSystem->setVisible(system_box_visible);
    // Unchecking on hide means a later opening with the box shown starts unchecked.
    if (!system_box_visible) cbIscmtSystem->setChecked(false);
    UseSettings(settings);
    show();
    raise();
    activateWindow();
    WebEdit->setFocus();
}

void TfrmGongGao::Send() {
    // a hidden box counts as unchecked, whatever it held before
    const bool system = !cbIscmtSystem->isHidden() && cbIscmtSystem->isChecked();
    // The system flag travels with the text and font. As in the speaker editor, empty text is
    // dropped but the editor is still cleared.
    if (const std::string text = TakeText(); !text.empty() && OnSend) OnSend(text, Font(), system);
    Clear();
}

}  // namespace zv
