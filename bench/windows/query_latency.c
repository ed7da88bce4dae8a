/* Round trips of one query through the serial library: the same source
 * built for Linux and for Windows (run under Wine), asking the same Linux
 * instrument, shows what Wine adds on the controller's side.
 * Usage: query_latency PORT COUNT QUERY; prints the median and the 90th
 * percentile in microseconds. */
#include <Orvo_RS232.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static double now(void)
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart / (double)f.QuadPart;
}
#else
#include <time.h>
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}
#endif

static int byValue(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: query_latency PORT COUNT QUERY\n");
        return 2;
    }
    int port = atoi(argv[1]), count = atoi(argv[2]);
    char query[256];
    snprintf(query, sizeof query, "%s\n", argv[3]);
    static Rs232Port rec;
    if (count < 1 || !Orvo_rs232Init(&rec, port, 9600, ORVO_PARITY_NONE, 8, 1, 2.0, '\n')) {
        fprintf(stderr, "query_latency: cannot open COM%d\n", port);
        return 1;
    }
    double *times = malloc(sizeof(double) * (size_t)count);
    /* The first answer may wait for the instrument to notice its client. */
    Orvo_rs232WrtRd(&rec, query, 0, 0.0);
    for (int i = 0; i < count; i++) {
        double start = now();
        if (!Orvo_rs232WrtRd(&rec, query, 0, 0.0)) {
            fprintf(stderr, "query_latency: no answer to query %d\n", i);
            return 1;
        }
        times[i] = (now() - start) * 1e6;
    }
    qsort(times, (size_t)count, sizeof(double), byValue);
    printf("median %.0f us, p90 %.0f us, %d queries\n", times[count / 2],
           times[count * 9 / 10], count);
    Orvo_rs232Finish(&rec);
    free(times);
    return 0;
}
