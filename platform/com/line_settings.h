// Terminal line settings: raw mode with the requested rate and framing.
#pragma once

// True for the rates, parities (COM_PARITY_*), sizes and stop bits the
// driver supports (line_settings.cpp, on every system).
bool lineSettingsSupported(int baud, int parity, int dataBits, int stopBits);

// POSIX terminals (line_settings_posix.cpp).

// Puts the terminal `fd` into raw mode with these settings and checks that
// the device took them unchanged. 0, or a negative COM_ERR_* code.
int applyLineSettings(int fd, int baud, int parity, int dataBits, int stopBits);

// True when `fd` is a pseudo-terminal (either end).
bool isPseudoTerminal(int fd);
