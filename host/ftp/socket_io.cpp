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

WaitResult WaitReadable(SOCKET s, unsigned milliseconds, const std::atomic<bool> &stopping)
{
    DWORD start = GetTickCount();
    while (true) {
        if (stopping)
            return WaitResult::Stopped;
        DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds)
            return WaitResult::TimedOut;
        DWORD slice = milliseconds - waited < WaitSlice ? milliseconds - waited : WaitSlice;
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

bool SendAll(SOCKET s, const char *data, size_t size, const std::atomic<bool> &stopping, size_t *sent)
{
    size_t done = 0;
    while (done < size && !stopping) {
        size_t left = size - done;
        int chunk = left > 65536 ? 65536 : static_cast<int>(left);
        int result = send(s, data + done, chunk, 0);
        if (result <= 0)
            break;
        done += static_cast<size_t>(result);
    }
    if (sent)
        *sent = done;
    return done == size;
}

void SetStallTimeout(SOCKET s, unsigned milliseconds)
{
    DWORD timeout = milliseconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
}

void CloseGracefully(SOCKET s)
{
    const unsigned Linger = 2000;
    const std::atomic<bool> never(false);
    shutdown(s, SD_SEND);
    DWORD start = GetTickCount();
    char buffer[4096];
    size_t drained = 0;
    while (drained < 1024 * 1024 && GetTickCount() - start < Linger &&
           WaitReadable(s, Linger, never) == WaitResult::Ready) {
        int received = recv(s, buffer, sizeof buffer, 0);
        if (received <= 0)
            break;
        drained += static_cast<size_t>(received);
    }
    closesocket(s);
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
    return getsockname(s, reinterpret_cast<sockaddr *>(address), &size) == 0 && address->sin_family == AF_INET;
}

bool PeerAddressOf(SOCKET s, sockaddr_in *address)
{
    int size = sizeof *address;
    return getpeername(s, reinterpret_cast<sockaddr *>(address), &size) == 0 && address->sin_family == AF_INET;
}
