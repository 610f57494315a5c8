// What a user does to a window, as the window's own events: clicks, typing, menus and the question
// boxes. Tests drive state through these, so the signal and slot path of a real click is the one run.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace zv::test {

inline void Click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
// A check box is clicked on its box: a wide one's middle may be past its text.
inline void ClickBox(QWidget *box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// The tab showing the page, clicked.
inline bool ShowTab(QTabWidget *tabs, QWidget *page) {
    const int i = tabs->indexOf(page);
    if (i < 0) return false;
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
    return tabs->currentIndex() == i;
}

// The row's middle, scrolled into sight first as a user scrolls to it.
inline bool ClickRow(QAbstractItemView *view, const QModelIndex &index) {
    if (!index.isValid()) return false;
    view->scrollTo(index);
    const QRect r = view->visualRect(index);
    if (r.isEmpty()) return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    return true;
}

// A right click on the row: the press, then the context menu request the window system sends with it.
inline bool RightClickRow(QAbstractItemView *view, const QModelIndex &index) {
    if (!index.isValid()) return false;
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &menu);
    return true;
}

// Text as an input method commits it (the way Chinese is typed), into the focused editor.
inline void Type(QWidget *editor, const QString &text) {
    editor->setFocus(Qt::MouseFocusReason);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(editor, &commit);
}

// Select all, then type over it.
inline void Retype(QLineEdit *editor, const QString &text) {
    editor->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    Type(editor, text);
}

// Clicks the item of a menu that is open on the screen; false when it is not there to click.
inline bool ChooseFromOpenMenu(QMenu *menu, QAction *action) {
    if (!menu->isVisible() || !action->isVisible() || !action->isEnabled()) return false;
    const QRect r = menu->actionGeometry(action);
    if (r.isEmpty()) return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
    return true;
}

// Presses a button that opens a menu and picks the item `pick` finds once the menu shows (the
// button's menu runs its own loop until then). False when the item was not offered.
inline bool ChooseFromButtonMenu(QAbstractButton *button, QMenu *shown,
                                 std::function<QAction *(QMenu *)> pick) {
    auto chosen = std::make_shared<bool>(false);
    QPointer<QMenu> menu(shown);
    auto tries = std::make_shared<int>(500);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        if (!menu) return;
        if (!menu->isVisible()) {
            if (--*tries > 0) QTimer::singleShot(10, *poll);
            return;
        }
        QAction *action = pick(menu);
        *chosen = action && ChooseFromOpenMenu(menu, action);
        if (!*chosen) menu->close();
    };
    QTimer::singleShot(0, *poll);
    QTest::mouseClick(button, Qt::LeftButton);
    *tries = 0;
    *poll = nullptr;  // the cycle through the captured pointer ends here
    return *chosen;
}
inline bool ChooseFromButtonMenu(QPushButton *button, QAction *action) {
    return ChooseFromButtonMenu(button, button->menu(), [action](QMenu *) { return action; });
}
inline QAction *ActionCaptioned(QMenu *menu, const QString &caption) {
    for (QAction *a : menu->actions())
        if (a->text() == caption) return a;
    return nullptr;
}

// Answers the next modal question box by pressing its button with this caption.
inline void AnswerNextQuestion(const QString &button_caption, int tries = 500) {
    QTimer::singleShot(10, [=] {
        QWidget *box = QApplication::activeModalWidget();
        QPushButton *button = nullptr;
        if (box)
            for (QPushButton *b : box->findChildren<QPushButton *>())
                if (b->isVisible() && b->text() == button_caption) button = b;
        if (!button) {
            if (tries > 0) AnswerNextQuestion(button_caption, tries - 1);
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    });
}

}  // namespace zv::test
