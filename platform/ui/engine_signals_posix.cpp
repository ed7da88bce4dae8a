#include "engine_signals.h"

#include "orvo_event_loop.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace orvo::engine {

namespace {

int pipeFds[2] = {-1, -1};
// Hang-up (a closed terminal or session) ends the program as TERM does.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kEndingSignals)];
struct sigaction previousPipe;
bool installed = false;

extern "C" void onSignalHandler(int)
{
    int saved = errno;
    char byte = 1;
    // A full pipe already holds more signals than the loop acts upon.
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void installSignalHandlers(void (*onSignal)())
{
    if (installed)
        return;
    if (pipeFds[0] < 0) {
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // Watched for the rest of the program's life.
        eventLoop()->watch(pipeFds[0], EventLoop::Direction::Readable, [onSignal] {
            char buf[64];
            ssize_t n;
            while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                for (ssize_t i = 0; i < n; ++i)
                    onSignal();
        });
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &sa, &previous[i]);
    // A reader that goes away (a trace piped into `head`) makes writes fail
    // where they are made, instead of killing the program unsaved.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
    installed = true;
}

void removeSignalHandlers()
{
    if (!installed)
        return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    installed = false;
}

} // namespace orvo::engine
