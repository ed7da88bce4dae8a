#include "timing_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Orvo_Daskel_uir.h"
#include "orvo_engine.h"
#include "orvo_latency_timer.h"
#include "orvo_manips.h"
#include "startup.h"

namespace {

constexpr int TIMING_ITEM_COUNT = 4;

// Absent keys keep these, so only what the file holds reaches the
// environment.
struct TimingSection {
    char replies[ORVO_INI_PATH_SIZE];
    int wireTiming;
    char latencyTimer[ORVO_INI_PATH_SIZE]; // as written: parsed as the option is
    int strictLine;
};

bool Setting_Is(const char *name, const char *value)
{
    const char *set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

} // namespace

int Orvo_Replies_Mode(void)
{
    static const int mode = [] {
        const char *value = std::getenv("ORVO_REPLIES");
        if (value == nullptr || *value == '\0' || std::strcmp(value, "tick") == 0)
            return REPLIES_TICK;
        if (std::strcmp(value, "line") == 0)
            return REPLIES_LINE;
        std::fprintf(stderr, "ORVO_REPLIES=%s: expected line or tick; answering at the tick\n",
                     value);
        return REPLIES_TICK;
    }();
    return mode;
}

void Orvo_Daskel_Load_Timing(const IniSetting *setting)
{
    TimingSection section{};
    section.wireTiming = -1;
    section.strictLine = -1;

    Orvo_INIDATA2_LIST list{};
    Orvo_INIDATA2_LIST_Initialize(&list, TIMING_ITEM_COUNT);
    Orvo_INIDATA2_Add(list.items, list.count++, section.replies, "Timing", "Replies",
                      ORVO_INI_PATH);
    Orvo_INIDATA2_Add(list.items, list.count++, &section.wireTiming, "Timing", "Wire timing",
                      ORVO_INI_YESNO);
    Orvo_INIDATA2_Add(list.items, list.count++, section.latencyTimer, "Timing",
                      "Latency timer", ORVO_INI_PATH);
    Orvo_INIDATA2_Add(list.items, list.count++, &section.strictLine, "Timing", "Strict line",
                      ORVO_INI_YESNO);
    Orvo_Daskel_Open_INI(setting, &list);
    Orvo_INIDATA2_LIST_Finish(&list);

    // Set only where the command line and the environment left it unset.
    if (section.replies[0] != '\0')
        setenv("ORVO_REPLIES", section.replies, 0);
    if (section.wireTiming >= 0)
        setenv("ORVO_WIRE_TIMING", section.wireTiming ? "1" : "0", 0);
    if (section.strictLine >= 0)
        setenv("ORVO_STRICT_LINE", section.strictLine ? "1" : "0", 0);
    int ms = 0;
    if (section.latencyTimer[0] != '\0') {
        if (Parse_Latency_Timer(section.latencyTimer, ms))
            setenv("ORVO_LATENCY_TIMER", section.latencyTimer, 0);
        else
            std::fprintf(stderr,
                         "settings: [Timing] Latency timer=%s: expected whole milliseconds, 0 "
                         "(off) to %d; the latency timer is off\n",
                         section.latencyTimer, LATENCY_TIMER_MAX_MS);
    }
}

void Format_Timing_Model(char *text, int size)
{
    int ms = 0;
    Parse_Latency_Timer(std::getenv("ORVO_LATENCY_TIMER"), ms);
    int used = std::snprintf(text, static_cast<size_t>(size), "Replies: %s%s",
                             Orvo_Replies_Mode() == REPLIES_LINE ? "line" : "tick",
                             Setting_Is("ORVO_WIRE_TIMING", "1") ? ", wire" : "");
    if (ms > 0 && used > 0 && used < size)
        used += std::snprintf(text + used, static_cast<size_t>(size - used), ", latency %d ms", ms);
    if (Setting_Is("ORVO_STRICT_LINE", "1") && used > 0 && used < size)
        std::snprintf(text + used, static_cast<size_t>(size - used), ", strict line");
}

void Orvo_Daskel_Show_Timing(void)
{
    char text[128];
    Format_Timing_Model(text, sizeof text);
    SetCtrlVal(panelHandle, PANEL_strTiming, text);
}
