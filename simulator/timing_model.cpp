/*
 * Turns the [Timing] section into configuration values and puts the model in force into words for
 * the main panel. Orvo_Daskel_Read_Timing works only from the partial configuration handed to it.
 * Orvo_Replies_Mode and Orvo_Daskel_Show_Timing read the program-wide one instead.
 */
#include "timing_model.h"

#include <cstdio>

#include "Orvo_Daskel_uir.h"
#include "orvo_engine.h"
#include "settings.h"
#include "startup.h"

int Orvo_Replies_Mode(void)
{
    return Orvo_Configuration().replies;
}

ConfigurationValues Orvo_Daskel_Read_Timing(const Configuration &sofar)
{
    constexpr int count = sizeof TIMING_KEYS / sizeof TIMING_KEYS[0];
    // Absent keys keep these: only what the file holds is returned.
    struct Value {
        char text[ORVO_INI_PATH_SIZE];
        int yesNo;
    } values[count];
    Orvo_INIDATA2_LIST list{};
    Orvo_INIDATA2_LIST_Initialize(&list, count);
    for (int i = 0; i < count; i++) {
        // Empty text and -1 mean "not found", which keeps a written no (0) distinct from an absent
        // key.
        values[i].text[0] = '\0';
        values[i].yesNo = -1;
        void *field = TIMING_KEYS[i].type == ORVO_INI_YESNO ? static_cast<void *>(&values[i].yesNo)
                                                            : values[i].text;
        Orvo_INIDATA2_Add(list.items, list.count++, field, "Timing", TIMING_KEYS[i].key,
                          TIMING_KEYS[i].type);
    }
    IniSetting setting{};
    // Wanted for the paths alone: the defaults it puts in this temporary record are not registered
    // with the list. It must precede the open, which also uses paths kept in settings.cpp.
    Orvo_Daskel_Init_INI_Item(&setting, sofar.settingsPath);
    Orvo_Daskel_Open_INI(&setting, &list);
    Orvo_INIDATA2_LIST_Finish(&list);

    // With only "Wire timing" present and yes, the result is the single entry ORVO_WIRE_TIMING =
    // "1".
    ConfigurationValues written;
    for (int i = 0; i < count; i++) {
        if (TIMING_KEYS[i].type == ORVO_INI_YESNO && values[i].yesNo >= 0)
            written[TIMING_KEYS[i].variable] = values[i].yesNo ? "1" : "0";
        else if (TIMING_KEYS[i].type != ORVO_INI_YESNO && values[i].text[0] != '\0')
            written[TIMING_KEYS[i].variable] = values[i].text;
    }
    return written;
}

void Format_Timing_Model(const Configuration &c, char *text, int size)
{
    int used = std::snprintf(text, static_cast<size_t>(size), "Replies: %s%s",
                             c.replies == REPLIES_LINE ? "line" : "tick",
                             c.wireTiming ? ", wire" : "");
    // snprintf returns the length it wanted, so a cut text leaves used at size or more; the test
    // then keeps size - used from going negative and becoming a huge size_t.
    if (c.latencyTimerMs > 0 && used > 0 && used < size)
        used += std::snprintf(text + used, static_cast<size_t>(size - used), ", latency %d ms",
                              c.latencyTimerMs);
    if (c.strictLine && used > 0 && used < size)
        std::snprintf(text + used, static_cast<size_t>(size - used), ", strict line");
}

void Orvo_Daskel_Show_Timing(void)
{
    // The longest wording, with a ten-digit latency, takes 55 characters.
    char text[128];
    Format_Timing_Model(Orvo_Configuration(), text, sizeof text);
    SetCtrlVal(panelHandle, PANEL_strTiming, text);
}
