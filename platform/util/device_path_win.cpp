#include "device_path.h"

#include <cstring>

bool LooksLikeDevicePath(const char *spec)
{
    if (std::strncmp(spec, "\\\\.\\", 4) == 0)
        spec += 4;
    if ((spec[0] != 'C' && spec[0] != 'c') || (spec[1] != 'O' && spec[1] != 'o') ||
        (spec[2] != 'M' && spec[2] != 'm') || spec[3] < '1' || spec[3] > '9')
        return false;
    for (spec += 4; *spec; ++spec)
        if (*spec < '0' || *spec > '9')
            return false;
    return true;
}

const char *DevicePathExample()
{
    return "(COM3)";
}
