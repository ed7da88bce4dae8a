#include "settings.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Orvo_Daskel_uir.h"
#include "configuration.h"
#include "display.h"
#include "file_io.h"
#include "link.h"
#include "orvo_engine.h"
#include "startup.h"

IniSetting vexa_ini_setting;
Orvo_INIDATA2_LIST vexa_orvoini;

namespace {

constexpr int INI_ITEM_COUNT = sizeof INI_ITEMS / sizeof INI_ITEMS[0];

void Copy_Path(char *to, const char *from)
{
    std::snprintf(to, ORVO_INI_PATH_SIZE, "%s", from);
}

// The settings file beside the program; read, when it is not the one saved,
// before the default file, so settings kept there still count once the
// program's directory can no longer be written.
char besideIniPath[ORVO_INI_PATH_SIZE];
// The per-user directory the settings file is saved in (file_io.h's
// userConfigDir), made on first save.
std::string userIniDir;

// The default file of an installed program: in the data directory
// (ORVO_DATA_DIR, relative to the program's). True when it is there.
bool Installed_Default_Ini(const char *projectDir, char *path)
{
    char dataDir[ORVO_INI_PATH_SIZE];
    return MakePathname(projectDir, ORVO_DATA_DIR, dataDir) == 0 &&
           MakePathname(dataDir, "Orvo_Daskel_default.ini", path) == 0 &&
           orvo::ini::fileReadable(path);
}

// Where the settings are saved: the file `named` (--settings,
// ORVO_SETTINGS), else beside the program where its directory can be written
// (the built tree, a copy of it), else the user's configuration directory:
// for a program installed with its data directory too, so that not even root
// writes its settings into /usr/bin.
void Choose_Ini_Path(IniSetting *setting, const std::string &named, bool installed)
{
    userIniDir.clear();
    // A path that does not fit leaves none: the save then refuses, saying
    // so, rather than putting the file somewhere the user did not choose.
    setting->iniPath[0] = '\0';
    if (!named.empty()) {
        if (named.size() < ORVO_INI_PATH_SIZE)
            Copy_Path(setting->iniPath, named.c_str());
        return;
    }
    if (installed ||
        (setting->projectDir[0] != '\0' && !orvo::ini::directoryWritable(setting->projectDir))) {
        std::string dir = orvo::ini::userConfigDir("Orvo_Daskel");
        if (!dir.empty() &&
            MakePathname(dir.c_str(), "Orvo_Daskel.ini", setting->iniPath) == 0) {
            userIniDir = dir;
            return;
        }
    }
    Copy_Path(setting->iniPath, besideIniPath);
}

} // namespace

void Orvo_Daskel_Initialize_INI(IniSetting *setting)
{
    Orvo_INIDATA2_LIST_Initialize(&vexa_orvoini, INI_ITEM_COUNT);
    Orvo_Daskel_Add_INI_Item(&vexa_orvoini, setting);
    Orvo_Daskel_Init_INI_Item(setting, Orvo_Configuration().settingsPath);
    Orvo_Daskel_Open_INI(setting, &vexa_orvoini);
    Orvo_Daskel_Apply_INI_Item(setting);
}

void Orvo_Daskel_Open_INI(const IniSetting *setting, Orvo_INIDATA2_LIST *list)
{
    if (Orvo_INIDATA2_LIST_Open(setting->iniPath, list) == 0 &&
        (userIniDir.empty() || Orvo_INIDATA2_LIST_Open(besideIniPath, list) == 0))
        Orvo_INIDATA2_LIST_Open(setting->defaultIniPath, list);
}

int Orvo_Daskel_Add_INI_Item(Orvo_INIDATA2_LIST *list, IniSetting *setting)
{
    int registered = 1;
    for (const IniItem &item : INI_ITEMS) {
        const int index = list->count;
        list->count = list->count + 1;
        void *field = reinterpret_cast<char *>(setting) + item.field;
        if (Orvo_INIDATA2_Add(list->items, index, field, item.section, item.key, item.type) == 0) {
            // Never saved nor read: say so rather than lose it quietly.
            std::fprintf(stderr, "settings: [%s] %s cannot be registered\n", item.section,
                         item.key);
            registered = 0;
        }
    }
    return registered;
}

void Orvo_Daskel_Init_INI_Item(IniSetting *setting, const std::string &named)
{
    GetProjectDir(setting->projectDir);
    MakePathname(setting->projectDir, "Orvo_Daskel.ini", besideIniPath);
    // The default file beside the program, else the installed one.
    char installedDefault[ORVO_INI_PATH_SIZE] = "";
    bool installed = Installed_Default_Ini(setting->projectDir, installedDefault);
    Choose_Ini_Path(setting, named, installed);
    MakePathname(setting->projectDir, "Orvo_Daskel_default.ini", setting->defaultIniPath);
    if (!orvo::ini::fileReadable(setting->defaultIniPath) && installed)
        Copy_Path(setting->defaultIniPath, installedDefault);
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
    // The knob points to the interval the timer runs (held to the floor);
    // the record keeps what was written, to be saved as it was.
    Orvo_Daskel_Set_Interval(setting->dataGenInterval);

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
        orvo::ini::makePrivateDirectories(userIniDir);
    // The file is left as it was; the user learns why it kept no changes.
    if (setting->iniPath[0] == '\0')
        std::fprintf(stderr, "Orvo_Daskel: settings not saved: the settings file's path would "
                             "be longer than %d bytes\n", ORVO_INI_PATH_SIZE - 1);
    else if (Orvo_INIDATA2_LIST_Save(setting->iniPath, &vexa_orvoini) == 0)
        std::fprintf(stderr, "Orvo_Daskel: settings not saved to %s: %s\n", setting->iniPath,
                     Orvo_INIDATA2_LIST_SaveError());
    Orvo_INIDATA2_LIST_Finish(&vexa_orvoini);
}
