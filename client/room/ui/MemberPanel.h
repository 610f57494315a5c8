// The member views on the right of the room window: all users, the mic queue, the managers and the
// private-mic viewers, each a tab.
#pragma once

#include <QListWidget>
#include <QTabWidget>

#include "client/room/RoomSession.h"

namespace zv {

class TMemberPanel : public QTabWidget {
public:
    explicit TMemberPanel(QWidget *parent);
    // Shows the members the session knows, in the room's order (smaller order key first, then by id).
    void Refresh(const std::vector<TMemberEntry> &members);
    // Makes the member's row the current one of the user list (a name clicked in the chat).
    void Select(uint32_t user_id);
    QListWidget *lvUsers, *lvMicOrder, *lvMng, *lvPrivateMic;
    QWidget *tsUsers, *tsMicOrder, *tsMng, *tsPrivateMic;
};

}  // namespace zv
