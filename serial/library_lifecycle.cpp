// Loading the library starts the serial driver; unloading it (or the end
// of the process) closes every port the library opened and removes every
// virtual port's link.
#include "orvo_comport.h"

namespace {

__attribute__((constructor)) void startDriver()
{
    StartComDriver();
}

__attribute__((destructor)) void stopDriver()
{
    StopComDriver();
}

} // namespace
