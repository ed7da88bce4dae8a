// Prints the first sixteen samples a fresh process draws, exactly, so a test
// can compare runs.

#include <cstdio>

#include "orvo_analysis.h"

int main()
{
    for (int i = 0; i < 16; ++i) {
        double v;
        if (GaussNoise(1, 1.0, -1, &v) != 0)
            return 1;
        std::printf("%a\n", v);
    }
    return 0;
}
