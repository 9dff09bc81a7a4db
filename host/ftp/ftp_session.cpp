// The session loop: the greeting, the reading of command lines with their
// time limits, the command table and the dispatch to its handlers (HELP
// lists the table), the replies, and the paths the handlers name. The
// handlers live by family in the *_commands.cpp files beside this one.
#include "host/ftp/ftp_session.h"

#include "host/ftp/served_folder.h"
#include "host/ftp/socket_io.h"

namespace {

const unsigned ReplyStallTimeout = 60000;
// Once the server stops, what a session still has to say must be out within
// this, and its close within StopLinger more: the whole server ends in 2 s.
const unsigned LastWordsTime = 500;
const unsigned StopLinger = 300;
const int MaxBadCommands = 20;

// Milliseconds left of span since start, 0 once it has passed.
DWORD Left(DWORD start, DWORD span)
{
    DWORD gone = GetTickCount() - start;
    return gone < span ? span - gone : 0;
}

}  // namespace

const FtpSession::CommandEntry FtpSession::Commands[] = {
    {"USER", false, &FtpSession::onUser}, {"PASS", false, &FtpSession::onPass},
    {"QUIT", false, &FtpSession::onQuit}, {"SYST", false, &FtpSession::onSyst},
    {"FEAT", false, &FtpSession::onFeat}, {"NOOP", false, &FtpSession::onNoop},
    {"HELP", false, &FtpSession::onHelp}, {"AUTH", false, &FtpSession::onNotImplemented},
    {"PBSZ", false, &FtpSession::onNotImplemented}, {"PROT", false, &FtpSession::onNotImplemented},
    {"OPTS", false, &FtpSession::onOpts}, {"PORT", true, &FtpSession::onActiveMode},
    {"EPRT", true, &FtpSession::onActiveMode}, {"PWD", true, &FtpSession::onPwd},
    {"XPWD", true, &FtpSession::onPwd}, {"CWD", true, &FtpSession::onCwd},
    {"XCWD", true, &FtpSession::onCwd}, {"CDUP", true, &FtpSession::onCdup},
    {"XCUP", true, &FtpSession::onCdup}, {"TYPE", true, &FtpSession::onType},
    {"MODE", true, &FtpSession::onMode}, {"STRU", true, &FtpSession::onStru},
    {"PASV", true, &FtpSession::onPasv}, {"EPSV", true, &FtpSession::onEpsv},
    {"LIST", true, &FtpSession::onList}, {"NLST", true, &FtpSession::onNlst},
    {"SIZE", true, &FtpSession::onSize}, {"MDTM", true, &FtpSession::onMdtm},
    {"REST", true, &FtpSession::onRest}, {"RETR", true, &FtpSession::onRetr},
    {"STOR", true, &FtpSession::onStor}, {"DELE", true, &FtpSession::onDele},
    {"MKD", true, &FtpSession::onMkd}, {"XMKD", true, &FtpSession::onMkd},
    {"RMD", true, &FtpSession::onRmd}, {"XRMD", true, &FtpSession::onRmd},
    {"ALLO", true, &FtpSession::onAllo}, {"ABOR", true, &FtpSession::onAbor},
    {"APPE", true, &FtpSession::onAppe}, {"MFMT", true, &FtpSession::onMfmt},
    {"MLSD", true, &FtpSession::onMlsd}, {"MLST", true, &FtpSession::onMlst},
    {"RNFR", true, &FtpSession::onRnfr}, {"RNTO", true, &FtpSession::onRnto},
};

void FtpSession::onHelp(const std::string &)
{
    std::string verbs;
    for (const CommandEntry &entry : Commands)
        verbs += std::string(" ") + entry.Verb;
    reply("214-Commands:\r\n" + verbs + "\r\n214 End");
}

FtpSession::FtpSession(ServerContext &server, SOCKET control, long connection, const sockaddr_in &local,
                       const sockaddr_in &peer)
    : server_(server), control_(control), local_(local), peer_(peer),
      events_(server.Hook, server.Window, connection, AddressText(peer), AddressText(local))
{
    SetStallTimeout(control_, ReplyStallTimeout);
    connectedAt_ = GetTickCount();
    // The sync byte clients send as urgent data ahead of ABOR stays in the
    // stream, where the line reader takes it out with the rest of the sync.
    BOOL inline_ = TRUE;
    setsockopt(control_, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char *>(&inline_), sizeof inline_);
}

FtpSession::~FtpSession()
{
    passive_.stop();
    CloseGracefully(control_, server_.Stopping ? StopLinger : 2000);
}

void FtpSession::run()
{
    events_.connected();
    reply("220 TavikHook reference FTP server ready.");
    Command command;
    while (!ended_ && readCommand(&command))
        dispatch(command);
    if (!closeReported_)
        events_.closing();
}

