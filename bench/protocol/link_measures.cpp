/*
 * Drives a simulator over a SerialClient and times its replies and its stream. Both measurements
 * take an empty string from readLine as silence, and check each line they receive with
 * IsValueLine. A malformed line is counted but still timed. The function under test must be
 * selected beforehand, since it decides how many values a line carries.
 */
#include "link_measures.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "orvo_clock.h"
#include "serial_client.h"

const char IDENTITY_REPLY[] = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

double AwaitIdentity(SerialClient &client, double limit)
{
    const double start = Timer();
    Deadline deadline(limit);
    while (!deadline.expired()) {
        client.write("*IDN?\n");
        // Other lines are skipped within this 0.1 s window, so stray input neither ends the wait
        // nor triggers an early resend.
        Deadline resend(0.1);
        while (!resend.expired()) {
            std::string line = client.readLine(resend.remaining());
            if (line == IDENTITY_REPLY)
                return Timer() - start;
        }
    }
    return -1.0;
}

bool SelectFunction(SerialClient &client, const std::string &word)
{
    for (int attempt = 0; attempt < 5; attempt++)
        if (client.query(":FUNC " + word + "\n", 2.0) == "OK\r\n")
            return true;
    return false;
}

bool IsValueLine(const std::string &line, int values)
{
    if (line.size() < 3 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    std::string body = line.substr(0, line.size() - 2);
    // Reformatting the numbers read back must give the very same text: that
    // checks the "%lg" form, the single blanks and that nothing else is there.
    std::string again;
    // strtod skips leading blanks and stops at the first foreign character; the final comparison
    // catches both. With two values, "1.50 2" comes back as "1.5 2" and fails, as does "1 2 3",
    // which comes back as "1 2".
    const char *p = body.c_str();
    for (int i = 0; i < values; i++) {
        char *end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p)
            return false;
        char text[64];
        std::snprintf(text, sizeof text, i == 0 ? "%lg" : " %lg", v);
        again += text;
        p = end;
    }
    return again == body;
}

LatencyRun MeasureLatency(SerialClient &client, int queries, double giveUp, unsigned seed)
{
    LatencyRun run;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pause(0.0, 0.35);
    int silentInARow = 0;
    bool resend = false;
    // Only answered queries count towards the total, so ten silences in a row are what ends the
    // loop on a dead line.
    while (static_cast<int>(run.seconds.size()) < queries) {
        if (!resend)
            Delay(pause(rng));
        // Drops a late reply to an earlier query, which would otherwise pass for a very fast
        // answer to this one.
        client.drain();
        client.write(":DATA?\n");
        const double sent = Timer();
        std::string line = client.readLine(giveUp);
        if (line.empty()) {
            run.unanswered++;
            resend = true;
            if (++silentInARow >= 10) {
                run.aborted = true;
                break;
            }
            continue;
        }
        run.seconds.push_back(Timer() - sent);
        if (!IsValueLine(line, 1))
            run.malformed++;
        resend = false;
        silentInARow = 0;
    }
    return run;
}

StreamRun MeasureStream(SerialClient &client, double seconds, int maxLines, int values,
                        const std::function<void()> &atLastLine)
{
    StreamRun run;
    std::string line;
    for (int attempt = 0; attempt < 5 && line.empty(); attempt++) {
        client.drain();
        client.write(":CONTDATA ON\n");
        line = client.readLine(2.0);
    }
    if (line.empty())
        return run;
    run.started = true;

    // The clock starts at the first line, so N lines give N - 1 gaps.
    const double first = Timer();
    double last = first;
    run.lines = 1;
    if (!IsValueLine(line, values))
        run.malformed++;
    Deadline deadline(seconds);
    while (maxLines > 0 ? run.lines < maxLines : !deadline.expired()) {
        line = client.readLine(2.0);
        if (line.empty()) {
            // Stalls add up over the whole run, not in a row. `last` stays put, so the next gap
            // includes the silence.
            if (++run.stalls >= 5)
                break;
            continue;
        }
        const double now = Timer();
        run.gaps.push_back(now - last);
        last = now;
        run.lines++;
        if (!IsValueLine(line, values))
            run.malformed++;
    }
    run.seconds = last - first;
    // Runs while the stream is still on, before OFF is sent.
    if (atLastLine)
        atLastLine();

    for (int attempt = 0; attempt < 5 && !run.stopped; attempt++) {
        client.write(":CONTDATA OFF\n");
        // Lines of ticks before the one that handled OFF may still come.
        Delay(0.7);
        client.drain();
        // Only a silent second after the drain counts as stopped; otherwise OFF is sent again.
        run.stopped = client.readFor(1.0).empty();
    }
    return run;
}
