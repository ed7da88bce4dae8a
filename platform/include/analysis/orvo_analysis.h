// Analysis routines of the engine layer.
#pragma once

// Writes `count` independent samples of Gaussian white noise with mean 0 and
// standard deviation `stdDev` to `out`. A negative `seed` continues the one
// sequence the process has (it starts from the same state in every run); a
// positive seed restarts it from that seed, and 0 from the state every run
// starts from. Samples are the sum of twelve uniform numbers less 6, scaled,
// so none lies beyond six standard deviations; a deviation of 0 gives 0. Returns 0, or a negative code
// for a negative count, a negative standard deviation or a null `out`.
int GaussNoise(int count, double stdDev, int seed, double *out);
