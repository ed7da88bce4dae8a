// A record of the traffic, for a test suite to assert on afterwards: what
// the controller sent, what matched or why nothing did, what went back,
// the faults applied, controllers coming and going. The last EVENT_RING
// events are kept, with counters over the whole run.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "line_kinds.h"
#include "link.h"

constexpr size_t EVENT_RING = 10000;
// Bytes of one received or sent text that an event keeps.
constexpr int EVENT_BYTES = 256;

// One tick's command, as the trace describes it: what the read delivered,
// the command that matched (null: none), the reply (empty: none).
void Record_Command(const char *received, int length, const char *command, const char *reply);

// A line as it leaves, after the faults, once it reached a controller.
void Record_Sent(const char *bytes, int length, int kind);

// A line that reached nobody, and why ("no controller", "line cut",
// "slow reader", "queue full", "write failed", "port closed").
void Record_Dropped(const char *bytes, int length, int kind, const char *reason);

// Bytes of lines recorded as sent that their controller never read: a
// slow reader's queue was emptied to make room.
void Record_Unread_Lost(long long bytes);

// A fault applied; `what` says to what.
void Record_Fault(int id, const char *kind, const char *what);

// Errors a strict line found in what went to the controller or came from
// it (the serial library's report).
void Record_Line_Error(const Orvo_rs232LineError *error, void *context);

// A break the controller began (modem_lines.h watches for them). The input
// is kept: the instrument reads on after it, the break clears nothing.
void Record_Break(void);

// The line cut or restored from the control channel.
void Record_Interface(int connected);

// A change made through the control channel, by the method's name.
void Record_Control(const char *method);

// Controllers that came or left since the last look, from the port's line.
void Record_Line_Watch(Rs232Driver *drv);

// Calls `listener` with each event as it is recorded; null: none.
void Events_Listen(void (*listener)(const nlohmann::json &event));

// Calls `watcher` after each event is recorded; null: none.
void Events_Watch(void (*watcher)(void));

// Events after `since`, oldest first, at most `max` and as many as fit in
// about `maxBytes` of JSON (one at least), only those of `type` unless it is
// null: {"events", "next", "missed"}, missed counting the ones the ring no
// longer holds.
nlohmann::json Events_Since(unsigned long long since, size_t max, size_t maxBytes = SIZE_MAX,
                            const char *type = nullptr);
nlohmann::json Counters_Get(void);
