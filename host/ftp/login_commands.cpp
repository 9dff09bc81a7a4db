// USER, PASS and QUIT: the start and the end of a session. A login is
// checked against the accounts file, or taken as anonymous when the server
// allows it; failed ones cost time and, in a run, the connection.
#include "host/ftp/ftp_session.h"

namespace {

const int MaxFailedLogins = 3;
const size_t EchoedNameRoom = 64;

bool IsAnonymousName(const std::string &name)
{
    return lstrcmpiA(name.c_str(), "anonymous") == 0 || lstrcmpiA(name.c_str(), "ftp") == 0;
}

// Sleeps up to milliseconds, and no longer than the server runs.
void Pause(uint64_t milliseconds, const std::atomic<bool> &stopping)
{
    DWORD start = GetTickCount(), span = static_cast<DWORD>(milliseconds);
    while (!stopping) {
        DWORD gone = GetTickCount() - start;
        if (gone >= span)
            break;
        DWORD left = span - gone;
        Sleep(left < 100 ? left : 100);
    }
}

}  // namespace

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
    // The password is not even checked: a guesser who has found it must
    // not learn so while blocked.
    if (server_.Guard.loginBlocked(peer_)) {
        refuseLogin("530 Too many failed logins from your address; try again later.");
        return;
    }
    bool anonymous = server_.Options.Anonymous && IsAnonymousName(user);
    if (anonymous || CheckPassword(server_.Accounts, user, argument)) {
        server_.Guard.loginSucceeded(peer_);
        loggedIn_ = true;
        canWrite_ = !anonymous || server_.Options.AnonymousUpload;
        events_.loggedIn(anonymous ? "anonymous" : user);
        reply("230 User " + (anonymous ? std::string("anonymous") : user) + " logged in.");
        return;
    }
    // Only this session waits; the guess rate of the address falls with it.
    Pause(server_.Guard.loginFailed(peer_), server_.Stopping);
    refuseLogin("530 Login incorrect.");
}

void FtpSession::refuseLogin(const std::string &line)
{
    if (++failedLogins_ >= MaxFailedLogins)
        end("421 Too many failed logins; closing the connection.");
    else
        reply(line);
}

void FtpSession::onQuit(const std::string &)
{
    end("221 Goodbye.");
}
