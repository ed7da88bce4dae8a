// The control channel: a socket on the engine's event loop through which a
// test suite steers the program, with JSON-RPC 2.0 requests, one per line.
//
// Where it listens, as ORVO_CONTROL and --control give it:
//   unix:PATH        a Unix socket, mode 0600, in a directory the user owns;
//                    a stale socket left by an earlier run is replaced,
//                    anything else at PATH is refused
//   tcp:PORT         TCP on 127.0.0.1; PORT 0 takes a free port
//   tcp:HOST:PORT    TCP on HOST (an address, or [v6] in brackets)
//
// Framing: newline-delimited JSON (UTF-8); a "\r" before the "\n" and empty
// lines are ignored. Any number of requests per connection, batches of up
// to CONTROL_MAX_BATCH included; at most CONTROL_MAX_CLIENTS clients at once
// (another one gets an error line and is closed, unless one of them sits
// idle: see CONTROL_EVICT_IDLE). A line longer than CONTROL_MAX_LINE, or
// one left unfinished for CONTROL_PARTIAL_TIMEOUT, gets an error and the
// connection closes; a client whose unread replies pass CONTROL_MAX_QUEUE is
// dropped. The replies to one line take at most CONTROL_MAX_REPLY bytes (a
// request past it gets an error), and each client has CONTROL_TURN_REQUESTS
// requests (notifications too) or CONTROL_MAX_REPLY bytes of replies per
// turn of the loop, so others are served between. Sockets never block the event loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

enum {
    CONTROL_MAX_CLIENTS = 8,
    CONTROL_MAX_LINE = 64 * 1024,
    CONTROL_MAX_QUEUE = 16 * 1024 * 1024,
    // Requests of one client waiting for their answer (events.wait).
    CONTROL_MAX_WAITING = 16,
    CONTROL_MAX_BATCH = 64,            // requests in one line
    CONTROL_MAX_REPLY = 1024 * 1024,   // bytes of the reply to one line
    CONTROL_TURN_REQUESTS = 1024,      // a client's requests per turn of the loop
};

// Seconds: a client holding part of a line this long is closed; when every
// place is taken, the client idle longest (no whole request for at least
// CONTROL_EVICT_IDLE) makes room for a newcomer.
constexpr double CONTROL_PARTIAL_TIMEOUT = 5.0;
constexpr double CONTROL_EVICT_IDLE = 1.0;

// JSON-RPC error codes.
enum {
    CONTROL_PARSE_ERROR = -32700,
    CONTROL_INVALID_REQUEST = -32600,
    CONTROL_UNKNOWN_METHOD = -32601,
    CONTROL_BAD_PARAMS = -32602,
    CONTROL_INTERNAL_ERROR = -32603,
    CONTROL_NOT_NOW = -32000, // well formed, but the program's state forbids it
    CONTROL_UNAUTHORIZED = -32001, // a TCP client that has not given the token
};

// What a method throws to fail; it must have changed nothing by then. With
// `param` set, the error's `data` is {"param": param, "rule": rule}.
struct ControlError {
    int code;
    std::string message;
    std::string param = {};
    std::string rule = {};
};

// What a waiting method throws when it has nothing to answer yet: the
// channel asks it again after each ControlWake() and answers with what it
// returns then, or, after `seconds`, with what it returns once
// ControlWaitOver() is true.
struct ControlWait {
    double seconds;
};

// True while a waiting method must answer now: its time is up, or the
// request cannot wait (in a batch, or answered without a channel).
bool ControlWaitOver(void);

// One named parameter of a method: its JSON type and range. A table of
// them ends with a null name.
enum ControlParamType {
    CONTROL_NUMBER,  // finite, within [min, max] (above min if minExclusive)
    CONTROL_INTEGER, // no fraction or exponent, within [min, max]
    CONTROL_BOOLEAN, // true or false (also 1 or 0, as the panel's switches hold them)
    CONTROL_STRING,  // at most max bytes
};

struct ControlParam {
    const char *name;
    ControlParamType type;
    bool required;
    double min;
    double max;
    const char *summary;
    bool minExclusive = false;
    // The range where it is a control's: sets min and max (null: as above).
    void (*range)(double *min, double *max) = nullptr;
};

// A method takes its params (always an object; {} when the request had
// none, checked against its table first) and returns its result.
typedef nlohmann::json (*ControlHandler)(const nlohmann::json &params);

struct ControlMethod {
    const char *name;
    ControlHandler handle;
    const char *summary;
    // The params it takes (null: none). Ignored when `describe` is set.
    const ControlParam *params = nullptr;
    // For a method that checks its params itself (they depend on one of
    // them): their description as OpenRPC content descriptors.
    nlohmann::json (*describe)(void) = nullptr;
};

