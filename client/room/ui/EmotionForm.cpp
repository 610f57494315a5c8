/*
 * Implements the emoticon picker popup. Each tab holds a grid widget that paints its set's picture
 * and passes mouse moves, left releases and leaves to the form. The form maps a grid point to an
 * emoticon id through the config and plays that id's GIF in a label floating beside the mouse. On
 * a click it hides the preview, closes itself, and calls OnRefused or OnPicked depending on the
 * rights key. preview_id_ and has_preview_ keep the movie from being reloaded while the mouse
 * stays inside one cell. Popup places the form around a button within the screen.
 */
#include "client/room/ui/EmotionForm.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace zv {

namespace {
constexpr int kPreviewSide = 64;    // when the GIF does not say its size
constexpr int kPreviewOffset = 16;  // from the mouse, so the preview never hides the cell pointed at
}  // namespace

TEmotionGrid::TEmotionGrid(TEmotionForm *form, size_t tab, const QString &picture, QWidget *parent)
    : QWidget(parent), form_(form), tab_(tab) {
    picture_.load(picture);
    setMouseTracking(true);
    // A picture that failed to load gives a zero-sized grid, so its rectangle contains no point
    // and IdAt finds nothing on that tab.
    setFixedSize(picture_.isNull() ? QSize(0, 0) : picture_.size());
}

void TEmotionGrid::paintEvent(QPaintEvent *) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

// Qt reports a floating-point position; it is rounded to the integer grid coordinates the config's
// IdAt works in.
void TEmotionGrid::mouseMoveEvent(QMouseEvent *e) { form_->HoverCell(this, e->position().toPoint()); }

// Taken here, so the popup does not see a press it would take for one outside it.
void TEmotionGrid::mousePressEvent(QMouseEvent *e) { e->accept(); }

// Only a left release picks; the press was accepted above, so the release reaches this widget and
// not the popup.
void TEmotionGrid::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton) form_->ClickCell(this, e->position().toPoint());
}

void TEmotionGrid::leaveEvent(QEvent *) { form_->LeaveGrid(); }

TEmotionForm::TEmotionForm(TEmotionConfig config, uint32_t rights_key, QWidget *parent)
    : QWidget(parent, Qt::Popup), config_(std::move(config)), rights_key_(rights_key) {
    setObjectName("EmotionForm");
    setWindowTitle("表情窗体");
    pgcEmotion = new QTabWidget(this);
    pgcEmotion->setObjectName("pgcEmotion");
    const auto &tabs = config_.Tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
        auto *grid = new TEmotionGrid(this, i, QString::fromStdString(tabs[i].Picture), pgcEmotion);
        grids_.push_back(grid);
        pgcEmotion->addTab(grid, QString::fromStdString(tabs[i].Name));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // as large as the largest grid picture
    layout->addWidget(pgcEmotion);
    // The size is settled now because Popup reads form->size() to place the picker before it is
    // ever shown.
    adjustSize();

    movie_ = new QMovie(this);
    imgPreview = new QLabel(this);
    imgPreview->setObjectName("imgPreview");
    imgPreview->setFrameStyle(QFrame::Box | QFrame::Plain);
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->setAutoFillBackground(true);
    // The preview lies over the cells; without this it would take the mouse moves and the grid
    // would receive a leave event.
    imgPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgPreview->setMovie(movie_);
    imgPreview->hide();
}

// Only points on the grid picture count: a set without its picture offers nothing to pick.
std::optional<int64_t> TEmotionForm::IdAt(const TEmotionGrid *grid, QPoint pos) const {
    // A drag that starts on the grid keeps sending moves past its edge, so the point is checked
    // against the grid's own rectangle.
    if (!grid->rect().contains(pos)) return std::nullopt;
    return config_.IdAt(grid->Tab(), pos.x(), pos.y());
}

void TEmotionForm::HoverCell(TEmotionGrid *grid, QPoint pos) {
    const auto id = IdAt(grid, pos);
    if (!id) return LeaveGrid();
    // Within the same cell only the position below is updated, so the movie keeps playing instead
    // of restarting on every move.
    if (*id != preview_id_) {
        preview_id_ = *id;
        movie_->stop();
        const QString gif = QString::fromStdString(config_.GifPath(*id));
        // A missing GIF still records preview_id_, so the file is not looked up again for each
        // move within that cell.
        has_preview_ = QFile::exists(gif);
        if (has_preview_) {
            movie_->setFileName(gif);
            movie_->start();
            const QSize frame = movie_->frameRect().size();
            // An unknown frame size falls back to a 64-pixel square; otherwise 4 pixels are added
            // for the label's box frame, so a 60×60 frame gives a 64×64 label.
            imgPreview->resize(frame.isEmpty() ? QSize(kPreviewSide, kPreviewSide) : frame + QSize(4, 4));
        }
    }
    if (!has_preview_) {
        imgPreview->hide();
        return;
    }
    // Beside the mouse, but never over the cells near the grid's sides: right of columns 0..3, at the
    // left edge for columns 11..14.
    const int column = pos.x() / kEmotionCellSize;
    int x = pos.x() + kPreviewOffset;
    if (column <= 3) x = 4 * kEmotionCellSize;
    if (column >= kEmotionColumns - 4) x = 0;
    // The upper bound keeps the preview's bottom inside the grid; max(0, …) keeps the range valid
    // when the preview is taller than the grid.
    const int y = std::clamp(pos.y() + kPreviewOffset, 0, std::max(0, grid->height() - imgPreview->height()));
    // The label is a child of the form, not of the grid, so the point is mapped into the form's
    // coordinates.
    imgPreview->move(grid->mapTo(this, QPoint(x, y)));
    imgPreview->raise();
    imgPreview->show();
}

void TEmotionForm::LeaveGrid() {
    // -1 matches no emoticon, so the next hover reloads the preview even for the same cell.
    preview_id_ = -1;
    movie_->stop();
    imgPreview->hide();
}

void TEmotionForm::ClickCell(TEmotionGrid *grid, QPoint pos) {
    const auto id = IdAt(grid, pos);
    if (!id) return;
    LeaveGrid();
    // The picker is closed before the callbacks run, so anything they show comes up with the
    // picker already gone.
    close();
    if (!MayUseEmotion(*id, rights_key_)) {
        if (OnRefused) OnRefused(*id);
    } else if (OnPicked) {
        OnPicked(*id, config_.GifPath(*id));
    }
}

QPoint TEmotionForm::PopupPosition(const QRect &button, const QSize &size, const QRect &screen) {
    // Centred above: a button at left 100 with width 40 and a 200-wide popup gives x = 100 + (40 −
    // 200) / 2 = 20.
    int x = button.left() + (button.width() - size.width()) / 2;
    int y = button.top() - size.height();
    // QRect::bottom() is the last row inside the button, so +1 is the first row below it.
    if (y < screen.top()) y = button.bottom() + 1;
    // Clamping happens only when the popup fits; on a screen spanning 0..1919, a 200-wide popup
    // ends up with x between 0 and 1720.
    if (size.width() <= screen.width()) x = std::clamp(x, screen.left(), screen.right() + 1 - size.width());
    return {x, y};
}

void TEmotionForm::Popup(TEmotionForm *form, QWidget *button) {
    if (!form || !button) return;
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QScreen *screen = button->screen();
    const QRect area =
        screen ? screen->availableGeometry() : QRect(global.topLeft(), QSize(1 << 16, 1 << 16));
    form->move(PopupPosition(global, form->size(), area));
    form->show();
}

}  // namespace zv
