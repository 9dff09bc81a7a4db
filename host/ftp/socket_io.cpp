/*
 * Bounds the waits on blocking sockets by cutting them into short select() calls, between which
 * the stop flag and the elapsed time are checked. SendAll and SendWithin share one sending loop
 * and differ only in their limits and in whether the stop flag counts. SetStallTimeout stores its
 * limit in the socket itself, and SendAll reads it back from there, so it must be set before the
 * send it should govern. Winsock has to be started before the rest is used.
 */
#include "host/ftp/socket_io.h"

#include <ws2tcpip.h>

namespace {

const unsigned WaitSlice = 250;  // how soon a wait notices that the server stops

}  // namespace

bool StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The stop flag is looked at before the clock, so a stop wins over a timeout. A wait of 600 ms
// runs as slices of 250, 250 and 100; one of 0 returns TimedOut without asking the socket.
WaitResult WaitReadable(SOCKET s, unsigned milliseconds, const std::atomic<bool> &stopping)
{
    DWORD start = GetTickCount();
    while (true) {
        if (stopping)
            return WaitResult::Stopped;
        // Unsigned subtraction stays right when the tick count wraps to 0: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds)
            return WaitResult::TimedOut;
        DWORD slice = milliseconds - waited < WaitSlice ? milliseconds - waited : WaitSlice;
        // select() rewrites the set it is given, so the set is built anew for each slice.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval timeout = {static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
        int ready = select(0, &readable, nullptr, nullptr, &timeout);
        if (ready == SOCKET_ERROR)
            return WaitResult::Failed;
        if (ready > 0)
            return WaitResult::Ready;
    }
}

namespace {

// A blocking send() waits for room however long the client takes, and
// nothing but its timeout ends the wait; for one call the socket is
// non-blocking, so the wait is ours, in slices, and then blocking again.
class NonBlocking {
public:
    explicit NonBlocking(SOCKET s) : s_(s)
    {
        u_long on = 1;
        ioctlsocket(s_, FIONBIO, &on);
    }
    ~NonBlocking()
    {
        u_long off = 0;
        ioctlsocket(s_, FIONBIO, &off);
    }
    // A copy's destructor would make the socket blocking again while the send is still running.
    NonBlocking(const NonBlocking &) = delete;
    NonBlocking &operator=(const NonBlocking &) = delete;

private:
    SOCKET s_;
};

// The value is in milliseconds, and 0 is Winsock's own word for no timeout, which SendUntil takes
// the same way. A failed query therefore also means no stall limit.
DWORD SendTimeoutOf(SOCKET s)
{
    DWORD timeout = 0;
    int size = sizeof timeout;
    if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&timeout), &size) != 0)
        return 0;
    return timeout;
}

// stall: give up after this long without a byte taken (0: never); total:
// after this long in all (0: never); stopping, when given: as soon as it is set.
bool SendUntil(SOCKET s, const char *data, size_t size, const std::atomic<bool> *stopping, DWORD stall,
               DWORD total, size_t *sent)
{
    NonBlocking nonBlocking(s);
    // done counts bytes taken by Winsock, not bytes the client has received. With size 0 the loop
    // is skipped and the call succeeds, even when stopping is set.
    size_t done = 0;
    DWORD start = GetTickCount(), progress = start;
    while (done < size && !(stopping && *stopping)) {
        size_t left = size - done;
        // Small chunks fit send()'s int length and let the stop flag be seen between them: 150000
        // bytes go as 65536, 65536 and 18928 if each is taken whole.
        int chunk = left > 65536 ? 65536 : static_cast<int>(left);
        int result = send(s, data + done, chunk, 0);
        if (result > 0) {
            done += static_cast<size_t>(result);
            progress = GetTickCount();
            continue;
        }
        // Only a full send buffer is worth waiting for; another error ends the loop with what was
        // sent so far.
        if (result == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            break;
        DWORD now = GetTickCount();
        DWORD slice = WaitSlice;
        if (stall) {
            if (now - progress >= stall)
                break;
            // The wait is cut to what is left of the limit: with a stall of 30000 and 29900 ms
            // since the last byte, the slice is 100, not 250. The total limit below may shorten it
            // further.
            slice = stall - (now - progress) < slice ? stall - (now - progress) : slice;
        }
        if (total) {
            if (now - start >= total)
                break;
            slice = total - (now - start) < slice ? total - (now - start) : slice;
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout = {static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
        int ready = select(0, nullptr, &writable, &failed, &timeout);
        if (ready == SOCKET_ERROR || FD_ISSET(s, &failed))
            break;
    }
    if (sent)
        *sent = done;
    return done == size;
}

}  // namespace

bool SendAll(SOCKET s, const char *data, size_t size, const std::atomic<bool> &stopping, size_t *sent)
{
    return SendUntil(s, data, size, &stopping, SendTimeoutOf(s), 0, sent);
}

bool SendWithin(SOCKET s, const char *data, size_t size, unsigned milliseconds)
{
    // No stop flag is passed, because this is used while the server is already stopping and the
    // flag would end the send at once. The total limit bounds the call instead.
    return SendUntil(s, data, size, nullptr, milliseconds, milliseconds, nullptr);
}

void SetStallTimeout(SOCKET s, unsigned milliseconds)
{
    DWORD timeout = milliseconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
}

void CloseGracefully(SOCKET s, unsigned linger)
{
    const unsigned Linger = linger;
    // A flag that stays false, so the drain still runs during a shutdown; the time and byte limits
    // end it.
    const std::atomic<bool> never(false);
    shutdown(s, SD_SEND);
    DWORD start = GetTickCount();
    char buffer[4096];
    size_t drained = 0;
    // The 1 MiB cap stops a client that keeps sending from using up the whole linger time.
    while (drained < 1024 * 1024 && GetTickCount() - start < Linger &&
           WaitReadable(s, Linger, never) == WaitResult::Ready) {
        int received = recv(s, buffer, sizeof buffer, 0);
        // 0 means the client has closed its side too, so nothing more can arrive; a negative
        // result is an error.
        if (received <= 0)
            break;
        drained += static_cast<size_t>(received);
    }
    closesocket(s);
}

SOCKET OpenListener(const sockaddr_in &address, int backlog, unsigned *port, int *error)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Must be set before bind() to have effect.
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    // Read back after binding, since with port 0 the system picks the number and address still
    // holds 0.
    sockaddr_in bound;
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, backlog) != 0 || !LocalAddressOf(listener, &bound)) {
        *error = WSAGetLastError();  // before closesocket, which may set another
        closesocket(listener);
        return INVALID_SOCKET;
    }
    *port = ntohs(bound.sin_port);
    return listener;
}

std::string AddressText(const sockaddr_in &address)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&address.sin_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

bool LocalAddressOf(SOCKET s, sockaddr_in *address)
{
    int size = sizeof *address;
    // The family check makes sure the address and port fields mean what callers read from them.
    return getsockname(s, reinterpret_cast<sockaddr *>(address), &size) == 0 && address->sin_family == AF_INET;
}

bool PeerAddressOf(SOCKET s, sockaddr_in *address)
{
    int size = sizeof *address;
    // Fails on a socket that is not connected, such as a listener.
    return getpeername(s, reinterpret_cast<sockaddr *>(address), &size) == 0 && address->sin_family == AF_INET;
}
