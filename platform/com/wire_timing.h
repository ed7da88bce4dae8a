// Timing of a line that has none of its own (a virtual port): each byte
// takes the time its line settings give on a wire, and the bytes to the
// client may be held as a USB serial adapter's latency timer holds them.
#pragma once

#include <pthread.h>

#include <deque>
#include <mutex>
#include <vector>

// The timing model the environment asks for.
struct WireTimingModel {
    bool wire = false;  // ORVO_WIRE_TIMING=1
    int latencyMs = 0;  // ORVO_LATENCY_TIMER=MS (1 to 255), 0 when off

    bool on() const { return wire || latencyMs > 0; }
};

// Reads ORVO_WIRE_TIMING and ORVO_LATENCY_TIMER; a value it cannot use is
// told to the user (ComMessage) and leaves that part off.
WireTimingModel wireTimingFromEnvironment(int port);

// The time one character takes on a wire: a start bit, the data bits, the
// parity bit if any, the stop bits, at the baud rate. Seconds.
double characterTime(int baud, int parity, int dataBits, int stopBits);

// An adapter's packet: it delivers at once when this many bytes wait.
constexpr int kAdapterPacketBytes = 62;

// A pacer between the driver and a line that delivers at once. The driver
// reads and writes `fd()` as it would the line itself; a thread moves the
// bytes between the two when they are due.
class WireTiming {
public:
    // Starts pacing `lineFd` (the far end's side of the line: what the
    // client writes is read there, what is written there reaches the
    // client). 0, or a negative COM_ERR_* code.
    int start(int lineFd);
    // Stops the thread and closes the driver's descriptor; bytes not yet
    // delivered are lost, as on a cable pulled out.
    void stop();
    bool isOn() const { return running_; }

    // The model and the line settings it paces with; takes effect for the
    // bytes that come next.
    void configure(const WireTimingModel &model, double characterSeconds);

    // The driver's end: read what has arrived, write what is to go out.
    int fd() const { return inside_; }

    // Throws away what the client wrote and the driver has not read,
    // including bytes still on the wire.
    void discardInput();

private:
    struct Timed {
        double due;
        char byte;
    };

    static void *run(void *self);
    void loop();
    bool readFromClient(double now);
    void readFromDriver(double now);
    void deliverToDriver(double now);
    void passThroughAdapter(double now);
    bool writeToClient();
    double nextDue() const;

    bool running_ = false;
    int line_ = -1;    // the far end's side, owned by the caller
    int inside_ = -1;  // the driver's end of the socket pair
    int pacer_ = -1;   // the pacer's end
    int stop_ = -1;    // eventfd that ends the thread
    pthread_t thread_{};

    std::mutex lock_; // everything below
    double charTime_ = 0.0;
    int latencyMs_ = 0;
    std::deque<Timed> toDriver_;   // on the wire from the client
    double inLineFree_ = 0.0;      // when the wire towards the driver is free
    std::deque<Timed> toClient_;   // on the wire towards the client
    double outLineFree_ = 0.0;
    std::vector<char> adapter_;    // held by the adapter's latency timer
    double adapterDue_ = 0.0;
    std::vector<char> delivered_;  // due at the client, not yet taken by it
};
