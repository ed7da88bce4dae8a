/*
 * Shows the recorded events as lines of a text box and keeps adding new ones while the window is
 * open. Traffic_Window_Open loads the panel once, refills it from the event record, then registers
 * Traffic_Add as the listener for later events. Traffic_Add formats through Traffic_Line and What,
 * and trims the box. Closing only stops the listening and hides the panel, so the handle stays
 * good for the next opening.
 */
#include "traffic_window.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Orvo_Daskel_uir.h"
#include "events.h"
#include "orvo_engine.h"

using nlohmann::json;

int trafficHandle = 0;

namespace {

// What one event says, after its time: "<-" what came in, "->" what went
// out, "!!" a fault, "--" a change to the line or from the control channel.
std::string What(const json &e)
{
    const std::string type = e.value("type", "");
    if (type == "received")
        return "<- " + e.value("bytes", "");
    if (type == "matched")
        return "   matched " + e.value("command", "");
    if (type == "unmatched")
        return "   no command: " + e.value("reason", "");
    // Only the kind "stream" is marked as continuous; any other kind, or none, reads as a plain
    // reply.
    if (type == "sent")
        return (e.value("kind", "") == "stream" ? "-> (continuous) " : "-> ") + e.value("line", "");
    if (type == "fault")
        return "!! fault " + e.value("kind", "") + " (" + std::to_string(e.value("id", 0)) + ") " +
               e.value("what", "");
    if (type == "connect")
        return "-- controller connected";
    if (type == "disconnect")
        return "-- controller left";
    if (type == "interface")
        return e.value("connected", true) ? "-- line restored" : "-- line cut";
    if (type == "control")
        return "-- control: " + e.value("method", "");
    return "-- " + type;
}

void Traffic_Add(const json &event)
{
    InsertTextBoxLine(trafficHandle, P_Traffic_tbTraffic, -1, Traffic_Line(event).c_str());
    int lines = 0;
    // Trims from the top, so the oldest lines go first: at 1001 lines one is deleted.
    if (GetNumTextBoxLines(trafficHandle, P_Traffic_tbTraffic, &lines) == 0 &&
        lines > TRAFFIC_LINES)
        DeleteTextBoxLines(trafficHandle, P_Traffic_tbTraffic, 0, lines - TRAFFIC_LINES);
}

} // namespace

std::string Traffic_Line(const json &event)
{
    char at[32];
    std::snprintf(at, sizeof at, "%10.3f  ", event.value("at", 0.0));
    return at + What(event);
}

void Traffic_Window_Open(void)
{
    // A failed load leaves a negative handle, so the next opening tries again.
    if (trafficHandle <= 0) {
        trafficHandle = LoadPanel(0, "Orvo_Daskel.uir", P_Traffic);
        if (trafficHandle < 0) {
            MessagePopup("Traffic", GetLoadPanelError());
            return;
        }
    }
    ResetTextBox(trafficHandle, P_Traffic_tbTraffic, "");
    const json recent = Events_Since(0, EVENT_RING)["events"];
    // The min keeps the unsigned subtraction from wrapping: 1500 events start at 500, 300 events
    // at 0.
    const size_t first = recent.size() - std::min(recent.size(), size_t{TRAFFIC_LINES});
    for (size_t i = first; i < recent.size(); i++)
        Traffic_Add(recent[i]);
    Events_Listen(Traffic_Add);
    DisplayPanel(trafficHandle);
}

int LED_ComBusy(int, int, int event, void *, int, int)
{
    if (event == EVENT_LEFT_CLICK)
        Traffic_Window_Open();
    return 0;
}

int P_TrafficCB(int panel, int event, void *, int, int)
{
    if (event == EVENT_CLOSE) {
        // Stops the additions before the panel is hidden; the next opening refills the box from
        // the record.
        Events_Listen(nullptr);
        HidePanel(panel);
    }
    return 0;
}
