#include "host/ftp/transfer_loop.h"

#include <vector>

namespace {

const DWORD ChunkSize = 65536;
const unsigned WaitSlice = 250;  // how soon a transfer notices that the server stops
// While data flows, a select on both sockets before every chunk would cost
// a system call each time; the control connection is looked at this often.
const DWORD ControlInterval = 20;

// A non-blocking data socket, so that a client that stops reading cannot
// hold the session in send() where ABOR would go unread.
void MakeNonBlocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

class Pump {
public:
    Pump(SOCKET data, const TransferWatch &watch, bool sending)
        : data_(data), watch_(watch), sending_(sending), watching_(watch.Control != INVALID_SOCKET),
          lastMove_(GetTickCount())
    {
        MakeNonBlocking(data);
    }

    // Before each send or recv: true when it may be tried, false when the
    // transfer has ended first.
    bool mayMove()
    {
        if (!blocked_ && GetTickCount() - lastLook_ < ControlInterval && !(watch_.Stopping && *watch_.Stopping))
            return true;
        return waitForData();
    }

    // The last send or recv found nothing to do; the next waits.
    void blocked() { blocked_ = true; }

    // Waits for the data socket; the control connection is served meanwhile.
    bool waitForData()
    {
        while (true) {
            if (watch_.Stopping && *watch_.Stopping)
                return finish(TransferEnd::Stopped);
            DWORD idle = GetTickCount() - lastMove_;
            if (idle >= watch_.IdleMilliseconds)
                return finish(TransferEnd::Idle);
            DWORD left = watch_.IdleMilliseconds - idle;
            DWORD slice = left < WaitSlice ? left : WaitSlice;
            fd_set readable, writable;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            if (watching_)
                FD_SET(watch_.Control, &readable);
            FD_SET(data_, sending_ ? &writable : &readable);
            timeval timeout = {static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
            int count = select(0, &readable, &writable, nullptr, &timeout);
            if (count == SOCKET_ERROR)
                return finish(TransferEnd::PeerGone);
            lastLook_ = GetTickCount();
            // The control connection first: an ABOR beside data ready still ends the transfer.
            if (watching_ && FD_ISSET(watch_.Control, &readable)) {
                ControlAction action = watch_.ControlReadable();
                if (action == ControlAction::Abort)
                    return finish(TransferEnd::Aborted);
                if (action == ControlAction::StopWatching)
                    watching_ = false;
            }
            if (FD_ISSET(data_, sending_ ? &writable : &readable)) {
                blocked_ = false;
                return true;
            }
        }
    }

    void moved(size_t bytes)
    {
        outcome_.Moved += bytes;
        lastMove_ = GetTickCount();
    }

    bool finish(TransferEnd end)
    {
        outcome_.End = end;
        return false;
    }

    // Sends all of size bytes, or ends the transfer.
    bool sendBytes(const char *bytes, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            if (!mayMove())
                return false;
            size_t left = size - done;
            int result = ::send(data_, bytes + done, left > ChunkSize ? ChunkSize : static_cast<int>(left), 0);
            if (result > 0) {
                done += static_cast<size_t>(result);
                moved(static_cast<size_t>(result));
            } else if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                blocked();
            } else {
                return finish(TransferEnd::PeerGone);
            }
        }
        return true;
    }

    TransferOutcome outcome() const { return outcome_; }

private:
    SOCKET data_;
    const TransferWatch &watch_;
    bool sending_;
    bool watching_;
    bool blocked_ = true;  // the first look is at both sockets
    DWORD lastMove_;
    DWORD lastLook_ = 0;
    TransferOutcome outcome_;
};

}  // namespace

TransferOutcome SendFile(SOCKET data, HANDLE file, const TransferWatch &watch)
{
    Pump pump(data, watch, true);
    std::vector<char> buffer(ChunkSize);
    while (true) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), ChunkSize, &read, nullptr)) {
            pump.finish(TransferEnd::FileFailed);
            break;
        }
        if (read == 0) {
            pump.finish(TransferEnd::Complete);
            break;
        }
        if (!pump.sendBytes(buffer.data(), read))
            break;
    }
    return pump.outcome();
}

TransferOutcome SendText(SOCKET data, const std::string &text, const TransferWatch &watch)
{
    Pump pump(data, watch, true);
    if (pump.sendBytes(text.data(), text.size()))
        pump.finish(TransferEnd::Complete);
    return pump.outcome();
}

TransferOutcome ReceiveFile(SOCKET data, HANDLE file, const TransferWatch &watch)
{
    Pump pump(data, watch, false);
    std::vector<char> buffer(ChunkSize);
    while (pump.mayMove()) {
        int received = recv(data, buffer.data(), static_cast<int>(ChunkSize), 0);
        if (received == 0) {
            pump.finish(TransferEnd::Complete);
            break;
        }
        if (received < 0) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) {
                pump.blocked();
                continue;
            }
            pump.finish(TransferEnd::PeerGone);
            break;
        }
        pump.moved(static_cast<size_t>(received));
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), static_cast<DWORD>(received), &written, nullptr) ||
            written != static_cast<DWORD>(received)) {
            pump.finish(TransferEnd::FileFailed);
            break;
        }
    }
    return pump.outcome();
}
