// The device settings dialog, opened from the port lamp.
#pragma once

// The serial link's device number; the dialog serves no other device.
constexpr int DEVICE_RS232 = 6;

extern int DS_DeviceID; // the device the dialog was last opened for

// Fills the rings from five ints (port, baud rate, parity, data bits, stop
// bits), sets the title and shows the dialog, not modal.
void Orvo_Display_Input_RS232DevPortAddress(int deviceId, const char *title, int *parameters);

// Reopens the device with the given parameters and shows the result.
void Initialize_Orvo_Daskel_Device(int deviceId, int port, int baudRate, int parity,
                                   int dataBits, int stopBits);
