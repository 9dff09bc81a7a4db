/*
 * Opens a listening socket for one transfer, waits for the expected client and gives the caller
 * the accepted socket, which is then the caller's to close.
 */
#include "host/ftp/data_channel.h"

#include "host/ftp/socket_io.h"

namespace {

const unsigned DataStallTimeout = 60000;

}  // namespace

// Exclusive: no other program may bind over this port and take the transfer.
bool PassiveListener::start(const sockaddr_in &local, unsigned *port)
{
    // Closes the listener of an earlier start, whose handle would otherwise be lost.
    stop();
    sockaddr_in address = local;
    address.sin_port = 0;
    int error = 0;
    listener_ = OpenListener(address, 4, port, &error);
    return listener_ != INVALID_SOCKET;
}

SOCKET PassiveListener::takeConnection(const in_addr &client, unsigned milliseconds, const std::atomic<bool> &stopping)
{
    DWORD start = GetTickCount();
    SOCKET data = INVALID_SOCKET;
    while (listener_ != INVALID_SOCKET && data == INVALID_SOCKET) {
        // Unsigned subtraction stays right when the tick count wraps. The time limit covers the
        // whole loop, so dropped connections do not extend it: after 4000 of 10000 ms, 6000
        // remain.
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
    stop();
    if (data != INVALID_SOCKET)
        SetStallTimeout(data, DataStallTimeout);
    return data;
}

void PassiveListener::stop()
{
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    // Resetting the handle makes a repeated stop harmless, as when the destructor follows
    // takeConnection.
    listener_ = INVALID_SOCKET;
}
