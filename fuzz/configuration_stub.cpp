// The program's configuration as the fuzz targets run it: the trace on, so
// its escaping sees every input (its text goes nowhere).
#include "configuration.h"

const Configuration &Orvo_Configuration(void)
{
    static const Configuration configuration = [] {
        Configuration c;
        c.trace = true;
        return c;
    }();
    return configuration;
}
