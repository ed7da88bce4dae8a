// The driver's one-line messages to the user (where a port can be reached,
// why it could not be opened). They go to the handler the caller installed
// and nowhere else: a library prints nothing on its own.
#include "orvo_comport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

struct Handler {
    ComMessageFn fn;
    void *context;
};

std::atomic<Handler *> current{nullptr};
Handler slots[2];
int nextSlot = 0;

} // namespace

void SetComMessageHandler(ComMessageFn fn, void *context)
{
    if (!fn) {
        current.store(nullptr);
        return;
    }
    // Two slots: the one being replaced may still be read by a message in
    // flight on another thread (the virtual-port watcher).
    Handler *h = &slots[nextSlot];
    nextSlot ^= 1;
    *h = Handler{fn, context};
    current.store(h);
}

void ComMessage(const char *format, ...)
{
    Handler *h = current.load();
    if (!h)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    h->fn(line, h->context);
}
