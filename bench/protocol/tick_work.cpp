// The tick's own work, everything but the read's wait, in process and
// headless: the program's panels are brought up as at start-up and the tick's
// steps are timed one by one, then the whole TimerCB with the port's read
// time-out at 0. With --widgets the panels have widgets drawn offscreen, as
// in a window; without, the engine keeps its model only, as the program does
// headless.
//
//   tick_work [TICKS] [--widgets]
//
// COM1 is a virtual port in a temporary directory unless ORVO_COM1 says
// otherwise; the built-in settings apply (no Orvo_Daskel.ini beside this
// program).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Orvo_Daskel_uir.h"
#include "display.h"
#include "engine_testing.h"
#include "figures.h"
#include "interpreter.h"
#include "link.h"
#include "orvo_clock.h"
#include "orvo_engine.h"
#include "signal_generator.h"
#include "startup.h"

namespace {

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Receive(const char *text)
{
    std::snprintf(vexaDrv.rs232.recvBuf, sizeof vexaDrv.rs232.recvBuf, "%s", text);
    vexaDrv.rs232.recvLen = static_cast<int>(std::strlen(text));
}

} // namespace

int main(int argc, char *argv[])
{
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 3000;
    const bool widgets = argc > 2 && std::strcmp(argv[2], "--widgets") == 0;
    if (ticks <= 0 || argc > 3 || (argc > 2 && !widgets)) {
        std::fprintf(stderr, "usage: %s [TICKS] [--widgets]\n", argv[0]);
        return 2;
    }

    char dir[] = "/tmp/orvo-tick-work-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string link = std::string(dir) + "/COM1";
    setenv("ORVO_COM1", ("pty:" + link).c_str(), 0);
    setenv("XDG_RUNTIME_DIR", dir, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    if (widgets)
        EngineUseWidgets();
    if (Start_Orvo_Daskel(argc, argv) != 0)
        return 1;
    EngineProcessEvents(0.2);
    if (vexaDrv.rs232.state != 1) {
        std::fprintf(stderr, "COM1 did not open: the writes would cost nothing\n");
        return 1;
    }
    vexaDrv.rs232.timeout = 0.0;

    std::vector<double> generate, apply, interpretIdle, work, interpretReply, timerCb, events;
    double cpu = 0.0;
    const int warmUp = 50;
    for (int i = -warmUp; i < ticks; i++) {
        curr_time = Timer();
        const double t0 = Timer();
        Proc_Generate_Signal();
        const double t1 = Timer();
        Proc_Apply_Control();
        const double t2 = Timer();
        Receive("");
        Orvo_Simulator_RS232_DecodeRecvString(&vexaDrv);
        const double t3 = Timer();
        // A command that is answered: formatting and the port write.
        Receive(":DATA?\n");
        const double t4 = Timer();
        Orvo_Simulator_RS232_DecodeRecvString(&vexaDrv);
        const double t5 = Timer();
        const double c0 = ThreadCpu();
        TimerCB(panelHandle, PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        const double t6 = Timer();
        const double c1 = ThreadCpu();
        // What the event loop does between ticks: mostly repainting.
        EngineProcessEvents(0.0);
        const double t7 = Timer();
        if (i < 0)
            continue;
        generate.push_back(t1 - t0);
        apply.push_back(t2 - t1);
        interpretIdle.push_back(t3 - t2);
        work.push_back(t3 - t0);
        interpretReply.push_back(t5 - t4);
        timerCb.push_back(t6 - t5);
        events.push_back(t7 - t6);
        cpu += c1 - c0;
    }

    PrintCount("tick.count", ticks, "ticks");
    PrintSummary("tick.generate", Summarize(generate), 1e6, "us");
    PrintSummary("tick.show", Summarize(apply), 1e6, "us");
    PrintSummary("tick.interpret_idle", Summarize(interpretIdle), 1e6, "us");
    PrintSummary("tick.interpret_reply", Summarize(interpretReply), 1e6, "us");
    PrintSummary("tick.work", Summarize(work), 1e6, "us (generate+show+interpret)");
    PrintSummary("tick.timercb", Summarize(timerCb), 1e6, "us (whole TimerCB, read time-out 0)");
    PrintFigure("tick.timercb.cpu_mean", cpu / ticks * 1e6, "us CPU");
    PrintSummary("tick.event_loop", Summarize(events), 1e6, "us (one pass of the event loop after a tick)");

    Orvo_rs232Finish(&vexaDrv.rs232);
    unlink(link.c_str());
    rmdir(dir);
    return 0;
}
