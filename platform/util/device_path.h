// What names a serial device on this system, for checking --port before
// the driver sees it (device_path_posix.cpp, _win.cpp).
#pragma once

// True when `device` names a device as this system does: a path on POSIX
// (/dev/ttyUSB0), COMn or \\.\COMn on Windows.
bool LooksLikeDevicePath(const char *device);

// How the help and the messages show such a name: "(/dev/...)".
const char *DevicePathExample();
