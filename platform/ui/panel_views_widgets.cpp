// The panel views on Qt Widgets and Qwt: the module's side of panel_views.h.
#include "control_views.h"
#include "event_loop_qt.h"
#include "panel_views.h"
#include "panel_window.h"
#include "platform_plugins.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QMessageBox>
#include <QPixmap>

namespace orvo::engine {

namespace {

// createPanel stores a PanelWindow in p.window, which makes the downcast valid. discardPanel
// leaves it null, so the methods below that use the result need a panel that still has its window.
PanelWindow *windowOf(const PanelModel &p)
{
    return static_cast<PanelWindow *>(p.window);
}

// Splits 0xRRGGBB into its bytes: 0xFF8000 gives 255, 128, 0. A value of -1 would come out as
// white, so createPanel tests for a negative one first.
QColor rgb(int c)
{
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// A Latin family first, with a Hangul family behind it for the Korean texts.
void chooseFonts(QApplication &app)
{
    const QString latin = QStringLiteral("DejaVu Sans");
    QFont::insertSubstitutions(latin, {QStringLiteral("NanumGothic"),
                                       QStringLiteral("NanumSquareRound")});
    QFont f(latin);
    f.setPointSizeF(9.0);
    f.setStyleHint(QFont::SansSerif);
    app.setFont(f);
}

class WidgetViews final : public PanelViews {
public:
    void createPanel(PanelModel &p) override
    {
        auto *window = new PanelWindow(p.handle);
        window->setWindowTitle(QString::fromStdString(p.title));
        window->setFixedSize(p.width, p.height);
        if (p.background >= 0) {
            QPalette pal = window->palette();
            pal.setColor(QPalette::Window, rgb(p.background));
            window->setPalette(pal);
            window->setAutoFillBackground(true);
        }
        // Stored before the views are made, because createView gets only the two models and has to
        // reach the window through p.
        p.window = window;
        for (auto &c : p.controls)
            createView(p, *c);
        stackViews(p);
        // Reads back where Qt put the window: moveEvent reports nothing while it is hidden, so the
        // model would not learn these coordinates otherwise.
        p.top = window->geometry().top();
        p.left = window->geometry().left();
    }

    void discardPanel(PanelModel &p) override
    {
        PanelWindow *window = windowOf(p);
        window->hide();
        // The window may be the one whose event is being handled right now.
        window->deleteLater();
        // Cleared at once, though the window itself lives on until the event loop deletes it.
        p.window = nullptr;
    }

    void showPanel(PanelModel &p) override
    {
        PanelWindow *window = windowOf(p);
        if (p.positioned)
            window->placeAt(p.top, p.left);
        window->show();
        if (!engine().headless) {
            window->raise();
            window->activateWindow();
        }
    }

    void hidePanel(PanelModel &p) override { windowOf(p)->hide(); }
    void placePanel(PanelModel &p) override { windowOf(p)->placeAt(p.top, p.left); }
    void showTitle(PanelModel &p) override
    {
        windowOf(p)->setWindowTitle(QString::fromStdString(p.title));
    }

    void showValue(ControlModel &c) override { orvo::engine::showValue(c); }
    void showLabel(ControlModel &c) override { orvo::engine::showLabel(c); }
    void showChartColors(ControlModel &c) override { orvo::engine::showChartColors(c); }
    void showChartPoints(ControlModel &c) override { orvo::engine::showChartPoints(c); }

    void messageBox(const char *title, const char *message) override
    {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(title),
                        QString::fromUtf8(message), QMessageBox::Ok);
        // Runs an event loop of its own, so timers and panel callbacks can fire before this
        // returns.
        box.exec();
    }

    void closeWindow(PanelModel &p) override
    {
        QCloseEvent event;
        // sendEvent handles the event before it returns and does not take ownership, so one on the
        // stack will do. PanelWindow ignores the event, so the window stays open unless the
        // callback acts.
        QApplication::sendEvent(p.window, &event);
    }

    bool render(PanelModel &p, const char *pngPath) override
    {
        QWidget *window = p.window;
        QPixmap pixmap(window->size());
        // A new pixmap's contents are undefined; the fill covers whatever the window leaves
        // unpainted.
        pixmap.fill(window->palette().color(QPalette::Window));
        window->render(&pixmap);
        return pixmap.save(QString::fromLocal8Bit(pngPath), "PNG");
    }
};

} // namespace

} // namespace orvo::engine

extern "C" orvo::engine::PanelViews *OrvoStartPanelViews(int *argc, char **argv,
                                                         orvo::engine::EventLoop **loop)
{
    // QApplication keeps references to argc and argv for its whole life.
    auto *app = new QApplication(*argc, argv);
    // Hiding the last panel must not end the event loop.
    app->setQuitOnLastWindowClosed(false);
    // Set before the first widget is made, so that widgets start out with this font.
    orvo::engine::chooseFonts(*app);
    *loop = orvo::engine::makeQtLoop();
    static orvo::engine::WidgetViews views;
    return &views;
}

extern "C" bool OrvoPlatformPluginExists(const char *platform)
{
    return orvo::engine::PlatformPluginExists(platform);
}
