#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Orvo_Daskel_uir.h"
#include "link.h"
#include "orvo_engine.h"
#include "startup.h"

IniSetting vexa_ini_setting;
Orvo_INIDATA2_LIST vexa_orvoini;

namespace {

constexpr int INI_ITEM_COUNT = 15;

void Add_Item(Orvo_INIDATA2_LIST *list, void *value, const char *section, const char *key,
              int type)
{
    int index = list->count;
    list->count = list->count + 1;
    Orvo_INIDATA2_Add(list->items, index, value, section, key, type);
}

void Copy_Path(char *to, const char *from)
{
    std::snprintf(to, ORVO_INI_PATH_SIZE, "%s", from);
}

// The settings file beside the program; read, when it is not the one saved,
// before the default file, so settings kept there still count once the
// program's directory can no longer be written.
char besideIniPath[ORVO_INI_PATH_SIZE];
// The per-user directory the settings file is saved in, made on first save.
std::string userIniDir;

// $XDG_CONFIG_HOME/Orvo_Daskel, else ~/.config/Orvo_Daskel; empty when
// neither is known.
std::string User_Config_Dir()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/Orvo_Daskel";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/Orvo_Daskel";
    return std::string();
}

// Where the settings are saved: ORVO_SETTINGS (the --settings option), else
// beside the program where its directory can be written (the built tree, a
// copy of it), else the user's configuration directory (an installed
// program).
void Choose_Ini_Path(IniSetting *setting)
{
    userIniDir.clear();
    const char *named = std::getenv("ORVO_SETTINGS");
    if (named && *named && std::strlen(named) < ORVO_INI_PATH_SIZE) {
        Copy_Path(setting->iniPath, named);
        return;
    }
    if (access(setting->projectDir, W_OK) != 0) {
        std::string dir = User_Config_Dir();
        if (!dir.empty() &&
            MakePathname(dir.c_str(), "Orvo_Daskel.ini", setting->iniPath) == 0) {
            userIniDir = dir;
            return;
        }
    }
    Copy_Path(setting->iniPath, besideIniPath);
}

// The default file beside the program, else in the installed data
// directory (ORVO_DATA_DIR, relative to the program's).
void Choose_Default_Ini_Path(IniSetting *setting)
{
    MakePathname(setting->projectDir, "Orvo_Daskel_default.ini", setting->defaultIniPath);
    if (access(setting->defaultIniPath, R_OK) == 0)
        return;
    char dataDir[ORVO_INI_PATH_SIZE];
    if (MakePathname(setting->projectDir, ORVO_DATA_DIR, dataDir) == 0)
        MakePathname(dataDir, "Orvo_Daskel_default.ini", setting->defaultIniPath);
}

// Makes the per-user directory and its parents, private to the user.
void Make_User_Ini_Dir()
{
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = userIniDir.find('/', slash + 1);
        mkdir(userIniDir.substr(0, slash).c_str(), 0700);
    }
}

} // namespace

void Orvo_Daskel_Initialize_INI(IniSetting *setting)
{
    Orvo_INIDATA2_LIST_Initialize(&vexa_orvoini, INI_ITEM_COUNT);
    Orvo_Daskel_Add_INI_Item(&vexa_orvoini, setting);
    Orvo_Daskel_Init_INI_Item(setting);
    if (Orvo_INIDATA2_LIST_Open(setting->iniPath, &vexa_orvoini) == 0 &&
        (userIniDir.empty() || Orvo_INIDATA2_LIST_Open(besideIniPath, &vexa_orvoini) == 0))
        Orvo_INIDATA2_LIST_Open(setting->defaultIniPath, &vexa_orvoini);
    Orvo_Daskel_Apply_INI_Item(setting);
}

