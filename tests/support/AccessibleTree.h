// What assistive technology sees of a window: its accessibility tree walked from the top.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace zv::test {

// Roles a person acts on; each needs a name a screen reader can say.
inline bool IsInteractive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::Link:
        case QAccessible::PageTab:
        case QAccessible::Graphic: return true;
        default: return false;
    }
}

// A label that shows links: a control in its own right.
inline bool IsLinkLabel(const QObject *object) {
    const auto *label = qobject_cast<const QLabel *>(object);
    return label && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse) &&
           label->text().contains("<a ", Qt::CaseInsensitive);
}

// Where a node sits, for a failure message: the object names from the window down.
inline std::string NodePath(QAccessibleInterface *node) {
    std::string path;
    for (QAccessibleInterface *n = node; n; n = n->parent()) {
        const QObject *o = n->object();
        std::string part = o ? o->objectName().toStdString() : std::string();
        if (part.empty()) part = o ? o->metaObject()->className() : "?";
        path = path.empty() ? part : part + "/" + path;
        if (o && o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow()) break;
    }
    return path;
}

// Calls visit on every node under root (not root itself). The list inside a combo box and the items
// of lists, trees and tables are data, not controls, and are not visited; the field a person types
// into in an editable combo box is, since a screen reader lands on it.
inline void WalkAccessible(QAccessibleInterface *root,
                           const std::function<void(QAccessibleInterface *)> &visit) {
    if (!root) return;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (!child) continue;
        visit(child);
        const QAccessible::Role role = child->role();
        if (role == QAccessible::ComboBox) {
            for (int j = 0; j < child->childCount(); ++j)
                if (QAccessibleInterface *part = child->child(j);
                    part && part->role() == QAccessible::EditableText)
                    visit(part);
            continue;
        }
        if (role == QAccessible::SpinBox || role == QAccessible::List || role == QAccessible::Tree ||
            role == QAccessible::Table)
            continue;
        WalkAccessible(child, visit);
    }
}

// A control the window has hidden itself is not offered; the controls of a page not in front are.
inline bool HiddenControl(QAccessibleInterface *node) {
    const auto *w = qobject_cast<const QWidget *>(node->object());
    return w && w->isHidden();
}

// Every interactive control under the window that a screen reader could not name, as "path (role)".
inline std::vector<std::string> UnnamedControls(QWidget *window) {
    std::vector<std::string> unnamed;
    WalkAccessible(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        if (!IsInteractive(node->role()) && !IsLinkLabel(node->object())) return;
        if (HiddenControl(node)) return;
        if (!node->text(QAccessible::Name).trimmed().isEmpty()) return;
        unnamed.push_back(NodePath(node) + " (role " + std::to_string(int(node->role())) + ")");
    });
    return unnamed;
}

// Labels whose fixed accessible name hides what they show (an amount, a price): a screen reader says
// the name in place of the text, so a name, when given, must carry the shown text. As "path: name / text".
inline std::vector<std::string> HiddenLabelTexts(QWidget *window) {
    std::vector<std::string> hidden;
    WalkAccessible(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
        const auto *label = qobject_cast<const QLabel *>(node->object());
        if (!label || label->isHidden() || IsLinkLabel(label)) return;
        const QString shown = label->text().trimmed();
        if (shown.isEmpty() || Qt::mightBeRichText(shown)) return;
        const QString name = node->text(QAccessible::Name);
        if (name.contains(shown)) return;
        hidden.push_back(NodePath(node) + ": " + name.toStdString() + " / " + shown.toStdString());
    });
    return hidden;
}

}  // namespace zv::test
