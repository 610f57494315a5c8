// The castle strip above the public chat: the castle page's text (king, queen, amount), drawn
// natively, scrolling from right to left only when it is longer than the strip. In a window that
// holds web views every repaint of any of its widgets is composed again as a whole (in software
// where there is no GPU), so a strip that moved for nothing made a room at rest cost a steady share of
// a core: a text that fits stands still, and nothing moves while the strip is hidden.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <string>

namespace zv {

class TCastleMarquee : public QWidget {
public:
    explicit TCastleMarquee(QWidget *parent);

    // The castle page (the program's own template with the castle filled in): its text, and the
    // colours of its body's style when it names them.
    void SetPage(const std::string &html);
    QString Text() const { return text_; }

    // The page's text and colours, read without a web engine.
    struct Look {
        QString text;
        QColor from{0xff, 0x6f, 0x61}, to{0xff, 0x8f, 0xb1}, ink{Qt::white};
    };
    static Look ReadPage(const std::string &html);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void Step();
    void Restart();

    QString text_;
    Look look_;
    int text_width_ = 0;
    int offset_ = 0;  // the text's left edge from the strip's left
    QTimer timer_;
};

}  // namespace zv
