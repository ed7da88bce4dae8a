// The settings record, bound item by item to the INI file: beside the
// program, or where ORVO_SETTINGS (--settings) names it, or in the user's
// configuration directory when the program's directory cannot be written.
#pragma once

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

extern IniSetting vexa_ini_setting;
extern Orvo_INIDATA2_LIST vexa_orvoini;

// Start-up: defaults, then "Orvo_Daskel.ini" (or, failing that, the one
// beside the program when the user's is used, then the default file), applied
// to the main panel, its timer and the port record.
void Orvo_Daskel_Initialize_INI(IniSetting *setting);
// Registers every stored field with `list`: 1, or 0 (each one that did not
// fit named on standard error).
int Orvo_Daskel_Add_INI_Item(Orvo_INIDATA2_LIST *list, IniSetting *setting);
void Orvo_Daskel_Init_INI_Item(IniSetting *setting);
void Orvo_Daskel_Apply_INI_Item(IniSetting *setting);
// Reads the settings file into `list`: the one saved, else the older one
// beside the program, else the default file (the first that can be read).
void Orvo_Daskel_Open_INI(const IniSetting *setting, Orvo_INIDATA2_LIST *list);
// Exit: panel position and port parameters back into the record, then saved.
void Orvo_Daskel_Finish_INI(IniSetting *setting);
