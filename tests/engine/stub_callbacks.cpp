/*
 * Defines the callbacks named by the panels as stubs that append their arguments to one log and
 * then run the action registered under their name, if there is one. Tests read the log through
 * recordedCalls() or countCalls(). Log and actions are process-wide, so they carry over from test
 * to test until cleared.
 */
#include "stub_callbacks.h"

#include "Orvo_Daskel_uir.h"

#include <map>

namespace {

// A static inside the function is built at first use, so registration does not depend on the order
// in which globals are initialised.
std::map<std::string, void (*)(int, int, int)> &actions()
{
    static std::map<std::string, void (*)(int, int, int)> a;
    return a;
}

int record(const char *name, int panel, int control, int event)
{
    // Logged before the action runs, so an action that inspects the log already finds its own call
    // there.
    recordedCalls().push_back({name, panel, control, event});
    // find() rather than operator[], which would add a null action for the name.
    auto it = actions().find(name);
    if (it != actions().end())
        it->second(panel, control, event);
    return 0;
}

} // namespace

std::vector<RecordedCall> &recordedCalls()
{
    static std::vector<RecordedCall> calls;
    return calls;
}

int countCalls(const std::string &name, int event)
{
    int n = 0;
    for (const RecordedCall &c : recordedCalls())
        if (c.name == name && c.event == event)
            ++n;
    return n;
}

void setCallbackAction(const std::string &name, void (*action)(int, int, int))
{
    actions()[name] = action;
}

void clearCallbackActions()
{
    actions().clear();
}

#define PANEL_STUB(name)                                                                      \
    int name(int panel, int event, void *, int, int) { return record(#name, panel, 0, event); }
#define CONTROL_STUB(name)                                                                    \
    int name(int panel, int control, int event, void *, int, int)                             \
    {                                                                                         \
        return record(#name, panel, control, event);                                          \
    }

PANEL_STUB(PanelCB)
PANEL_STUB(P_RS232DevCB)
PANEL_STUB(P_TrafficCB)
CONTROL_STUB(TimerCB)
CONTROL_STUB(LED_Comm)
CONTROL_STUB(LED_ComBusy)
CONTROL_STUB(bsDataCont)
CONTROL_STUB(canGrpBk)
CONTROL_STUB(chkRGN)
CONTROL_STUB(cmdRS232DevSetCancel)
CONTROL_STUB(cmdRS232DevSetOK)
CONTROL_STUB(ndDataGenTimeInterval)
CONTROL_STUB(ndPress)
CONTROL_STUB(numRGN)
CONTROL_STUB(picOrvoLogo)
