#include "client/foundation/QtMessagePump.h"

#include <QMetaObject>

namespace zv {

TQtMessagePump::TQtMessagePump(MessageQueue &queue, QObject *parent) : QObject(parent), queue_(queue) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { PumpNow(); });
    // one queued call at a time however many messages arrive before the loop gets to it
    queue_.SetWakeup([this] {
        if (!scheduled_.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { PumpNow(); }, Qt::QueuedConnection);
    });
    Rearm();
}

TQtMessagePump::~TQtMessagePump() { queue_.SetWakeup(nullptr); }

void TQtMessagePump::PumpNow() {
    scheduled_ = false;
    queue_.Pump();
    Rearm();
}

void TQtMessagePump::Rearm() {
    const int64_t next = queue_.MsUntilNextTimer();
    if (next < 0) {
        timer_.stop();
        return;
    }
    timer_.start(static_cast<int>(std::min<int64_t>(next, 24 * 3600 * 1000)));
}

}  // namespace zv
