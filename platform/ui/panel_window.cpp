/*
 * Turns Qt's close and move events into the engine's terms, finding the panel by its handle;
 * placing_ marks the moves that the engine makes itself.
 */
#include "panel_window.h"

#include "engine_state.h"

#include <QCloseEvent>
#include <QMoveEvent>

namespace orvo::engine {

PanelWindow::PanelWindow(int handle) : QWidget(nullptr), handle_(handle)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void PanelWindow::placeAt(int top, int left)
{
    placing_ = true;
    setGeometry(left, top, width(), height());
    placing_ = false;
}

void PanelWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    raisePanelEvent(handle_, EVENT_CLOSE);
}

void PanelWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A move by placeAt or of a hidden window is not the user's.
    if (placing_ || !isVisible())
        return;
    if (PanelModel *p = findPanel(handle_)) {
        p->top = geometry().top();
        p->left = geometry().left();
    }
}

} // namespace orvo::engine
