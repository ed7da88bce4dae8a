// The transports the Windows build has not: pseudo-terminals do not exist
// there, and the network ports' sockets are POSIX ones.
#include "transport.h"

std::unique_ptr<Transport> makeVirtualTransport()
{
    return nullptr;
}

std::unique_ptr<Transport> makeNetworkTransport()
{
    return nullptr;
}
