// The control connection while data moves. ABOR ends the transfer: 426 for
// the transfer, then 226 for the ABOR, as RFC 959 gives them. QUIT waits for
// the transfer's reply, then ends the session. NOOP is answered; any other
// command gets 503, since running it would mix its replies and data with
// the transfer's. Commands that came in one packet with the transfer's own
// are taken as if they came during it.
#include "host/ftp/ftp_session.h"

TransferWatch FtpSession::watchControl()
{
    TransferWatch watch;
    watch.Control = control_;
    watch.ControlReadable = [this] { return controlDuringTransfer(); };
    watch.IdleMilliseconds = server_.Options.IdleTimeout * 1000;
    watch.Stopping = &server_.Stopping;
    return watch;
}

// What was read with the transfer's command ("RETR x\r\nABOR\r\n" in one
// send) waits in the line reader, where the transfer loop's select() on
// the socket never sees it; it is taken before the first byte moves.
bool FtpSession::mayStartTransfer(TransferWatch *watch)
{
    *watch = watchControl();
    ControlAction action = controlLines();
    if (action == ControlAction::StopWatching)
        watch->Control = INVALID_SOCKET;
    return action != ControlAction::Abort;
}

ControlAction FtpSession::controlDuringTransfer()
{
    char buffer[4096];
    int received = recv(control_, buffer, sizeof buffer, 0);
    if (received <= 0)
        return ControlAction::StopWatching;  // the client went away; the session ends after the transfer
    reader_.append(buffer, static_cast<size_t>(received));
    return controlLines();
}

ControlAction FtpSession::controlLines()
{
    std::string line;
    LineStatus status;
    while ((status = reader_.next(&line)) == LineStatus::Complete) {
        Command command;
        if (!ParseCommand(line, &command)) {
            reply("500 Syntax error, command unrecognized.");
        } else if (command.Verb == "ABOR") {
            abortRequested_ = true;
            return ControlAction::Abort;
        } else if (command.Verb == "NOOP") {
            reply("200 OK.");  // some clients keep the control connection alive through long transfers
        } else if (command.Verb == "QUIT") {
            quitQueued_ = true;
            return ControlAction::StopWatching;  // what follows QUIT stays unread
        } else {
            reply("503 A transfer is in progress; wait for its reply, or send ABOR.");
        }
        if (ended_)
            return ControlAction::Abort;
    }
    // An over-long line is answered once the transfer has ended, when the
    // session reads it again.
    return status == LineStatus::TooLong ? ControlAction::Abort : ControlAction::Continue;
}

void FtpSession::replyTransferEnd(const TransferOutcome &outcome, const char *done)
{
    switch (outcome.End) {
    case TransferEnd::Complete:
        reply(done);
        break;
    case TransferEnd::Aborted:
        reply("426 Transfer aborted.");
        break;
    case TransferEnd::Idle:
        reply("426 No data moved for " + std::to_string(server_.Options.IdleTimeout) + " seconds; transfer aborted.");
        break;
    default:
        reply("426 Connection closed; transfer aborted.");
        break;
    }
    if (abortRequested_) {
        abortRequested_ = false;
        reply("226 Abort successful.");
    }
}
