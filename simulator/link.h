// The simulator's serial link: the port record with the instrument's own
// state, and the operations that open it and talk over it.
#pragma once

#include <string>

#include "Orvo_RS232.h"

// Function selections of the instrument.
enum {
    FUNC_NONE = 0,
    FUNC_VOLT = 1,
    FUNC_CURR = 2,
    FUNC_TEMP = 3,
    FUNC_PRESS = 4,
    FUNC_ALL = 5,
};

// Command kinds of the controller side.
enum { CMD_IDN = 1 };

// The read settings of the simulator's port: a terminated read on NUL, which
// text commands never carry, so each read gathers what arrives in its window.
constexpr double SIMULATOR_READ_TIMEOUT = 0.3;
constexpr int SIMULATOR_TERM_CHAR = 0;

// The identity line the instrument answers to "*IDN?".
constexpr char ORVO_IDENTITY[] = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)";

struct Rs232Driver {
    Rs232Port rs232; // first, so the record's address is the library's record
    int connected;   // 1 after a successful identity handshake
    int funcSelect;  // FUNC_*
    int contData;    // 1 while continuous data is on
};

extern Rs232Driver vexaDrv;

// Prints the serial library's messages for the user (where a controller
// connects, why a port did not open) on standard error.
void Orvo_Simulator_RS232_Message(const char *line, void *context);

// Opens the port; 1, or 0 when it did not open, and then each
// Orvo_Simulator_RS232_Retry tries again.
int Orvo_Simulator_RS232_Initialize(Rs232Driver *drv, int port, int baudRate, int parity,
                                    int dataBits, int stopBits);
// At each tick: a port that did not open is tried again, the instrument's
// state kept. 1 when it opened now (the user is told); a failure for the
// reason already given is not told again.
int Orvo_Simulator_RS232_Retry(Rs232Driver *drv);
// Why the port did not open, as the library told it (its messages of the
// last attempt); empty while the port is open or was never asked for.
std::string Orvo_Simulator_RS232_Failure(const Rs232Driver *drv);
void Orvo_Simulator_RS232_Finish(Rs232Driver *drv);

// The controller side: what a program that drives the instrument does.
int Orvo_Simulator_RS232_Connect(Rs232Driver *drv);
void Orvo_Simulator_RS232_GenerateCommand(Rs232Driver *drv, int kind);
int Orvo_Simulator_RS232_Write(Rs232Driver *drv, int kind);
int Orvo_Simulator_RS232_Read(Rs232Driver *drv);
int Orvo_Simulator_RS232_WrtRd(Rs232Driver *drv, int kind, double delay);
