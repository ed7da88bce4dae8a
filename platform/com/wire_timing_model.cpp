// The timing model's arithmetic, on every system (a strict line needs it
// without a pacer).
#include "wire_timing_model.h"

#include "orvo_comport.h"

double characterTime(const LineFormat &line)
{
    double bits = 1 + line.dataBits + (line.parity != COM_PARITY_NONE ? 1 : 0) +
                  line.stopHalfBits / 2.0;
    return line.baud > 0 ? bits / line.baud : 0.0;
}
