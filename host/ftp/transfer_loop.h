// A transfer on the data connection while the control connection is read:
// ABOR can end it at once, and so does a data connection that stops moving.
#pragma once

#include <winsock2.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

enum class ControlAction {
    Continue,
    Abort,       // end the transfer now
    StopWatching // the control connection has nothing more to say (closed, or QUIT waits)
};

struct TransferWatch {
    SOCKET Control = INVALID_SOCKET;
    // Called when the control connection can be read.
    std::function<ControlAction()> ControlReadable;
    unsigned IdleMilliseconds = 0;  // no byte moved for this long ends the transfer
    const std::atomic<bool> *Stopping = nullptr;
};

enum class TransferEnd { Complete, Aborted, Idle, PeerGone, FileFailed, Stopped };

struct TransferOutcome {
    uint64_t Moved = 0;  // what send() took or recv() gave, whether or not the transfer completed
    TransferEnd End = TransferEnd::PeerGone;
};

TransferOutcome SendFile(SOCKET data, HANDLE file, const TransferWatch &watch);
TransferOutcome SendText(SOCKET data, const std::string &text, const TransferWatch &watch);
// An upload ends when the client closes the data connection.
TransferOutcome ReceiveFile(SOCKET data, HANDLE file, const TransferWatch &watch);
