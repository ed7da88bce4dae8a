/*
 * Draws lamps, a slide switch, two pictures and two kinds of rounded frame with QPainter, and
 * passes user input on through function objects. Setters store a value and call update(), which
 * only schedules a repaint, so several changes in a row can share one paint. Each paintEvent works
 * from the stored fields and the current rect(), so resizing needs no extra bookkeeping. Input
 * handlers leave the shown state alone: a press on the switch calls onToggle, and the knob moves
 * once setOn() is called.
 */
#include "custom_widgets.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace orvo::engine {

namespace {

QColor darkened(const QColor &c)
{
    // Greys have no hue and Qt reports -1 for them, so 0 stands in; their saturation is 0, so this
    // adds no red tint. The lamp's initial green has saturation 1.0 and value 0.88, which become
    // 0.6 and about 0.25.
    return QColor::fromHsvF(c.hsvHueF() < 0 ? 0 : c.hsvHueF(), c.hsvSaturationF() * 0.6,
                            c.valueF() * 0.28);
}

// One period and a half of a sine wave across `r`.
QPainterPath wave(const QRectF &r, double periods)
{
    QPainterPath path;
    const int steps = 96;
    for (int i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        // Sine is subtracted because y grows downwards. With one period, step 24 of 96 gives t =
        // 0.25 and sine 1, which is the top edge of `r`.
        QPointF p(r.left() + t * r.width(),
                  r.center().y() - std::sin(t * periods * 2.0 * M_PI) * r.height() / 2.0);
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

void drawLogo(QPainter &p, const QRectF &r)
{
    QLinearGradient bg(r.topLeft(), r.bottomLeft());
    bg.setColorAt(0, QColor(0x1F, 0x3A, 0x5F));
    bg.setColorAt(1, QColor(0x0C, 0x1A, 0x2E));
    p.setPen(QPen(QColor(0x6F, 0x8F, 0xB8), 1.5));
    p.setBrush(bg);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);

    // Sizes follow the height, not the width: at height 100 the ring is 64 across and starts 18
    // from the left, and the text starts at 97.
    QRectF mark(r.left() + r.height() * 0.18, r.top() + r.height() * 0.18, r.height() * 0.64,
                r.height() * 0.64);
    p.setPen(QPen(QColor(0x00, 0xD8, 0xFF), 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark);
    p.setPen(QPen(QColor(0xFF, 0xCC, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wave(mark.adjusted(mark.width() * 0.12, mark.height() * 0.3,
                                  -mark.width() * 0.12, -mark.height() * 0.3),
                    1.0));

    QRectF words(mark.right() + r.height() * 0.15, r.top(), r.right() - mark.right(), r.height());
    QFont big = p.font();
    big.setBold(true);
    big.setPixelSize(static_cast<int>(r.height() * 0.36));
    big.setLetterSpacing(QFont::PercentageSpacing, 112);
    p.setFont(big);
    p.setPen(Qt::white);
    // The bottom edge of this text box lies at 68% of the height and the small line starts at 70%,
    // so the two stay apart.
    p.drawText(words.adjusted(0, 0, 0, -r.height() * 0.32), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("ORVO"));
    // This copy inherits the big font's bold and spacing, so both must be set again.
    QFont small = p.font();
    small.setBold(false);
    small.setPixelSize(static_cast<int>(r.height() * 0.13));
    small.setLetterSpacing(QFont::PercentageSpacing, 115);
    p.setFont(small);
    p.setPen(QColor(0xB8, 0xD4, 0xF0));
    p.drawText(words.adjusted(0, r.height() * 0.7, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("DASKEL  SIMULATOR"));
}

void drawEmblem(QPainter &p, const QRectF &r)
{
    // The 2 pixels taken off leave room for the outline, which is drawn centred on the circle's
    // edge.
    double side = std::min(r.width(), r.height()) - 2;
    QRectF c(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    QRadialGradient g(c.center(), side / 2, c.center() - QPointF(side * 0.15, side * 0.15));
    g.setColorAt(0, QColor(0x4A, 0x5A, 0x70));
    g.setColorAt(1, QColor(0x1A, 0x22, 0x30));
    p.setPen(QPen(QColor(0xA0, 0xB0, 0xC8), 1.5));
    p.setBrush(g);
    p.drawEllipse(c);
    p.setPen(QPen(QColor(0xA0, 0xB0, 0xC8), 1));
    for (int i = 0; i < 12; ++i) {
        // Twelve ticks, 30 degrees apart. They run from 0.40 to 0.46 of the side, just inside the
        // rim at 0.50.
        double a = i * M_PI / 6;
        QPointF d(std::cos(a), std::sin(a));
        p.drawLine(c.center() + d * side * 0.40, c.center() + d * side * 0.46);
    }
    p.setPen(QPen(QColor(0x00, 0xE0, 0x90), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wave(c.adjusted(side * 0.22, side * 0.36, -side * 0.22, -side * 0.36), 1.5));
}

} // namespace

LedWidget::LedWidget(bool round, QWidget *parent)
    : QWidget(parent), round_(round), color_(0x00, 0xE0, 0x40)
{
}

void LedWidget::setLit(bool lit)
{
    lit_ = lit;
    update();
}

void LedWidget::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void LedWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = lit_ ? color_ : darkened(color_);
    // Half of the 1.5 pixel outline falls outside the shape, so without this inset the widget's
    // edge would clip it.
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (round_) {
        // A round lamp stays a circle in an oblong widget: 60 x 20 leaves 57 x 17 after the inset,
        // so the circle is 17 across and centred.
        double side = std::min(r.width(), r.height());
        r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    }
    QRadialGradient g(r.center() - QPointF(r.width() * 0.2, r.height() * 0.2),
                      std::max(r.width(), r.height()) * 0.8);
    g.setColorAt(0, lit_ ? face.lighter(170) : face.lighter(140));
    g.setColorAt(1, face);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    p.setBrush(g);
    if (round_)
        p.drawEllipse(r);
    else
        p.drawRoundedRect(r, 3, 3);
}

void LedWidget::mousePressEvent(QMouseEvent *event)
{
    // Calling an empty std::function throws, hence the test. The base handler isn't called, so
    // presses of other buttons also end here and don't pass to the parent.
    if (event->button() == Qt::LeftButton && onClick)
        onClick();
}

ToggleSwitch::ToggleSwitch(QWidget *parent) : QWidget(parent)
{
    // Accepts focus by Tab as well as by click; without it the Space key would not reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::setOn(bool on)
{
    on_ = on;
    update();
}

void ToggleSwitch::setTexts(const QString &onText, const QString &offText)
{
    onText_ = onText;
    offText_ = offText;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    double radius = r.height() / 2;
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(on_ ? QColor(0x2E, 0xA0, 0x4A) : QColor(0x70, 0x74, 0x7A));
    p.drawRoundedRect(r, radius, radius);

    // The knob is as wide as the switch is high. In a 60 x 24 widget, `r` spans x 1 to 59 and is
    // 22 high, so the knob starts at 37 when on and at 1 when off; the text gets the other 36
    // pixels.
    QRectF knob(on_ ? r.right() - r.height() : r.left(), r.top(), r.height(), r.height());
    QLinearGradient g(knob.topLeft(), knob.bottomLeft());
    g.setColorAt(0, QColor(0xFA, 0xFA, 0xFA));
    g.setColorAt(1, QColor(0xC8, 0xC8, 0xC8));
    p.setBrush(g);
    p.drawEllipse(knob.adjusted(1, 1, -1, -1));

    QRectF textArea = on_ ? QRectF(r.left(), r.top(), r.width() - r.height(), r.height())
                          : QRectF(r.left() + r.height(), r.top(), r.width() - r.height(),
                                   r.height());
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(textArea, Qt::AlignCenter, on_ ? onText_ : offText_);
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    }
}

void ToggleSwitch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    if (onToggle)
        onToggle();
}

void ToggleSwitch::keyPressEvent(QKeyEvent *event)
{
    // Space without a handler goes to the base class like other keys, which lets the parent see
    // it.
    if (event->key() == Qt::Key_Space && onToggle)
        onToggle();
    else
        QWidget::keyPressEvent(event);
}

PictureWidget::PictureWidget(const QString &image, QWidget *parent)
    : QWidget(parent), image_(image)
{
}

void PictureWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Names other than "logo", the empty one included, get the emblem.
    if (image_ == QLatin1String("logo"))
        drawLogo(p, rect());
    else
        drawEmblem(p, rect());
}

void PictureWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick();
}

CanvasWidget::CanvasWidget(QWidget *parent) : QWidget(parent), color_(0x23, 0x28, 0x30) {}

void CanvasWidget::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void CanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_.lighter(160), 1));
    p.setBrush(color_);
    // The half pixel inset puts the 1 pixel outline on pixel centres, which keeps its straight
    // edges sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void CanvasWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onDoubleClick)
        onDoubleClick();
}

DecorationWidget::DecorationWidget(QWidget *parent) : QWidget(parent), color_(0xE4, 0xE7, 0xEB)
{
    // Mouse events pass through to whatever lies beneath, so a frame doesn't block the controls it
    // overlaps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DecorationWidget::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void DecorationWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The extra pixel at the right and bottom is room for the highlight, which is shifted by one.
    QRectF r = QRectF(rect()).adjusted(1, 1, -2, -2);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 200), 1));
    p.setBrush(Qt::NoBrush);
    // The highlight must come first: the filled frame then covers it except along the right and
    // bottom, which gives an etched edge.
    p.drawRoundedRect(r.translated(1, 1), 6, 6);
    p.setPen(QPen(QColor(0x8A, 0x92, 0x9C), 1));
    p.setBrush(color_);
    p.drawRoundedRect(r, 6, 6);
}

} // namespace orvo::engine
