/*
 * Takes a non-null name as a device when it starts with a slash.
 */
#include "device_path.h"

bool LooksLikeDevicePath(const char *device)
{
    return device[0] == '/';
}

const char *DevicePathExample()
{
    return "(/dev/...)";
}
