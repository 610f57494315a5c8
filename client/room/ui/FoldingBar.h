// A row of buttons that gives what does not fit to a "更多" menu, so a window with many buttons still
// fits a narrow screen. The buttons stay the window's own: their signals, menus and texts are unchanged.
#pragma once

#include <QList>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QMenu;

namespace zv {

class TFoldingBar : public QWidget {
public:
    explicit TFoldingBar(QWidget *parent);
    // appended at the end of the row (the first folded when space runs out)
    void AddButton(QPushButton *button);
    // the buttons the "更多" menu offers now, in row order
    QList<QPushButton *> Folded() const { return folded_; }
    QToolButton *btnMore;

    // the "更多" button alone: the bar grows into what the rest of its row leaves
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool event(QEvent *e) override;

private:
    void Fold(int width);
    void FillMenu();
    int ContentWidth() const;  // all buttons side by side

    QHBoxLayout *row_;
    QMenu *menu_;
    QList<QPushButton *> buttons_, folded_;
};

}  // namespace zv
