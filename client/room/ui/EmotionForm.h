// The emoticon picker of the chat input: a popup with one tab per emoticon set, each showing its grid
// picture. The cell under the mouse gets an animated preview; a click on an emoticon closes the picker
// and reports it. The caller inserts the picture into the editor, or prints the refusal.
#pragma once

#include <QLabel>
#include <QMovie>
#include <QTabWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/room/EmotionConfig.h"

namespace zv {

class TEmotionForm;

// One tab's grid picture; it tracks the mouse over the cells.
class TEmotionGrid : public QWidget {
public:
    TEmotionGrid(TEmotionForm *form, size_t tab, const QString &picture, QWidget *parent);
    size_t Tab() const { return tab_; }
    bool HasPicture() const { return !picture_.isNull(); }
    QSize sizeHint() const override { return picture_.size(); }

protected:
    void paintEvent(QPaintEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    TEmotionForm *form_;
    size_t tab_;
    QPixmap picture_;
};

class TEmotionForm : public QWidget {
public:
    // rights_key: the member's own rights key (the VIP emoticons need bit 21)
    TEmotionForm(TEmotionConfig config, uint32_t rights_key, QWidget *parent = nullptr);

    // a usable emoticon was clicked: its id and its picture file (the Emotion folder + id + ".gif")
    std::function<void(int64_t id, const std::string &gif_path)> OnPicked;
    // a VIP emoticon was clicked without the right (the room prints VipEmotionRefusal)
    std::function<void(int64_t id)> OnRefused;

    // Shows the picker centred above the button, below it when it would leave the screen.
    static void Popup(TEmotionForm *form, QWidget *button);
    // Top-left of a popup of this size centred above `button` (global rectangle), below it when the top
    // would leave `screen`; kept inside the screen's width.
    static QPoint PopupPosition(const QRect &button, const QSize &size, const QRect &screen);

    // the rights key may arrive after the picker was made
    void SetRightsKey(uint32_t rights_key) { rights_key_ = rights_key; }
    const TEmotionConfig &Config() const { return config_; }
    TEmotionGrid *Grid(size_t tab) const { return tab < grids_.size() ? grids_[tab] : nullptr; }

    QTabWidget *pgcEmotion;
    QLabel *imgPreview;  // the animated preview, over the grids

    // the grid's mouse, in the grid's coordinates
    void HoverCell(TEmotionGrid *grid, QPoint pos);
    void LeaveGrid();
    void ClickCell(TEmotionGrid *grid, QPoint pos);

private:
    std::optional<int64_t> IdAt(const TEmotionGrid *grid, QPoint pos) const;

    TEmotionConfig config_;
    uint32_t rights_key_;
    std::vector<TEmotionGrid *> grids_;
    QMovie *movie_;
    int64_t preview_id_ = -1;   // the cell the preview was made for
    bool has_preview_ = false;  // that emoticon has its animated picture
};

}  // namespace zv
