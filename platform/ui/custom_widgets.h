// Control looks that neither Qt nor Qwt has: lamps, the slide switch, the
// pictures we draw ourselves, the canvas and decoration frames. They report
// user input through plain function objects, set by the control views.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

namespace orvo::engine {

class LedWidget : public QWidget {
public:
    LedWidget(bool round, QWidget *parent);
    void setLit(bool lit);
    void setColor(const QColor &color);
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool round_;
    bool lit_ = false;
    QColor color_;
};

class ToggleSwitch : public QWidget {
public:
    explicit ToggleSwitch(QWidget *parent);
    void setOn(bool on);
    void setTexts(const QString &onText, const QString &offText);
    std::function<void()> onToggle;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool on_ = false;
    QString onText_ = QStringLiteral("On");
    QString offText_ = QStringLiteral("Off");
};

class PictureWidget : public QWidget {
public:
    PictureWidget(const QString &image, QWidget *parent);
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString image_;
};

// The operable area behind a group of charts.
class CanvasWidget : public QWidget {
public:
    explicit CanvasWidget(QWidget *parent);
    std::function<void()> onDoubleClick;
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QColor color_;
};

class DecorationWidget : public QWidget {
public:
    explicit DecorationWidget(QWidget *parent);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor color_;
};

} // namespace orvo::engine
