/*
 * Provides the member lists' pictures, row data, drawing and view. TMemberIcons loads the
 * user-group animations, the mic strip and the status pictures once, and loads seals the first
 * time each is asked for. TMemberModel holds the rows with an id-to-row map, and every insert,
 * removal and sort keeps that map in step. TMemberDelegate paints each row from RowLook and the
 * pictures, using the panel's frame counter for animated badges. TMemberView wires one model and
 * the shared delegate into a single-selection list.
 */
#include "client/room/ui/MemberViews.h"

#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <numeric>

namespace zv {
namespace {

// Reads the low byte as red, the next as green and the third as blue; e.g. 0x0000FF gives pure
// red.
QColor Colour(uint32_t colorref) {
    return QColor(int(colorref & 255), int((colorref >> 8) & 255), int((colorref >> 16) & 255));
}

const QColor kSelected = Colour(14325032), kStripe = Colour(15395562);

// Row text of nickname and id, e.g. "Ann(1001)".
QString Caption(const room::UserRecord &u) {
    return QString::fromStdString(u.NickName) + "(" + QString::number(u.UserId) + ")";
}

}  // namespace

// ---- pictures

TMemberIcons::TMemberIcons(std::string dir) : dir_(std::move(dir)) {
    user_groups_.resize(TPublicRes::kUserGroupPictures);
    for (int n = 0; n < TPublicRes::kUserGroupPictures; ++n) {
        // Reads at most 64 frames of each picture. Reading stops at the first frame that fails, or
        // after one frame when the file is not animated. A missing file leaves an empty slot, and
        // UserGroup gives null for it.
        QImageReader reader(QString::fromStdString(dir_ + "Images/UserGroup/" + std::to_string(n) + ".gif"));
        for (int i = 0; i < 64; ++i) {
            QImage frame = reader.read();
            if (frame.isNull()) break;
            user_groups_[size_t(n)].push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            if (!reader.supportsAnimation() || reader.imageCount() <= 1) break;
        }
    }
    LoadImageStrip(dir_ + "Images/imglstMicState.bmp", mic_);
    for (const char *file : {"Busy.bmp", "Leave.bmp", "Hide.bmp", "NoSpeak.bmp"}) {
        QImage image(QString::fromStdString(dir_ + "Images/" + file));
        // Status pictures that fail to load are left out, so Status gives null for them.
        if (!image.isNull()) status_[file] = image;
    }
}

const QImage *TMemberIcons::UserGroup(int n, int frame) const {
    // Negative frames count as 0, and larger frames wrap around, e.g. frame 12 of a 5-frame badge
    // shows frame 2.
    if (n < 0 || n >= int(user_groups_.size()) || user_groups_[size_t(n)].empty()) return nullptr;
    const auto &frames = user_groups_[size_t(n)];
    return &frames[size_t(std::max(frame, 0)) % frames.size()];
}

const QImage *TMemberIcons::Mic(int i) const {
    return i >= 0 && size_t(i) < mic_.Count() ? &mic_.At(size_t(i)) : nullptr;
}

const QImage *TMemberIcons::Status(const std::string &file) const {
    const auto it = status_.find(file);
    return it == status_.end() ? nullptr : &it->second;
}

const QImage *TMemberIcons::Seal(uint32_t id) const {
    auto it = seals_.find(id);
    if (it == seals_.end()) {
        // Falls back to seal/101.png when the seal's own picture is missing. The result is cached
        // even when both fail, as a null image, so a missing seal is not looked up again and
        // yields null.
        QImage image(QString::fromStdString(dir_ + "seal/" + std::to_string(id) + ".bmp"));
        if (image.isNull()) image.load(QString::fromStdString(dir_ + "seal/101.png"));
        if (!image.isNull())
            image = image.scaled(TRowLook::kSealWidth, TRowLook::kSealHeight, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        it = seals_.emplace(id, image).first;
    }
    return it->second.isNull() ? nullptr : &it->second;
}

// ---- model

int TMemberModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TMemberModel::data(const QModelIndex &index, int role) const {
    // Rows past the end give an empty value rather than reading outside rows_.
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto &u = rows_[size_t(index.row())].User;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return Caption(u);
        case Qt::UserRole: return u.UserId;
        default: return {};
    }
}

int TMemberModel::RowOf(uint32_t user_id) const {
    const auto it = index_.find(user_id);
    return it == index_.end() ? -1 : it->second;
}

void TMemberModel::Put(const TMemberEntry &entry) {
    const int row = RowOf(entry.User.UserId);
    // An existing member is replaced in place at its row; a new one is added at the end and stays
    // unsorted until Sort runs.
    if (row >= 0) {
        rows_[size_t(row)] = entry;
        emit dataChanged(index(row), index(row));
        return;
    }
    const int at = int(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(entry);
    index_[entry.User.UserId] = at;
    endInsertRows();
}

bool TMemberModel::Remove(uint32_t user_id) {
    const int row = RowOf(user_id);
    if (row < 0) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    index_.erase(user_id);
    // Every row after the removed one moves up one place, so its index entry is rewritten, e.g.
    // removing row 1 of 4 maps the old rows 2 and 3 to 1 and 2.
    for (size_t i = size_t(row); i < rows_.size(); ++i) index_[rows_[i].User.UserId] = int(i);
    endRemoveRows();
    return true;
}

void TMemberModel::Clear() {
    beginResetModel();
    rows_.clear();
    index_.clear();
    endResetModel();
}

void TMemberModel::Sort() {
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts a list of row numbers rather than the rows themselves; the stable sort keeps the
    // current order of members that compare equal.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return MemberBefore(rows_[size_t(a)].User, rows_[size_t(b)].User);
    });
    // An order that is already sorted means nothing moves, so no layout signals are sent.
    if (std::is_sorted(order.begin(), order.end())) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<TMemberEntry> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> new_row(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(std::move(rows_[size_t(order[i])]));
        // new_row maps old positions to new ones, e.g. an order of [2,0,1] gives new_row[2]=0,
        // new_row[0]=1 and new_row[1]=2. The selection and other persistent indexes are moved
        // through this map.
        new_row[size_t(order[i])] = int(i);
    }
    rows_ = std::move(sorted);
    for (size_t i = 0; i < rows_.size(); ++i) index_[rows_[i].User.UserId] = int(i);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before) after.push_back(index(new_row[size_t(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- drawing

TMemberDelegate::TMemberDelegate(const TMemberIcons &icons, const int &frame, QObject *parent)
    : QStyledItemDelegate(parent), icons_(icons), frame_(frame) {}

QSize TMemberDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    // Every row has the same height, and its width is at least 220.
    return {std::max(option.rect.width(), 220), TRowLook::kRowHeight};
}

void TMemberDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // Assumes the view's model is a TMemberModel; TMemberView always sets one.
    const auto *model = static_cast<const TMemberModel *>(index.model());
    PaintRow(*p, option.rect, model->At(index.row()), index.row(),
             option.state.testFlag(QStyle::State_Selected));
}

bool TMemberDelegate::Moves(const TMemberEntry &m) const {
    // A member with a static icon never needs a repaint for animation. Badges up to 30 are always
    // drawn at frame 0, so they never count as moving.
    if (m.User.StaticIcon) return false;
    const TRowLook look = RowLook(m.User, icons_.UserGroupCount());
    return (look.Badge > 30 && icons_.Animated(look.Badge)) ||
           (look.LevelAnimated && icons_.Animated(look.LevelPicture));
}

void TMemberDelegate::PaintRow(QPainter &p, const QRect &rect, const TMemberEntry &m, int row,
                               bool selected) const {
    const TRowLook look = RowLook(m.User, icons_.UserGroupCount());
    p.save();
    // The selection colour wins; otherwise odd rows are white and even rows get the stripe colour.
    p.fillRect(rect, selected ? kSelected : row % 2 ? QColor(Qt::white) : kStripe);
    const int x = rect.left(), y = rect.top();
    auto draw = [&](int dx, const QImage *image, int size) {
        if (!image) return;
        // Centres each picture vertically in the row at the given square size.
        const int top = y + (TRowLook::kRowHeight - size) / 2;
        p.drawImage(QRect(x + dx, top, size, size), *image);
    };
    const int frame = m.User.StaticIcon ? 0 : frame_;
    if (look.Badge >= 0)
        draw(TRowLook::kBadgeX, icons_.UserGroup(look.Badge, look.Badge > 30 ? frame : 0), 16);
    draw(TRowLook::kMicX, icons_.Mic(look.MicIcon), 16);
    if (look.ManagerMark) draw(TRowLook::kManagerX, icons_.Mic(7), 16);
    draw(TRowLook::kLevelX, icons_.UserGroup(look.LevelPicture, look.LevelAnimated ? frame : 0), 13);
    if (!look.StatusFile.empty())
        draw(TRowLook::kStatusX, icons_.Status(look.StatusFile), TRowLook::kStatusSize);

    QFont font = p.font();
    font.setPointSize(9);
    p.setFont(font);
    p.setPen(look.TextColour == TRowLook::Text::Green ? QColor(0, 128, 0)
             : look.TextColour == TRowLook::Text::Red ? QColor(Qt::red)
                                                      : QColor(Qt::black));
    // With a seal, the nickname ends where the seal column begins; without one it runs up to the
    // id column.
    const int nick_end = look.Seal ? TRowLook::kSealX : TRowLook::kIdX;
    const QRect nick(x + TRowLook::kNickX, y, nick_end - TRowLook::kNickX - 2, TRowLook::kRowHeight);
    p.drawText(nick, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(QString::fromStdString(look.Nick), Qt::ElideNone, nick.width()));
    if (look.Seal)
        if (const QImage *seal = icons_.Seal(look.Seal))
            p.drawImage(QPoint(x + TRowLook::kSealX, y + (TRowLook::kRowHeight - seal->height()) / 2), *seal);
    // The id is drawn from its column to the row's right edge; the width is clamped at 0 in narrow
    // rows.
    p.drawText(
        QRect(x + TRowLook::kIdX, y, std::max(0, rect.right() - x - TRowLook::kIdX), TRowLook::kRowHeight),
        Qt::AlignVCenter | Qt::AlignLeft, QString::number(m.User.UserId));
    p.restore();
}

// ---- view

TMemberView::TMemberView(const char *name, TMemberModel *model, TMemberDelegate *delegate, QWidget *parent)
    : QListView(parent), model_(model) {
    setObjectName(name);
    setModel(model);
    setItemDelegate(delegate);
    // Uniform sizes hold because sizeHint gives every row the same height, which lets the view
    // skip measuring each row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The custom policy makes the view emit customContextMenuRequested with the position, which
    // the panel connects to its member menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(false);
}

bool TMemberView::SelectMember(uint32_t user_id) {
    const int row = model_->RowOf(user_id);
    // Gives false when the member has no row in this view; the selection is left unchanged.
    if (row < 0) return false;
    const QModelIndex i = model_->index(row);
    setCurrentIndex(i);
    scrollTo(i);
    setFocus();
    return true;
}

}  // namespace zv
