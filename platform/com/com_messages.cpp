// The driver's one-line messages to the user (where a port can be reached,
// why it could not be opened). They go to the handler the caller installed
// and nowhere else: a library prints nothing on its own.
#include "orvo_comport.h"

#include "handler_slot.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

HandlerSlot<ComMessageFn> messages;

} // namespace

void SetComMessageHandler(ComMessageFn fn, void *context)
{
    messages.set(fn, context);
}

void ComMessage(const char *format, ...)
{
    const auto *h = messages.get();
    if (!h)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    h->fn(line, h->context);
}
