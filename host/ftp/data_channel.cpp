#include "host/ftp/data_channel.h"

#include <vector>
#include "host/ftp/socket_io.h"

namespace {

const unsigned DataStallTimeout = 60000;
const DWORD ChunkSize = 65536;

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

uint64_t SendFile(SOCKET data, HANDLE file, const std::atomic<bool> &stopping, bool *complete)
{
    std::vector<char> buffer(ChunkSize);
    uint64_t moved = 0;
    *complete = false;
    while (true) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), ChunkSize, &read, nullptr))
            return moved;
        if (read == 0)
            break;
        size_t sent = 0;
        bool whole = SendAll(data, buffer.data(), read, stopping, &sent);
        moved += sent;  // what send() took has left the server, whether or not the client read it
        if (!whole)
            return moved;
    }
    *complete = true;
    return moved;
}

uint64_t ReceiveFile(SOCKET data, HANDLE file, const std::atomic<bool> &stopping, bool *complete)
{
    std::vector<char> buffer(ChunkSize);
    uint64_t moved = 0;
    *complete = false;
    while (WaitReadable(data, DataStallTimeout, stopping) == WaitResult::Ready) {
        int received = recv(data, buffer.data(), static_cast<int>(ChunkSize), 0);
        if (received == 0) {
            *complete = true;  // the client ends an upload by closing the data connection
            return moved;
        }
        if (received < 0)
            return moved;
        moved += static_cast<uint64_t>(received);
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), static_cast<DWORD>(received), &written, nullptr) ||
            written != static_cast<DWORD>(received))
            return moved;
    }
    return moved;
}
