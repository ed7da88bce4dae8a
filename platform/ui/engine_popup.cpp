#include "engine_state.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

using namespace orvo::engine;

int MessagePopup(const char *title, const char *message)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    const char *t = title ? title : "";
    const char *m = message ? message : "";
    // Nobody could dismiss a box headless: report it and go on.
    if (engine().headless) {
        std::fprintf(stderr, "%s: %s\n", t, m);
        return 0;
    }
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(t), QString::fromUtf8(m),
                    QMessageBox::Ok);
    // Nothing else runs while the box waits: ticks are dropped, user events
    // wait until it is dismissed.
    ++engine().popupDepth;
    box.exec();
    --engine().popupDepth;
    drainPending();
    return 0;
}
