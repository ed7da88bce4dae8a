// The settings record, bound item by item to the INI file: beside the
// program, or where the configuration names it (--settings, ORVO_SETTINGS),
// or in the user's configuration directory when the program's directory
// cannot be written.
#pragma once

#include <cstddef>
#include <string>

#include "orvo_manips.h"

struct IniSetting {
    char projectDir[ORVO_INI_PATH_SIZE];
    char iniPath[ORVO_INI_PATH_SIZE];
    char defaultIniPath[ORVO_INI_PATH_SIZE];
    char workingDir[ORVO_INI_PATH_SIZE];
    int panelTop;
    int panelLeft;
    int flagSimulation;
    double pressValue;
    double noiseMean;
    double noiseStdDev;
    double dataGenInterval;
    int addNoise;
    int comPort;
    int baudRate;
    int parity;
    int dataBits;
    int stopBits;
    double timeOutValue;
};

// The stored fields, registered in this order: the list's capacity is the
// table's length, so no row can be left out of the file.
struct IniItem {
    const char *section;
    const char *key;
    int type;
    size_t field; // offset in IniSetting
};

inline constexpr IniItem INI_ITEMS[] = {
    {"Environment", "WorkDir", ORVO_INI_PATH, offsetof(IniSetting, workingDir)},
    {"Environment", "PanelPos_top", ORVO_INI_INT, offsetof(IniSetting, panelTop)},
    {"Environment", "PanelPos_left", ORVO_INI_INT, offsetof(IniSetting, panelLeft)},
    {"Environment", "flag_Simulation", ORVO_INI_INT, offsetof(IniSetting, flagSimulation)},
    {"Section", "Press value", ORVO_INI_DOUBLE, offsetof(IniSetting, pressValue)},
    {"Section", "Random Gaussian noise Mean", ORVO_INI_DOUBLE, offsetof(IniSetting, noiseMean)},
    {"Section", "Random Gaussian noise Standard deviation", ORVO_INI_DOUBLE,
     offsetof(IniSetting, noiseStdDev)},
    {"Section", "Data Generation Time Interval", ORVO_INI_DOUBLE,
     offsetof(IniSetting, dataGenInterval)},
    {"Section", "Add Noise", ORVO_INI_YESNO, offsetof(IniSetting, addNoise)},
    {"Communication", "ComPort", ORVO_INI_INT, offsetof(IniSetting, comPort)},
    {"Communication", "BaudRate", ORVO_INI_INT, offsetof(IniSetting, baudRate)},
    {"Communication", "Parity", ORVO_INI_INT, offsetof(IniSetting, parity)},
    {"Communication", "DataBits", ORVO_INI_INT, offsetof(IniSetting, dataBits)},
    {"Communication", "StopBits", ORVO_INI_INT, offsetof(IniSetting, stopBits)},
    {"Communication", "TimeOut value", ORVO_INI_DOUBLE, offsetof(IniSetting, timeOutValue)},
};

extern IniSetting vexa_ini_setting;
extern Orvo_INIDATA2_LIST vexa_orvoini;

// Start-up: defaults, then "Orvo_Daskel.ini" (or, failing that, the one
// beside the program when the user's is used, then the default file), applied
// to the main panel, its timer and the port record.
void Orvo_Daskel_Initialize_INI(IniSetting *setting);
// Registers every stored field with `list`: 1, or 0 (each one that did not
// fit named on standard error).
int Orvo_Daskel_Add_INI_Item(Orvo_INIDATA2_LIST *list, IniSetting *setting);
// The defaults, and the files: `named` the one to save in (empty: the
// usual place).
void Orvo_Daskel_Init_INI_Item(IniSetting *setting, const std::string &named);
void Orvo_Daskel_Apply_INI_Item(IniSetting *setting);
// Reads the settings file into `list`: the one saved, else the older one
// beside the program, else the default file (the first that can be read).
void Orvo_Daskel_Open_INI(const IniSetting *setting, Orvo_INIDATA2_LIST *list);
// Exit: panel position and port parameters back into the record, then saved.
void Orvo_Daskel_Finish_INI(IniSetting *setting);
