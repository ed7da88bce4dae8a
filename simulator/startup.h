// Start-up and shutdown of the program, and the handles of its two panels.
#pragma once

extern int panelHandle;          // the main panel
extern int pRs232dev;            // the device-settings dialog
extern char g_OrvoBuffer[1024];  // label text of the port lamp

// The program's version, as the title and --version show it.
#define ORVO_DASKEL_VERSION "1.0.004"

// The title of the main panel.
extern const char ORVO_DASKEL_TITLE[];

// Everything before the event loop: the engine, both panels, the settings,
// the main panel shown, the port opened. 0, or -1 when the engine cannot
// start or a panel cannot be loaded.
int Start_Orvo_Daskel(int argc, char *argv[]);

// Before the main panel is first shown: title, settings, start pressure.
void Initialize_Orvo_Daskel_Before_DisplayPanel(void);
// After it is shown, before the event loop: the port and its lamp.
void Initialize_Orvo_Daskel(void);
// After the event loop: the settings are saved.
void Finish_Orvo_Daskel(void);
