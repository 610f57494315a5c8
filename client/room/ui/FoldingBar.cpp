#include "client/room/ui/FoldingBar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>

namespace zv {

TFoldingBar::TFoldingBar(QWidget *parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    menu_ = new QMenu(this);
    menu_->setObjectName("pmMore");
    btnMore = new QToolButton(this);
    btnMore->setObjectName("btnMore");
    btnMore->setText("更多");
    btnMore->setAccessibleName("更多");
    btnMore->setToolTip("更多按钮");
    btnMore->setFocusPolicy(Qt::StrongFocus);
    btnMore->setPopupMode(QToolButton::InstantPopup);
    btnMore->setMenu(menu_);
    btnMore->hide();
    row_->addWidget(btnMore);
    // built when opened: a folded button's text or menu may have changed meanwhile
    connect(menu_, &QMenu::aboutToShow, this, [this] { FillMenu(); });
}

void TFoldingBar::AddButton(QPushButton *button) {
    button->setParent(this);
    buttons_.push_back(button);
    row_->insertWidget(row_->count() - 1, button);
    updateGeometry();
    Fold(width());
}

QSize TFoldingBar::sizeHint() const {
    int w = 0, h = btnMore->sizeHint().height();
    for (QPushButton *b : buttons_) {
        if (w > 0) w += row_->spacing();
        w += b->sizeHint().width();
        h = std::max(h, b->sizeHint().height());
    }
    return {w, h};
}

QSize TFoldingBar::minimumSizeHint() const { return {btnMore->sizeHint().width(), sizeHint().height()}; }

void TFoldingBar::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    Fold(e->size().width());
}

void TFoldingBar::Fold(int width) {
    folded_.clear();
    const bool all_fit = sizeHint().width() <= width;
    // without room for all, the menu button takes its place at the end
    int left = all_fit ? width : width - btnMore->sizeHint().width() - row_->spacing();
    for (QPushButton *b : buttons_) {
        const int need = b->sizeHint().width() + row_->spacing();
        const bool fits = folded_.isEmpty() && need - row_->spacing() <= left;
        if (fits)
            left -= need;
        else
            folded_.push_back(b);
        b->setVisible(fits);
    }
    btnMore->setVisible(!folded_.isEmpty());
}

void TFoldingBar::FillMenu() {
    menu_->clear();
    for (QPushButton *b : folded_) {
        if (!b->isEnabled()) continue;
        if (QMenu *own = b->menu()) {
            own->setTitle(b->text());
            menu_->addMenu(own);
        } else {
            menu_->addAction(b->text(), b, &QPushButton::click);
        }
    }
}

}  // namespace zv
