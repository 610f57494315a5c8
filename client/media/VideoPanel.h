// A widget the render and device libraries draw video into: it owns a platform window whose handle
// they are given. Pictures arrive through the handle's present on the libraries' threads; the last
// one is kept and painted scaled into the rectangle that came with it.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/MessageQueue.h"

namespace zv {

class TVideoPanel : public QWidget {
public:
    // queue: the GUI thread's message queue; proc handles the window messages sent to Handle().
    explicit TVideoPanel(MessageQueue &queue, QWidget *parent = nullptr, Window::Proc proc = {});
    ~TVideoPanel() override;

    // What the libraries are given (SetWindow, TVideoCap's owner).
    ZvWindow *Handle() { return window_->handle(); }

    bool HasPicture() const;
    // The last picture, top-down, as presented (not scaled).
    QImage Picture() const;
    // Blanks the panel; a picture presented later shows again.
    void ClearPicture();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Window> window_;
};

}  // namespace zv
