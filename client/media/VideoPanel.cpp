/*
 * Keeps the latest video frame that the libraries present and paints it scaled on the GUI thread.
 * Present runs on the caller's thread: it flips each bottom-up RGB frame into a top-down QImage
 * and stores it, with its target rectangle, in Shared under its mutex. Shared is held both by the
 * panel and by the present callback given to the Window, so it can outlive the panel. The
 * destructor clears Shared::panel before destroying the window, so a late present still stores its
 * frame but queues no repaint. The repaint_queued flag keeps at most one repaint pending at a
 * time.
 */
#include "client/media/VideoPanel.h"

#include <QMetaObject>
#include <QPainter>
#include <cstring>
#include <mutex>

namespace zv {

// Reached from the libraries' threads, possibly while the panel is being destroyed: present holds
// only this, and a repaint is queued only while the panel is known to be alive.
struct TVideoPanel::Shared {
    std::mutex mutex;
    TVideoPanel *panel = nullptr;  // null once the panel goes
    QImage picture;
    QRect target;
    bool repaint_queued = false;

    void Present(const uint8_t *rgb, int32_t width, int32_t height, int32_t x, int32_t y, int32_t w,
                 int32_t h) {
        constexpr int32_t kMaxSide = 8192;
        // Null input and sides outside 1..8192 are dropped before anything is allocated or read.
        if (!rgb || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
        // Converted here, on the caller's thread, so the GUI thread only paints.
        QImage image(width, height, QImage::Format_BGR888);
        if (image.isNull()) return;
        // Source rows are read tightly packed at 3 bytes per pixel, so width 640 gives 1920 bytes
        // per row.
        const size_t row = static_cast<size_t>(width) * 3;
        for (int32_t line = 0; line < height; ++line)
            std::memcpy(image.scanLine(line), rgb + row * static_cast<size_t>(height - 1 - line), row);
        std::lock_guard lock(mutex);
        picture = std::move(image);
        target = QRect(x, y, w, h);
        // The picture is replaced even when a repaint is already pending, so that repaint shows
        // the newest frame.
        if (!panel || repaint_queued) return;
        repaint_queued = true;
        TVideoPanel *const to = panel;
        QMetaObject::invokeMethod(
            to,
            [to] {
                {
                    std::lock_guard lock(to->shared_->mutex);
                    // The flag is cleared before update(), so a frame that arrives during the
                    // paint queues another repaint.
                    to->shared_->repaint_queued = false;
                }
                to->update();
            },
            Qt::QueuedConnection);
    }
};

TVideoPanel::TVideoPanel(MessageQueue &queue, QWidget *parent, Window::Proc proc)
    : QWidget(parent), shared_(std::make_shared<Shared>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    shared_->panel = this;
    // A null proc becomes one that answers 0 to every message.
    if (!proc) proc = [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    window_ = std::make_unique<Window>(
        queue, std::move(proc),
        [shared = shared_](const uint8_t *rgb, int32_t width, int32_t height, int32_t x, int32_t y, int32_t w,
                           int32_t h) { shared->Present(rgb, width, height, x, y, w, h); });
}

TVideoPanel::~TVideoPanel() {
    {
        std::lock_guard lock(shared_->mutex);
        // The panel is cleared under the lock before the window goes, so a Present running at the
        // same moment cannot queue a repaint on this panel.
        shared_->panel = nullptr;
    }
    window_.reset();
}

bool TVideoPanel::HasPicture() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->picture.isNull();
}

QImage TVideoPanel::Picture() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->picture;
}

void TVideoPanel::ClearPicture() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->picture = QImage();
    }
    update();
}

void TVideoPanel::paintEvent(QPaintEvent *) {
    QImage picture;
    QRect target;
    {
        std::lock_guard lock(shared_->mutex);
        picture = shared_->picture;
        target = shared_->target;
    }
    QPainter painter(this);
    // Every pixel is filled because the widget declares opaque painting.
    painter.fillRect(rect(), Qt::black);
    if (picture.isNull()) return;
    // An empty target rectangle means the whole widget.
    if (target.isEmpty()) target = rect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
}

}  // namespace zv