void Orvo_Daskel_Add_INI_Item(Orvo_INIDATA2_LIST *list, IniSetting *setting)
{
    Add_Item(list, setting->workingDir, "Environment", "WorkDir", ORVO_INI_PATH);
    Add_Item(list, &setting->panelTop, "Environment", "PanelPos_top", ORVO_INI_INT);
    Add_Item(list, &setting->panelLeft, "Environment", "PanelPos_left", ORVO_INI_INT);
    Add_Item(list, &setting->flagSimulation, "Environment", "flag_Simulation", ORVO_INI_INT);
    Add_Item(list, &setting->pressValue, "Section", "Press value", ORVO_INI_DOUBLE);
    Add_Item(list, &setting->noiseMean, "Section", "Random Gaussian noise Mean", ORVO_INI_DOUBLE);
    Add_Item(list, &setting->noiseStdDev, "Section", "Random Gaussian noise Standard deviation",
             ORVO_INI_DOUBLE);
    Add_Item(list, &setting->dataGenInterval, "Section", "Data Generation Time Interval",
             ORVO_INI_DOUBLE);
    Add_Item(list, &setting->addNoise, "Section", "Add Noise", ORVO_INI_YESNO);
    Add_Item(list, &setting->comPort, "Communication", "ComPort", ORVO_INI_INT);
    Add_Item(list, &setting->baudRate, "Communication", "BaudRate", ORVO_INI_INT);
    Add_Item(list, &setting->parity, "Communication", "Parity", ORVO_INI_INT);
    Add_Item(list, &setting->dataBits, "Communication", "DataBits", ORVO_INI_INT);
    Add_Item(list, &setting->stopBits, "Communication", "StopBits", ORVO_INI_INT);
    Add_Item(list, &setting->timeOutValue, "Communication", "TimeOut value", ORVO_INI_DOUBLE);
}

void Orvo_Daskel_Init_INI_Item(IniSetting *setting)
{
    GetProjectDir(setting->projectDir);
    MakePathname(setting->projectDir, "Orvo_Daskel.ini", besideIniPath);
    Choose_Ini_Path(setting);
    Choose_Default_Ini_Path(setting);
    Copy_Path(setting->workingDir, setting->projectDir);

    setting->panelTop = 30;
    setting->panelLeft = 4;
    setting->flagSimulation = 0;
    setting->pressValue = 5.0;
    setting->noiseMean = 0.0;
    setting->noiseStdDev = 0.05;
    setting->dataGenInterval = 0.2;
    setting->addNoise = 0;
    setting->comPort = 1;
    setting->baudRate = 9600;
    setting->parity = 0;
    setting->dataBits = 8;
    setting->stopBits = 2;
    setting->timeOutValue = 0.2;
}

void Orvo_Daskel_Apply_INI_Item(IniSetting *setting)
{
    SetPanelPos(panelHandle, setting->panelTop, setting->panelLeft);

    SetCtrlVal(panelHandle, PANEL_ndPress, setting->pressValue);
    SetCtrlVal(panelHandle, PANEL_numRGNMean, setting->noiseMean);
    SetCtrlVal(panelHandle, PANEL_numRGNStd, setting->noiseStdDev);
    SetCtrlVal(panelHandle, PANEL_ndDataGenTimeInterval, setting->dataGenInterval);

    SetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, setting->dataGenInterval);

    SetCtrlVal(panelHandle, PANEL_chkRGN, setting->addNoise);

    vexaDrv.rs232.port = setting->comPort;
    vexaDrv.rs232.baudRate = setting->baudRate;
    vexaDrv.rs232.parity = setting->parity;
    vexaDrv.rs232.dataBits = setting->dataBits;
    vexaDrv.rs232.stopBits = setting->stopBits;
}

void Orvo_Daskel_Finish_INI(IniSetting *setting)
{
    GetPanelAttribute(panelHandle, ATTR_TOP, &setting->panelTop);
    GetPanelAttribute(panelHandle, ATTR_LEFT, &setting->panelLeft);

    setting->comPort = vexaDrv.rs232.port;
    setting->baudRate = vexaDrv.rs232.baudRate;
    setting->parity = vexaDrv.rs232.parity;
    setting->dataBits = vexaDrv.rs232.dataBits;
    setting->stopBits = vexaDrv.rs232.stopBits;

    if (!userIniDir.empty())
        Make_User_Ini_Dir();
    Orvo_INIDATA2_LIST_Save(setting->iniPath, &vexa_orvoini);
    Orvo_INIDATA2_LIST_Finish(&vexa_orvoini);
}
