#include "client/room/ui/MemberPanel.h"

#include <QVBoxLayout>
#include <algorithm>

namespace zv {
namespace {

QListWidget *Tab(QTabWidget *tabs, QWidget *&page, const char *name, const char *list_name,
                 const QString &caption) {
    page = new QWidget(tabs);
    page->setObjectName(name);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new QListWidget(page);
    list->setObjectName(list_name);
    layout->addWidget(list);
    tabs->addTab(page, caption);
    return list;
}

QString Row(const room::UserRecord &u) {
    return QString::fromStdString(u.NickName) + "(" + QString::number(u.UserId) + ")";
}

}  // namespace

TMemberPanel::TMemberPanel(QWidget *parent) : QTabWidget(parent) {
    setObjectName("pgcUsers");
    lvUsers = Tab(this, tsUsers, "tsUsers", "lvUsers", "用户");
    lvMicOrder = Tab(this, tsMicOrder, "tsMicOrder", "lvMicOrder", "麦序");
    lvMng = Tab(this, tsMng, "tsMng", "lvMng", "管理");
    lvPrivateMic = Tab(this, tsPrivateMic, "tsPrivateMic", "lvPrivateMic", "私麦");
}

void TMemberPanel::Refresh(const std::vector<TMemberEntry> &members) {
    std::vector<const TMemberEntry *> shown;
    for (const auto &m : members)
        if (!room::TestRight(m.User.RightsKey, 2))
            shown.push_back(&m);  // anonymous members are shown nowhere
    std::sort(shown.begin(), shown.end(), [](const TMemberEntry *a, const TMemberEntry *b) {
        return std::tie(a->User.OrderKey, a->User.UserId) < std::tie(b->User.OrderKey, b->User.UserId);
    });
    lvUsers->clear();
    lvMng->clear();
    for (const TMemberEntry *m : shown) {
        lvUsers->addItem(Row(m->User));
        lvUsers->item(lvUsers->count() - 1)->setData(Qt::UserRole, m->User.UserId);
        if (m->User.State.RoomRole != room::kRoleNone) lvMng->addItem(Row(m->User));
    }
    setTabText(indexOf(tsUsers), QString("用户(%1)").arg(shown.size()));
    setTabText(indexOf(tsMng), QString("管理(%1)").arg(lvMng->count()));
}

void TMemberPanel::Select(uint32_t user_id) {
    for (int i = 0; i < lvUsers->count(); ++i)
        if (lvUsers->item(i)->data(Qt::UserRole).toUInt() == user_id) {
            setCurrentWidget(tsUsers);
            lvUsers->setCurrentRow(i);
            lvUsers->scrollToItem(lvUsers->item(i));
            return;
        }
}

}  // namespace zv
