#include "stderr_lines.h"

#include <mutex>

#include "orvo_clock.h"
#include "stderr_sink.h"

namespace {

// Made at start-up and never destroyed: the serial library may still
// deliver a message from its own destructor, after the program's statics
// are gone.
struct State {
    std::mutex lock; // guards everything below
    bool gone = false; // the reader has gone: nothing is written again
    std::string queue;
    long long droppedSinceReport = 0;
};
State &state = *new State;
std::mutex &lock = state.lock;
bool &gone = state.gone;
std::string &queue = state.queue;
long long &droppedSinceReport = state.droppedSinceReport;

void Flush_Locked()
{
    while (!queue.empty() && !gone) {
        long n = StderrWriteSome(queue.data(), queue.size());
        if (n < 0) { // EPIPE and the like: nobody will read again
            gone = true;
            queue.clear();
        } else if (n == 0) {
            return;
        } else {
            queue.erase(0, static_cast<size_t>(n));
        }
    }
}

std::string Dropped_Notice(long long count)
{
    return "Orvo_Daskel: " + std::to_string(count) +
           " lines for standard error dropped: it was not being read\n";
}

} // namespace

void Stderr_Line(const std::string &line)
{
    std::lock_guard<std::mutex> guard(lock);
    if (gone)
        return;
    Flush_Locked();
    std::string notice = droppedSinceReport > 0 ? Dropped_Notice(droppedSinceReport) : "";
    if (queue.size() + notice.size() + line.size() + 1 > STDERR_LINES_QUEUE) {
        droppedSinceReport++;
        return;
    }
    droppedSinceReport = 0;
    queue += notice;
    queue += line;
    queue += '\n';
    Flush_Locked();
}

void Stderr_Lines_Flush(void)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!queue.empty())
        Flush_Locked();
}

void Stderr_Lines_Finish(double seconds)
{
    std::lock_guard<std::mutex> guard(lock);
    if (droppedSinceReport > 0 && !gone) {
        queue += Dropped_Notice(droppedSinceReport);
        droppedSinceReport = 0;
    }
    Deadline deadline(seconds);
    for (;;) {
        Flush_Locked();
        if (queue.empty() || gone || deadline.expired())
            break;
        StderrWaitWritable(deadline.remainingMs());
    }
    // What is left is dropped: the program ends.
    queue.clear();
}
