/*
 * Lets the user change the serial port's settings: a click on the port lamp fills a dialog from
 * the driver's present values, and OK reopens the port with what the dialog then holds. The device
 * number is kept in DS_DeviceID between the two, since the dialog is not modal and its callbacks
 * are not told which device it serves. Cancel and the window's close button hide the panel and
 * leave the driver alone.
 */
#include "device_dialog.h"

#include <cstdio>

#include "Orvo_Daskel_uir.h"
#include "link.h"
#include "orvo_engine.h"
#include "startup.h"

int DS_DeviceID = 0;

int LED_Comm(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) {
        SetCtrlVal(panelHandle, PANEL_LED_Comm, 0);
        // The order is fixed: the dialog reads these five by index, 0 for the port up to 4 for the
        // stop bits.
        int parameters[5] = {vexaDrv.rs232.port, vexaDrv.rs232.baudRate, vexaDrv.rs232.parity,
                             vexaDrv.rs232.dataBits, vexaDrv.rs232.stopBits};
        Orvo_Display_Input_RS232DevPortAddress(DEVICE_RS232, "Orvo RS-232 Simulator", parameters);
    }
    return 0;
}

void Orvo_Display_Input_RS232DevPortAddress(int deviceId, const char *title, int *parameters)
{
    DS_DeviceID = deviceId;
    SetCtrlVal(pRs232dev, P_RS232Dev_ringDSComPort, parameters[0]);
    SetCtrlVal(pRs232dev, P_RS232Dev_ringDSBaudRate, parameters[1]);
    SetCtrlVal(pRs232dev, P_RS232Dev_ringDSParity, parameters[2]);
    SetCtrlVal(pRs232dev, P_RS232Dev_ringDSDataBits, parameters[3]);
    SetCtrlVal(pRs232dev, P_RS232Dev_ringDSStopBits, parameters[4]);
    SetPanelAttribute(pRs232dev, ATTR_TITLE, title);
    DisplayPanel(pRs232dev);
}

int cmdRS232DevSetOK(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) {
        int port = 0, baudRate = 0, parity = 0, dataBits = 0, stopBits = 0;
        GetCtrlVal(pRs232dev, P_RS232Dev_ringDSComPort, &port);
        GetCtrlVal(pRs232dev, P_RS232Dev_ringDSBaudRate, &baudRate);
        GetCtrlVal(pRs232dev, P_RS232Dev_ringDSParity, &parity);
        GetCtrlVal(pRs232dev, P_RS232Dev_ringDSDataBits, &dataBits);
        GetCtrlVal(pRs232dev, P_RS232Dev_ringDSStopBits, &stopBits);
        // Hidden before the port is opened, so the dialog is gone whatever the result.
        HidePanel(panel);
        Initialize_Orvo_Daskel_Device(DS_DeviceID, port, baudRate, parity, dataBits, stopBits);
    }
    return 0;
}

int cmdRS232DevSetCancel(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        HidePanel(panel);
    return 0;
}

int P_RS232DevCB(int panel, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        HidePanel(panel);
    return 0;
}

void Initialize_Orvo_Daskel_Device(int deviceId, int port, int baudRate, int parity,
                                   int dataBits, int stopBits)
{
    // Another device number changes nothing, neither port nor lamp.
    if (deviceId != DEVICE_RS232)
        return;
    int opened =
        Orvo_Simulator_RS232_Initialize(&vexaDrv, port, baudRate, parity, dataBits, stopBits);
    // The open's result is the lamp's value, so the lamp shows whether the port opened.
    SetCtrlVal(panelHandle, PANEL_LED_Comm, opened);
    // The number comes from the driver, not from the argument, so the label names the port the
    // driver really holds.
    std::snprintf(g_OrvoBuffer, sizeof g_OrvoBuffer, "COM%d", vexaDrv.rs232.port);
    SetCtrlAttribute(panelHandle, PANEL_LED_Comm, ATTR_LABEL_TEXT, g_OrvoBuffer);
}
