// RNFR and RNTO: a rename within the served folder that never replaces
// what is already there.
#include "host/ftp/ftp_session.h"

void FtpSession::onRnfr(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    if (path.Relative.empty()) {
        reply("550 The served folder cannot be renamed.");
        return;
    }
    if (!IsFile(local) && !IsFolder(local)) {
        reply("550 No such file or folder.");
        return;
    }
    renameFrom_ = local;
    reply("350 Ready for RNTO.");
}

void FtpSession::onRnto(const std::string &argument)
{
    std::string from = renameFrom_;
    renameFrom_.clear();
    if (from.empty()) {
        reply("503 Send RNFR first.");
        return;
    }
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local) || !mayWrite())
        return;
    // Names differing only in case are one name here, so a rename that
    // would only change the case is refused as well.
    if (path.Relative.empty() || IsFile(local) || IsFolder(local)) {
        reply("550 That name is taken.");
        return;
    }
    if (!IsFolder(local.substr(0, local.find_last_of('\\')))) {
        reply("550 No such folder.");
        return;
    }
    if (!RenameEntry(from, local)) {
        reply("550 Cannot rename that.");
        return;
    }
    reply("250 Renamed to " + path.Virtual + ".");
}
