// Runs the engine on whatever display the environment gives it and checks
// the outcome the caller expects:
//   display_check window    a real window is shown on $DISPLAY
//   display_check headless  no display answers: headless, said in one line
#include "Orvo_Daskel_uir.h"
#include "engine_testing.h"
#include "orvo_engine.h"
#include "stub_callbacks.h"
#include "test_environment.h"

#include <QWidget>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

int mainPanel = 0;

int fail(const char *what)
{
    std::printf("FAIL: %s\n", what);
    return 1;
}

// The panel runs a few ticks of its timer and ends through its close event,
// as the program does.
int runPanel(bool window)
{
    int dialog = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev);
    int panel = LoadPanel(0, "Orvo_Daskel.uir", PANEL);
    if (dialog <= 0 || panel <= 0)
        return fail("LoadPanel");
    mainPanel = panel;
    SetCtrlAttribute(panel, PANEL_TIMER, ATTR_INTERVAL, 0.05);
    if (DisplayPanel(panel) != 0)
        return fail("DisplayPanel");
    EngineProcessEvents(0.3);
    if (window && !EnginePanelWidget(panel)->isVisible())
        return fail("window not visible");
    if (window && EngineIsHeadless())
        return fail("headless although a display answers");
    if (!window && !EngineIsHeadless())
        return fail("not headless without a display");
    setCallbackAction("TimerCB", [](int, int, int event) {
        static int ticks = 0;
        if (event == EVENT_TIMER_TICK && ++ticks == 3)
            EngineClosePanelWindow(mainPanel);
    });
    setCallbackAction("PanelCB", [](int, int, int event) {
        if (event == EVENT_CLOSE)
            QuitUserInterface(0);
    });
    int code = RunUserInterface();
    DiscardPanel(panel);
    DiscardPanel(dialog);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    // The display is the caller's choice: that is what this checks.
    OwnTestEnvironment environment(false);
    if (argc != 2)
        return fail("usage: display_check window|headless");
    const bool window = std::strcmp(argv[1], "window") == 0;
    std::string stderrText;
    if (!window) {
        // Capture what the engine says on standard error while it starts.
        TempDir dir;
        std::string path = dir.file("stderr.txt");
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        int saved = dup(2);
        dup2(fd, 2);
        int ok = InitEngine(argc, argv);
        fflush(stderr);
        dup2(saved, 2);
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        stderrText = s.str();
        close(fd);
        if (!ok)
            return fail("InitEngine");
        std::fputs(stderrText.c_str(), stderr);
        size_t lines = 0;
        for (char c : stderrText)
            lines += c == '\n';
        if (lines != 1 || stderrText.find("headless") == std::string::npos)
            return fail("expected one line on standard error saying it runs headless");
    } else if (!InitEngine(argc, argv)) {
        return fail("InitEngine");
    }
    int code = runPanel(window);
    if (code == 0)
        std::printf("display check passed (%s)\n", argv[1]);
    return code;
}
