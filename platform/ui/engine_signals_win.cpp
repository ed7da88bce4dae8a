// Ctrl+C, Ctrl+Break and the console's closing (or the user's logging off,
// the system's shutting down) end the program as SIGINT, SIGTERM and SIGHUP
// do on POSIX. Windows calls the handler on a thread of its own: it only
// sends a byte over a loopback socket pair, whose far end the loop watches.
#include "engine_signals.h"

#include "orvo_event_loop.h"

#include <winsock2.h>
#include <windows.h>

namespace orvo::engine {

namespace {

SOCKET wakeSend = INVALID_SOCKET;    // written by the handler's thread
SOCKET wakeReceive = INVALID_SOCKET; // watched by the loop
bool installed = false;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    char byte = 1;
    send(wakeSend, &byte, 1, 0);
    // For a closing console Windows ends the process when the handler
    // returns: wait here, so the loop saves and ends first (main's return
    // ends this thread; Windows allows some seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// A connected pair of loopback TCP sockets; false when none can be made.
bool makeWakePair()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) // never cleaned up: used to the end
        return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = listener != INVALID_SOCKET &&
              bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    if (ok) {
        wakeSend = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok = wakeSend != INVALID_SOCKET &&
             connect(wakeSend, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    if (ok) {
        wakeReceive = accept(listener, nullptr, nullptr);
        u_long nonBlocking = 1;
        ok = wakeReceive != INVALID_SOCKET && ioctlsocket(wakeReceive, FIONBIO, &nonBlocking) == 0;
    }
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    return ok;
}

} // namespace

void installSignalHandlers(void (*onSignal)())
{
    if (installed)
        return;
    if (wakeReceive == INVALID_SOCKET) {
        if (!makeWakePair())
            return;
        // Watched for the rest of the program's life.
        eventLoop()->watch(static_cast<int>(wakeReceive), EventLoop::Direction::Readable,
                           [onSignal] {
                               char buf[64];
                               int n;
                               while ((n = recv(wakeReceive, buf, sizeof buf, 0)) > 0)
                                   for (int i = 0; i < n; ++i)
                                       onSignal();
                           });
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    installed = true;
}

void removeSignalHandlers()
{
    if (!installed)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    installed = false;
}

} // namespace orvo::engine
