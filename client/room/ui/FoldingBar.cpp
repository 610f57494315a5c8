#include "client/room/ui/FoldingBar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>

namespace zv {

TFoldingBar::TFoldingBar(QWidget *parent) : QWidget(parent) {
    // it takes what the row leaves over and shows as many buttons as that holds
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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
    row_->addStretch(1);
    // built when opened: a folded button's text or menu may have changed meanwhile
    connect(menu_, &QMenu::aboutToShow, this, [this] { FillMenu(); });
}

void TFoldingBar::AddButton(QPushButton *button) {
    button->setParent(this);
    buttons_.push_back(button);
    row_->insertWidget(buttons_.size() - 1, button);
    updateGeometry();
    Fold(width());
}

int TFoldingBar::ContentWidth() const {
    int w = 0;
    for (QPushButton *b : buttons_) w += (w > 0 ? row_->spacing() : 0) + b->sizeHint().width();
    return w;
}

QSize TFoldingBar::sizeHint() const {
    int h = btnMore->sizeHint().height();
    for (QPushButton *b : buttons_) h = std::max(h, b->sizeHint().height());
    return {btnMore->sizeHint().width(), h};
}

QSize TFoldingBar::minimumSizeHint() const { return sizeHint(); }

void TFoldingBar::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    Fold(e->size().width());
}

bool TFoldingBar::event(QEvent *e) {
    const bool handled = QWidget::event(e);
    // a skin or a new text changes what the buttons need without changing the bar's width
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::StyleChange) Fold(width());
    return handled;
}

void TFoldingBar::Fold(int width) {
    folded_.clear();
    const bool all_fit = ContentWidth() <= width;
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
