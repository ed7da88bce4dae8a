// The line settings the driver supports, whatever the system: a transport
// refuses only what its device cannot do.
#include "line_settings.h"

#include "orvo_comport.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,
                          19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};

} // namespace

bool lineSettingsSupported(int baud, int parity, int dataBits, int stopBits)
{
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates) &&
           parity >= COM_PARITY_NONE && parity <= COM_PARITY_SPACE && dataBits >= 5 &&
           dataBits <= 8 && (stopBits == 1 || stopBits == 2);
}