// Checks `params` against a table: every name known, the required ones
// present, each value of its type and in its range. Throws ControlError
// (bad params, naming the parameter and the rule) at the first that is not.
void ControlCheckParams(const nlohmann::json &params, const ControlParam *table);

// Throws the bad-params error for `name`: "NAME: RULE", with data.
[[noreturn]] void ControlBadParam(const std::string &name, const std::string &rule);

// A table's params as OpenRPC content descriptors.
nlohmann::json ControlDescribeParams(const ControlParam *table);

// The OpenRPC document (rpc.discover's result) of a method table.
nlohmann::json ControlDiscover(const ControlMethod *methods, size_t count, const char *title,
                               const char *version);

// Answers one request line (without its "\n"): the reply line without a
// line end, or empty when nothing is owed (notifications only).
// Params given by position are refused with CONTROL_BAD_PARAMS; a JSON
// error thrown by a method (a wrong type) is CONTROL_BAD_PARAMS too.
// With `waitSeconds`, a waiting method that has nothing yet gives an empty
// line and sets it: ask again later (see ControlWait). Without it, and for a
// batch, waiting methods answer at once. `requests` (may be null) gets how
// many requests the line held.
std::string ControlAnswer(std::string_view line, const ControlMethod *methods, size_t count,
                          double *waitSeconds = nullptr, size_t *requests = nullptr);

// For a method whose result grows with what it is asked (events.get): the
// bytes its reply may still take, the line's earlier replies counted.
size_t ControlReplyRoom(void);

// An error reply with a null id, for a line that cannot be answered.
std::string ControlErrorLine(int code, const std::string &message);

// Lines for the user (where the channel listens, warnings, why it could
// not start), without a line end.
typedef void (*ControlMessageFn)(const char *line);

// Starts listening at `wanted` on the running engine's event loop (InitEngine
// first). Says where in one line. 0, or -1 after a line that says why.
// On TCP, `tokenFile` (see ControlTokenFile) holds the token clients must
// give; it is made when missing.
int ControlStart(const char *wanted, const ControlMethod *methods, size_t count,
                 ControlMessageFn message, const char *tokenFile = nullptr);

// Closes every client and the listening socket; removes the Unix socket.
void ControlStop(void);

// Something happened that a waiting request may wait for: they are asked
// again from the event loop, soon after (never from inside this call).
void ControlWake(void);

// The client side: connects to `where`. A blocking socket, or -1 with `error`
// set. On TCP it first authenticates with the token in `tokenFile` (see
// ControlTokenFile).
int ControlConnect(const char *where, std::string *error, const char *tokenFile = nullptr);
// Closes what ControlConnect returned.
void ControlClose(int fd);

// Authentication. Anyone on the machine can reach a TCP port, even on
// 127.0.0.1, so a TCP client's first request must be
//   {"jsonrpc":"2.0","id":1,"method":"auth","params":{"token":"..."}}
// (result true); any other first request, or a wrong token, gets
// CONTROL_UNAUTHORIZED and the connection closes. The token is the first
// line of a file only its owner can read. A Unix socket needs none: it is
// mode 0600, and a peer of another account (root aside) is refused.

// Where clients and the channel find the runtime files: $XDG_RUNTIME_DIR,
// else orvo-UID in $TMPDIR (else /tmp); on Windows %LOCALAPPDATA%\Orvo_Daskel.
std::string ControlRuntimeDir();
// The token file: `named` when given, else $ORVO_CONTROL_TOKEN_FILE, else
// Orvo_control-PORT.token in the runtime directory, PORT being the port the
// channel listens on.
std::string ControlTokenFile(const char *named, const std::string &port);
// The channel's side: the token in `file`, which must be this user's and
// unreadable to others; made (mode 0600, 32 random hex digits) when missing.
// Empty with `error` set when it cannot be had.
std::string ControlLoadToken(const std::string &file, std::string *error);
// A client's side: the token in `file`; empty with `error` set.
std::string ControlReadToken(const std::string &file, std::string *error);
// The auth request line for `token` (without "\n").
std::string ControlAuthRequest(const std::string &token);
// The reply to a client's first line: `granted` says whether it was auth
// with `token`.
std::string ControlAuthAnswer(std::string_view line, const std::string &token, bool *granted);

// Sends all of `bytes`, retrying interrupted and partial sends; false when
// the channel has closed. Never raises SIGPIPE.
bool ControlSend(int fd, const std::string &bytes);

// The next line from the channel, without its "\n". Bytes read past it stay
// in `pending` for the next call. Empty when the channel closed, no whole
// line came within `seconds`, or (`tooLong`, may be null, set then) more than
// CONTROL_MAX_READ_LINE bytes came without a line end: no reply of the
// channel is that long.
constexpr size_t CONTROL_MAX_READ_LINE = 2 * CONTROL_MAX_REPLY;
std::string ControlReadLine(int fd, std::string *pending, double seconds,
                            bool *tooLong = nullptr);
