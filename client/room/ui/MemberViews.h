// The member views of the room window: one model per view over copies of the member entries, kept in
// the room's order, and one delegate that draws a row with its badge, mic and status icons, level
// picture, nickname, seal and number.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/foundation/PublicRes.h"
#include "client/room/MemberList.h"
#include "client/room/RoomSession.h"

namespace zv {

// The pictures the rows draw, read once from the program directory.
class TMemberIcons {
public:
    explicit TMemberIcons(std::string dir);
    // frame: the member-icon timer's count; pictures without frames ignore it
    const QImage *UserGroup(int n, int frame) const;
    int UserGroupCount() const { return int(user_groups_.size()); }
    bool Animated(int n) const {
        return n >= 0 && n < UserGroupCount() && user_groups_[size_t(n)].size() > 1;
    }
    const QImage *Mic(int i) const;
    const QImage *Status(const std::string &file) const;
    const QImage *Seal(uint32_t id) const;  // cached; seal/101.png stands in for a missing one

private:
    std::string dir_;
    std::vector<std::vector<QImage>> user_groups_;
    TImageList mic_;
    std::map<std::string, QImage> status_;
    mutable std::map<uint32_t, QImage> seals_;
};

class TMemberModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const TMemberEntry &At(int row) const { return rows_.at(size_t(row)); }
    int RowOf(uint32_t user_id) const;  // -1: not there
    // The entry's copy is updated in place, or appended (Sort puts it in its place).
    void Put(const TMemberEntry &entry);
    bool Remove(uint32_t user_id);
    void Clear();
    // Sorted by the room's order; selections and other persistent indexes follow their members.
    void Sort();

private:
    std::vector<TMemberEntry> rows_;
    std::unordered_map<uint32_t, int> index_;
};

class TMemberDelegate : public QStyledItemDelegate {
public:
    TMemberDelegate(const TMemberIcons &icons, const int &frame, QObject *parent);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // one row, as the views draw it (tests and the benchmark draw into pictures)
    void PaintRow(QPainter &p, const QRect &rect, const TMemberEntry &m, int row, bool selected) const;
    // Whether the row looks different at another frame of the member-icon timer.
    bool Moves(const TMemberEntry &m) const;

private:
    const TMemberIcons &icons_;
    const int &frame_;
};

// One of the four views.
class TMemberView : public QListView {
public:
    TMemberView(const char *name, TMemberModel *model, TMemberDelegate *delegate, QWidget *parent);
    int count() const { return model_->rowCount(); }
    TMemberModel *Model() const { return model_; }
    uint32_t IdAt(int row) const { return model_->At(row).User.UserId; }
    // selects, focuses and shows the member's row; false when it is not in the view
    bool SelectMember(uint32_t user_id);

private:
    TMemberModel *model_;
};

}  // namespace zv
