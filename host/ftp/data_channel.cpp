#include "host/ftp/data_channel.h"

#include "host/ftp/socket_io.h"

namespace {

const unsigned DataStallTimeout = 60000;

}  // namespace

bool PassiveListener::open(const sockaddr_in &local, unsigned *port)
{
    close();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address = local;
    address.sin_port = 0;
    BOOL exclusive = TRUE;  // no other program may bind over this port and take the transfer
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    sockaddr_in bound;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
        !LocalAddressOf(listener, &bound)) {
        closesocket(listener);
        return false;
    }
    listener_ = listener;
    *port = ntohs(bound.sin_port);
    return true;
}

SOCKET PassiveListener::accept(const in_addr &client, unsigned milliseconds, const std::atomic<bool> &stopping)
{
    DWORD start = GetTickCount();
    SOCKET data = INVALID_SOCKET;
    while (listener_ != INVALID_SOCKET && data == INVALID_SOCKET) {
        DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds ||
            WaitReadable(listener_, milliseconds - waited, stopping) != WaitResult::Ready)
            break;
        sockaddr_in peer;
        int size = sizeof peer;
        SOCKET candidate = ::accept(listener_, reinterpret_cast<sockaddr *>(&peer), &size);
        if (candidate == INVALID_SOCKET)
            break;
        if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == client.s_addr)
            data = candidate;
        else
            closesocket(candidate);
    }
    close();
    if (data != INVALID_SOCKET)
        SetStallTimeout(data, DataStallTimeout);
    return data;
}

void PassiveListener::close()
{
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    listener_ = INVALID_SOCKET;
}
