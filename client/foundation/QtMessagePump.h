// Runs a MessageQueue from the Qt event loop: posted and sent messages are handled as soon as the
// loop gets to them, and the queue's timers tick on time.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

#include "platform/MessageQueue.h"

namespace zv {

class TQtMessagePump : public QObject {
public:
    // Create on the queue's thread, which runs the Qt event loop.
    explicit TQtMessagePump(MessageQueue &queue, QObject *parent = nullptr);
    ~TQtMessagePump() override;

private:
    void PumpNow();
    void Rearm();

    MessageQueue &queue_;
    QTimer timer_;
    std::atomic<bool> scheduled_{false};
};

}  // namespace zv
