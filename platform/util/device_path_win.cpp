/*
 * Accepts COM in either letter case, with or without the prefix, when a number without a leading
 * zero follows: com10 passes, COM0 and COM3x fail.
 */
#include "device_path.h"

#include <cstring>

bool LooksLikeDevicePath(const char *device)
{
    if (std::strncmp(device, "\\\\.\\", 4) == 0)
        device += 4;
    if ((device[0] != 'C' && device[0] != 'c') || (device[1] != 'O' && device[1] != 'o') ||
        (device[2] != 'M' && device[2] != 'm') || device[3] < '1' || device[3] > '9')
        return false;
    for (device += 4; *device; ++device)
        if (*device < '0' || *device > '9')
            return false;
    return true;
}

const char *DevicePathExample()
{
    return "(COM3)";
}
