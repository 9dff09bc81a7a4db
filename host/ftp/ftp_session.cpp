#include "host/ftp/ftp_session.h"

#include "host/ftp/ftp_replies.h"
#include "host/ftp/served_folder.h"
#include "host/ftp/socket_io.h"

namespace {

const unsigned DataConnectTimeout = 30000;
const unsigned ReplyStallTimeout = 60000;
const int MaxFailedLogins = 3;
const int MaxBadCommands = 20;
const size_t EchoedNameRoom = 64;
const char DefaultRefusal[] = "Transfer limit reached.";

bool IsAnonymousName(const std::string &name)
{
    return lstrcmpiA(name.c_str(), "anonymous") == 0 || lstrcmpiA(name.c_str(), "ftp") == 0;
}

// LIST and NLST arguments may start with "ls" options; they are dropped.
std::string WithoutListOptions(std::string argument)
{
    while (!argument.empty() && argument[0] == '-') {
        size_t space = argument.find(' ');
        argument = space == std::string::npos ? "" : argument.substr(space + 1);
    }
    return argument;
}

void CloseData(SOCKET data)
{
    shutdown(data, SD_SEND);  // the client reads to the end before it sees the close
    closesocket(data);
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

FtpSession::FtpSession(ServerContext &server, SOCKET control, long connection, const sockaddr_in &local,
                       const sockaddr_in &peer)
    : server_(server), control_(control), local_(local), peer_(peer),
      events_(server.Hook, server.Window, connection, AddressText(peer), AddressText(local))
{
    SetStallTimeout(control_, ReplyStallTimeout);
    // The sync byte clients send as urgent data ahead of ABOR stays in the
    // stream, where the line reader takes it out with the rest of the sync.
    BOOL inline_ = TRUE;
    setsockopt(control_, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char *>(&inline_), sizeof inline_);
}

FtpSession::~FtpSession()
{
    passive_.close();
    CloseGracefully(control_);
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
    if (!SendAll(control_, text.data(), text.size(), server_.Stopping))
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

bool FtpSession::readCommand(Command *command)
{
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
        WaitResult wait = WaitReadable(control_, server_.Options.IdleTimeout * 1000, server_.Stopping);
        if (wait == WaitResult::TimedOut) {
            end("421 Idle timeout; closing the connection.");
            return false;
        }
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
        if (local->size() < MAX_PATH)
            return true;
        reply("550 Path too long.");
        return false;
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

// Asked only once the command could run, so that a request the hook lets
// through is followed by its transfer.
bool FtpSession::hookAllows(TransferKind kind)
{
    if (!passive_.isOpen()) {
        reply("425 Use PASV or EPSV first.");
        return false;
    }
    std::string refusal;
    bool allowed = kind == TransferUpload ? events_.mayUpload(&refusal) : events_.mayDownload(&refusal);
    if (!allowed) {
        passive_.close();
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
    CloseHandle(file);
    if (kind == TransferUpload)
        events_.uploaded(outcome.Moved, local);
    else
        events_.downloaded(outcome.Moved, local);
    replyTransferEnd(outcome, "226 Transfer complete.");
}

SOCKET FtpSession::openDataConnection()
{
    SOCKET data = passive_.accept(peer_.sin_addr, DataConnectTimeout, server_.Stopping);
    if (data == INVALID_SOCKET)
        reply("425 Cannot open the data connection.");
    return data;
}

void FtpSession::onUser(const std::string &argument)
{
    if (loggedIn_) {
        reply("503 Already logged in.");
        return;
    }
    pendingUser_ = argument;
    if (server_.Options.Anonymous && IsAnonymousName(argument))
        reply("331 Anonymous login: send any password.");
    else
        reply("331 Password required for " + argument.substr(0, EchoedNameRoom) + ".");
}

void FtpSession::onPass(const std::string &argument)
{
    if (loggedIn_) {
        reply("503 Already logged in.");
        return;
    }
    if (pendingUser_.empty()) {
        reply("503 Log in with USER first.");
        return;
    }
    std::string user = pendingUser_;
    pendingUser_.clear();
    bool anonymous = server_.Options.Anonymous && IsAnonymousName(user);
    if (anonymous || CheckPassword(server_.Accounts, user, argument)) {
        loggedIn_ = true;
        canWrite_ = !anonymous || server_.Options.AnonymousUpload;
        events_.loggedIn(anonymous ? "anonymous" : user);
        reply("230 User " + (anonymous ? std::string("anonymous") : user) + " logged in.");
        return;
    }
    if (++failedLogins_ >= MaxFailedLogins)
        end("421 Too many failed logins; closing the connection.");
    else
        reply("530 Login incorrect.");
}

void FtpSession::onQuit(const std::string &)
{
    end("221 Goodbye.");
}

void FtpSession::onSyst(const std::string &)
{
    reply("215 UNIX Type: L8");
}

// No UTF8: names are in the server's ANSI code page.
void FtpSession::onFeat(const std::string &)
{
    reply("211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n MDTM\r\n MFMT\r\n " + MlstFeature(facts_) +
          "\r\n REST STREAM\r\n TVFS\r\n211 End");
}

void FtpSession::onNoop(const std::string &)
{
    reply("200 OK.");
}

void FtpSession::onHelp(const std::string &)
{
    std::string verbs;
    for (const CommandEntry &entry : Commands)
        verbs += std::string(" ") + entry.Verb;
    reply("214-Commands:\r\n" + verbs + "\r\n214 End");
}

void FtpSession::onNotImplemented(const std::string &)
{
    reply("502 Command not implemented.");
}

void FtpSession::onActiveMode(const std::string &)
{
    reply("502 Active mode is not supported; use PASV or EPSV.");
}

void FtpSession::onPwd(const std::string &)
{
    reply("257 " + QuotedFolder(cwd_) + " is the current folder.");
}

void FtpSession::onCwd(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local))
        return;
    if (!IsFolder(local)) {
        reply("550 No such folder.");
        return;
    }
    cwd_ = path.Virtual;
    reply("250 Folder changed to " + cwd_ + ".");
}

void FtpSession::onCdup(const std::string &)
{
    onCwd("..");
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

void FtpSession::onPasv(const std::string &)
{
    unsigned port = 0;
    if (!passive_.open(local_, &port)) {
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
    if (!passive_.open(local_, &port)) {
        reply("425 Cannot open a passive port.");
        return;
    }
    reply(EpsvReply(port));
}

void FtpSession::sendListing(const std::string &argument, bool namesOnly)
{
    ServedPath path;
    std::string local;
    if (!resolve(WithoutListOptions(argument), &path, &local))
        return;
    std::vector<FolderEntry> entries;
    FolderEntry single;
    if (IsFolder(local)) {
        if (!ReadFolder(local, &entries)) {
            reply("550 Cannot read the folder.");
            return;
        }
    } else if (DescribeEntry(local, &single)) {
        entries.push_back(single);
    } else {
        reply("550 No such file or folder.");
        return;
    }
    if (!passive_.isOpen()) {
        reply("425 Use PASV or EPSV first.");
        return;
    }
    std::string text;
    int year = CurrentYear();
    for (const FolderEntry &entry : entries)
        text += (namesOnly ? entry.Name : ListLine(entry.Name, entry.Folder, entry.Size, entry.Stamp, year)) + "\r\n";
    sendOverData(text, "150 Here comes the listing.");
}

void FtpSession::sendOverData(const std::string &text, const std::string &preamble)
{
    reply(preamble);
    SOCKET data = openDataConnection();
    if (data == INVALID_SOCKET)
        return;
    TransferOutcome outcome = SendText(data, text, watchControl());
    CloseData(data);
    replyTransferEnd(outcome, "226 Listing sent.");
}

void FtpSession::onList(const std::string &argument)
{
    sendListing(argument, false);
}

void FtpSession::onNlst(const std::string &argument)
{
    sendListing(argument, true);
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

void FtpSession::onSize(const std::string &argument)
{
    ServedPath path;
    std::string local;
    FolderEntry entry;
    if (findFile(argument, &path, &local, &entry))
        reply("213 " + std::to_string(entry.Size));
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
        passive_.close();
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
    TransferOutcome outcome = SendFile(data, file, watchControl());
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
    HANDLE file = append ? OpenForAppending(local) : OpenForWriting(local);
    if (file == INVALID_HANDLE_VALUE) {
        CloseData(data);
        reply(append ? "550 Cannot open the file." : "550 Cannot create the file.");
        return;
    }
    TransferOutcome outcome = ReceiveFile(data, file, watchControl());
    finishTransfer(TransferUpload, data, file, outcome, local);
}

void FtpSession::onDele(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    reply(IsFile(local) && DeleteFileA(local.c_str()) ? "250 File deleted." : "550 Cannot delete that file.");
}

void FtpSession::onMkd(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    if (CreateDirectoryA(local.c_str(), nullptr))
        reply("257 " + QuotedFolder(path.Virtual) + " created.");
    else
        reply("550 Cannot create that folder.");
}

void FtpSession::onRmd(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    bool removed = !path.Relative.empty() && RemoveDirectoryA(local.c_str());
    reply(removed ? "250 Folder removed." : "550 Cannot remove that folder.");
}

void FtpSession::onAllo(const std::string &)
{
    reply("202 No storage allocation needed.");
}

void FtpSession::onAbor(const std::string &)
{
    passive_.close();
    reply("226 No transfer to abort.");
}