bool FtpSession::reply(const std::string &line)
{
    std::string text = line + "\r\n";
    size_t sent = 0;
    bool whole = SendAll(control_, text.data(), text.size(), server_.Stopping, &sent);
    if (!whole && server_.Stopping) {
        // The replies that say why the session ends still go out, to a
        // client that takes them soon; one that does not read gets nothing.
        if (!stopNoticed_) {
            stopNoticed_ = true;
            lastWordsFrom_ = GetTickCount();
        }
        DWORD left = Left(lastWordsFrom_, LastWordsTime);
        whole = left > 0 && SendWithin(control_, text.data() + sent, text.size() - sent, left);
    }
    if (!whole)
        ended_ = true;  // a client that cannot be answered is gone
    return !ended_;
}

// The close is reported before the last reply, so that the log has it by
// the time the client sees the connection end.
void FtpSession::end(const std::string &line)
{
    events_.closing();
    closeReported_ = true;
    reply(line);
    ended_ = true;
}

// Only a whole command restarts the idle time, and nothing restarts the
// login time: a client that trickles a line a byte at a time holds its slot
// no longer than one that sends nothing.
bool FtpSession::readCommand(Command *command)
{
    DWORD idleFrom = GetTickCount();
    if (quitQueued_) {
        quitQueued_ = false;
        command->Verb = "QUIT";
        command->Argument.clear();
        return true;
    }
    while (!ended_) {
        std::string line;
        LineStatus status = reader_.next(&line);
        if (status == LineStatus::TooLong) {
            end("500 Command line too long; closing the connection.");
            return false;
        }
        if (status == LineStatus::Complete) {
            if (ParseCommand(line, command))
                return true;
            if (++badCommands_ >= MaxBadCommands)
                end("421 Too many bad commands; closing the connection.");
            else
                reply("500 Syntax error, command unrecognized.");
            continue;
        }
        DWORD loginLeft = loggedIn_ ? INFINITE : Left(connectedAt_, server_.Options.LoginTimeout * 1000);
        DWORD idleLeft = Left(idleFrom, server_.Options.IdleTimeout * 1000);
        if (loginLeft == 0) {
            end("421 Login timeout; closing the connection.");
            return false;
        }
        if (idleLeft == 0) {
            end("421 Idle timeout; closing the connection.");
            return false;
        }
        WaitResult wait = WaitReadable(control_, loginLeft < idleLeft ? loginLeft : idleLeft, server_.Stopping);
        if (wait == WaitResult::TimedOut)
            continue;
        if (wait == WaitResult::Stopped) {
            end("421 The server is shutting down.");
            return false;
        }
        char buffer[4096];
        int received = wait == WaitResult::Ready ? recv(control_, buffer, sizeof buffer, 0) : -1;
        if (received <= 0)
            return false;  // the client went away
        reader_.append(buffer, static_cast<size_t>(received));
    }
    return false;
}

void FtpSession::dispatch(const Command &command)
{
    for (const CommandEntry &entry : Commands) {
        if (command.Verb != entry.Verb)
            continue;
        if (entry.NeedsLogin && !loggedIn_) {
            reply("530 Please log in with USER and PASS.");
            return;
        }
        badCommands_ = 0;
        if (command.Verb != "RNTO")
            renameFrom_.clear();  // RNTO must come right after its RNFR
        (this->*entry.Run)(command.Argument);
        return;
    }
    if (++badCommands_ >= MaxBadCommands)
        end("421 Too many bad commands; closing the connection.");
    else
        reply("502 Command not implemented.");
}

bool FtpSession::resolve(const std::string &argument, ServedPath *path, std::string *local)
{
    switch (ResolveServedPath(cwd_, argument, path)) {
    case PathVerdict::Inside:
        *local = LocalPathOf(server_.Root, *path);
        if (local->size() >= MAX_PATH) {
            reply("550 Path too long.");
            return false;
        }
        if (!NamesByLongNames(*local, path->Relative)) {
            reply("550 Use the long name, as listings show it; short 8.3 names are refused.");
            return false;
        }
        return true;
    case PathVerdict::Escapes:
        reply("550 Path leaves the served folder.");
        return false;
    case PathVerdict::TooLong:
        reply("550 Path too long.");
        return false;
    case PathVerdict::Forbidden:
    default:
        reply("550 Path not allowed.");
        return false;
    }
}

bool FtpSession::mayWrite()
{
    if (!canWrite_)
        reply("550 Permission denied.");
    return canWrite_;
}

bool FtpSession::findFile(const std::string &argument, ServedPath *path, std::string *local, FolderEntry *entry)
{
    if (!resolve(argument, path, local))
        return false;
    if (DescribeEntry(*local, entry) && !entry->Folder)
        return true;
    reply("550 No such file.");
    return false;
}
