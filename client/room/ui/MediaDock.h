// The left side of the room window: a frame for each of the room's video slots, where the receive and
// publishing windows dock.
#pragma once

#include <QFrame>
#include <array>

namespace zv {

class TMediaDock : public QWidget {
public:
    explicit TMediaDock(QWidget *parent);
    std::array<QFrame *, 3> Slots{};
};

}  // namespace zv
