// One client's control connection, on a thread of its own, from the
// greeting to the close: its commands, its transfers and its hook events.
#pragma once

#include <winsock2.h>
#include <atomic>
#include <string>
#include <vector>
#include "host/ftp/accounts.h"
#include "host/ftp/address_guard.h"
#include "host/ftp/command_line.h"
#include "host/ftp/data_channel.h"
#include "host/ftp/ftp_options.h"
#include "host/ftp/ftp_paths.h"
#include "host/ftp/listing_facts.h"
#include "host/ftp/served_folder.h"
#include "host/ftp/session_events.h"
#include "host/ftp/transfer_loop.h"

// What every session of one server shares; it outlives them all.
struct ServerContext {
    const FtpOptions &Options;
    std::string Root;  // full Windows path of the served folder
    const std::vector<Account> &Accounts;
    const HookLibrary &Hook;
    HWND Window;
    std::atomic<bool> &Stopping;
    AddressGuard &Guard;
};

class FtpSession {
public:
    FtpSession(ServerContext &server, SOCKET control, long connection, const sockaddr_in &local,
               const sockaddr_in &peer);
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;
    ~FtpSession();

    void run();

private:
    typedef void (FtpSession::*Handler)(const std::string &argument);
    struct CommandEntry {
        const char *Verb;
        bool NeedsLogin;
        Handler Run;
    };
    static const CommandEntry Commands[];

    // The loop, the replies, the paths and HELP (ftp_session.cpp).
    bool reply(const std::string &line);
    void end(const std::string &line);
    bool readCommand(Command *command);
    void dispatch(const Command &command);
    bool resolve(const std::string &argument, ServedPath *path, std::string *local);
    bool mayWrite();
    // A plain file there, or a 550 reply.
    bool findFile(const std::string &argument, ServedPath *path, std::string *local, FolderEntry *entry);
    void onHelp(const std::string &argument);

    // USER, PASS, QUIT (login_commands.cpp).
    void onUser(const std::string &argument);
    void onPass(const std::string &argument);
    void refuseLogin(const std::string &line);
    void onQuit(const std::string &argument);

    // SYST, FEAT, NOOP, AUTH, PBSZ, PROT (server_commands.cpp).
    void onSyst(const std::string &argument);
    void onFeat(const std::string &argument);
    void onNoop(const std::string &argument);
    void onNotImplemented(const std::string &argument);

    // PWD, CWD, CDUP, SIZE, DELE, MKD, RMD (file_commands.cpp).
    void onPwd(const std::string &argument);
    void onCwd(const std::string &argument);
    void onCdup(const std::string &argument);
    void onSize(const std::string &argument);
    void onDele(const std::string &argument);
    void onMkd(const std::string &argument);
    void onRmd(const std::string &argument);

    // LIST, NLST (listing_commands.cpp).
    void sendListing(const std::string &argument, bool namesOnly);
    void onList(const std::string &argument);
    void onNlst(const std::string &argument);

    // The data connection, its settings and the transfers (transfer_commands.cpp).
    void onActiveMode(const std::string &argument);
    void onPasv(const std::string &argument);
    void onEpsv(const std::string &argument);
    void onType(const std::string &argument);
    void onMode(const std::string &argument);
    void onStru(const std::string &argument);
    void onAllo(const std::string &argument);
    void onRest(const std::string &argument);
    void onAbor(const std::string &argument);
    void onRetr(const std::string &argument);
    void onStor(const std::string &argument);
    void onAppe(const std::string &argument);
    enum TransferKind { TransferDownload, TransferUpload };
    bool hookAllows(TransferKind kind);
    void finishTransfer(TransferKind kind, SOCKET data, HANDLE file, const TransferOutcome &outcome,
                        const std::string &local);
    SOCKET openDataConnection();
    // A listing on the data connection, after the 150 reply preamble.
    void sendOverData(const std::string &text, const std::string &preamble);
    void receiveUpload(const std::string &argument, bool append);

    // While data moves (transfer_control.cpp).
    TransferWatch watchControl();
    // False when a command already read (ABOR) ends the transfer before it starts.
    bool mayStartTransfer(TransferWatch *watch);
    ControlAction controlDuringTransfer();
    ControlAction controlLines();
    void replyTransferEnd(const TransferOutcome &outcome, const char *done);

    // MDTM, MFMT (modify_time_commands.cpp).
    bool namesFile(const std::string &argument);
    void setModifyTime(const std::string &target, const FileStamp &stamp);
    void onMdtm(const std::string &argument);
    void onMfmt(const std::string &argument);

    // MLSD, MLST, OPTS (mlsx_commands.cpp).
    void onMlsd(const std::string &argument);
    void onMlst(const std::string &argument);
    void onOpts(const std::string &argument);

    // RNFR, RNTO (rename_commands.cpp).
    void onRnfr(const std::string &argument);
    void onRnto(const std::string &argument);

    ServerContext &server_;
    SOCKET control_;
    sockaddr_in local_;
    sockaddr_in peer_;
    SessionEvents events_;
    CommandLineReader reader_;
    PassiveListener passive_;
    std::string pendingUser_;
    bool loggedIn_ = false;
    bool canWrite_ = false;
    std::string cwd_ = "/";
    uint64_t restart_ = 0;
    int failedLogins_ = 0;
    int badCommands_ = 0;
    DWORD connectedAt_ = 0;
    bool stopNoticed_ = false;
    DWORD lastWordsFrom_ = 0;  // when the first reply after the server began to stop went out
    bool ended_ = false;
    unsigned facts_ = AllFacts;  // what MLSD and MLST show, as OPTS MLST chose
    std::string renameFrom_;     // the local path RNFR named, until the next command
    bool abortRequested_ = false;
    bool quitQueued_ = false;    // QUIT came during a transfer and runs after it
    bool closeReported_ = false;
};
