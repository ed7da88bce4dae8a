// Unloading the library (or the end of the process) closes every port the
// library opened and removes every virtual port's link; the signal handlers
// that stand in for exit handlers go with the last virtual port.
#include "orvo_comport.h"

namespace {

__attribute__((destructor)) void stopDriver()
{
    StopComDriver();
}

} // namespace
