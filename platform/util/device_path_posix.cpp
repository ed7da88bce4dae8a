#include "device_path.h"

bool LooksLikeDevicePath(const char *spec)
{
    return spec[0] == '/';
}

const char *DevicePathExample()
{
    return "(/dev/...)";
}
