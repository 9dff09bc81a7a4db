// The data connection and what moves over it: PASV and EPSV (active mode is
// refused), TYPE, MODE, STRU, REST and ALLO, then RETR, STOR and APPE with
// the hook's say before each and its count after. While data moves the
// control connection is read by transfer_control.cpp.
#include "host/ftp/ftp_session.h"

#include "host/ftp/ftp_replies.h"
#include "host/ftp/socket_io.h"

namespace {

const unsigned DataConnectTimeout = 30000;
const char DefaultRefusal[] = "Transfer limit reached.";

void CloseData(SOCKET data)
{
    shutdown(data, SD_SEND);  // the client reads to the end before it sees the close
    closesocket(data);
}

TransferOutcome AbortedBeforeStart()
{
    TransferOutcome outcome;
    outcome.End = TransferEnd::Aborted;
    return outcome;
}

}  // namespace

void FtpSession::onActiveMode(const std::string &)
{
    reply("502 Active mode is not supported; use PASV or EPSV.");
}

void FtpSession::onPasv(const std::string &)
{
    unsigned port = 0;
    if (!passive_.start(local_, &port)) {
        reply("425 Cannot open a passive port.");
        return;
    }
    reply(PasvReply(AddressText(local_), port));
}

void FtpSession::onEpsv(const std::string &argument)
{
    if (argument == "ALL" || argument == "all") {
        reply("200 EPSV ALL accepted.");
        return;
    }
    if (!argument.empty() && argument != "1") {
        reply("522 Only IPv4 is supported, use (1)");
        return;
    }
    unsigned port = 0;
    if (!passive_.start(local_, &port)) {
        reply("425 Cannot open a passive port.");
        return;
    }
    reply(EpsvReply(port));
}

void FtpSession::onType(const std::string &argument)
{
    // Files go as they are in either type, as many servers do; ASCII only
    // changes the line ends of listings, which are always CR LF here.
    std::string type = argument.substr(0, argument.find(' '));
    if (type == "I" || type == "i" || type == "A" || type == "a" || argument == "L 8")
        reply("200 Type set to " + type + ".");
    else
        reply("504 Type not supported.");
}

void FtpSession::onMode(const std::string &argument)
{
    reply(argument == "S" || argument == "s" ? "200 Mode set to S." : "504 Only stream mode is supported.");
}

void FtpSession::onStru(const std::string &argument)
{
    reply(argument == "F" || argument == "f" ? "200 Structure set to F." : "504 Only file structure is supported.");
}

void FtpSession::onAllo(const std::string &)
{
    reply("202 No storage allocation needed.");
}

void FtpSession::onRest(const std::string &argument)
{
    if (argument.empty() || argument.size() > 18 || argument.find_first_not_of("0123456789") != std::string::npos) {
        reply("501 REST needs a byte offset.");
        return;
    }
    restart_ = std::stoull(argument);
    reply("350 Restarting at " + argument + ".");
}

void FtpSession::onAbor(const std::string &)
{
    passive_.stop();
    reply("226 No transfer to abort.");
}

// Asked only once the command could run, so that a request the hook lets
// through is followed by its transfer.
bool FtpSession::hookAllows(TransferKind kind)
{
    if (!passive_.isListening()) {
        reply("425 Use PASV or EPSV first.");
        return false;
    }
    std::string refusal;
    bool allowed = kind == TransferUpload ? events_.mayUpload(&refusal) : events_.mayDownload(&refusal);
    if (!allowed) {
        passive_.stop();
        reply("550 " + OneLineText(refusal, DefaultRefusal));
    }
    return allowed;
}

// The hook hears of the bytes before the client hears that the transfer is
// over, so the counters are up to date by the time the client goes on.
void FtpSession::finishTransfer(TransferKind kind, SOCKET data, HANDLE file, const TransferOutcome &outcome,
                                const std::string &local)
{
    CloseData(data);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (kind == TransferUpload)
        events_.uploaded(outcome.Moved, local);
    else
        events_.downloaded(outcome.Moved, local);
    replyTransferEnd(outcome, "226 Transfer complete.");
}

SOCKET FtpSession::openDataConnection()
{
    SOCKET data = passive_.takeConnection(peer_.sin_addr, DataConnectTimeout, server_.Stopping);
    if (data == INVALID_SOCKET)
        reply("425 Cannot open the data connection.");
    return data;
}

void FtpSession::sendOverData(const std::string &text, const std::string &preamble)
{
    reply(preamble);
    SOCKET data = openDataConnection();
    if (data == INVALID_SOCKET)
        return;
    TransferWatch watch;
    TransferOutcome outcome = AbortedBeforeStart();
    if (mayStartTransfer(&watch))
        outcome = SendText(data, text, watch);
    CloseData(data);
    replyTransferEnd(outcome, "226 Listing sent.");
}

// A REST offset holds until the next RETR or STOR, whatever comes between:
// clients send PASV or TYPE after REST as often as before it.
void FtpSession::onRetr(const std::string &argument)
{
    uint64_t restart = restart_;
    restart_ = 0;
    ServedPath path;
    std::string local;
    FolderEntry entry;
    if (!findFile(argument, &path, &local, &entry))
        return;
    if (!hookAllows(TransferDownload))
        return;
    HANDLE file = OpenForReading(local);
    if (file == INVALID_HANDLE_VALUE) {
        passive_.stop();
        reply("550 Cannot open the file.");
        return;
    }
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(restart < entry.Size ? restart : entry.Size);
    SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
    uint64_t left = entry.Size - static_cast<uint64_t>(offset.QuadPart);
    reply("150 Opening data connection for " + NameOf(path) + " (" + std::to_string(left) + " bytes).");
    SOCKET data = openDataConnection();
    if (data == INVALID_SOCKET) {
        CloseHandle(file);
        return;
    }
    TransferWatch watch;
    TransferOutcome outcome = AbortedBeforeStart();
    if (mayStartTransfer(&watch))
        outcome = SendFile(data, file, watch);
    finishTransfer(TransferDownload, data, file, outcome, local);
}

void FtpSession::onStor(const std::string &argument)
{
    receiveUpload(argument, false);
}

// APPE writes after the end of the file there, so it needs no offset: a
// REST before it is spent and changes nothing.
void FtpSession::onAppe(const std::string &argument)
{
    restart_ = 0;
    receiveUpload(argument, true);
}

void FtpSession::receiveUpload(const std::string &argument, bool append)
{
    bool resumed = restart_ != 0;
    restart_ = 0;
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    if (path.Relative.empty() || IsFolder(local)) {
        reply("550 That is a folder.");
        return;
    }
    if (!IsFolder(local.substr(0, local.find_last_of('\\')))) {
        reply("550 No such folder.");
        return;
    }
    if (resumed) {
        reply("504 Uploads cannot be resumed.");
        return;
    }
    if (!hookAllows(TransferUpload))
        return;
    reply("150 Ready to receive " + NameOf(path) + ".");
    // The file is made only once the client has connected, so an upload
    // that never starts leaves nothing behind.
    SOCKET data = openDataConnection();
    if (data == INVALID_SOCKET)
        return;
    // Aborted before a byte came, an upload over a file leaves it as it was.
    TransferWatch watch;
    if (!mayStartTransfer(&watch)) {
        finishTransfer(TransferUpload, data, INVALID_HANDLE_VALUE, AbortedBeforeStart(), local);
        return;
    }
    HANDLE file = append ? OpenForAppending(local) : OpenForWriting(local);
    if (file == INVALID_HANDLE_VALUE) {
        CloseData(data);
        reply(append ? "550 Cannot open the file." : "550 Cannot create the file.");
        return;
    }
    TransferOutcome outcome = ReceiveFile(data, file, watch);
    finishTransfer(TransferUpload, data, file, outcome, local);
}
