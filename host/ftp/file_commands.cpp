// The current folder and what is in the served folder, without a data
// connection: PWD, CWD, CDUP, SIZE, DELE, MKD and RMD.
#include "host/ftp/ftp_session.h"

void FtpSession::onPwd(const std::string &)
{
    reply("257 " + QuotedFolder(cwd_) + " is the current folder.");
}

// resolve sends its own refusal, and cwd_ changes only after the folder is found to exist, so a
// failed CWD leaves the session where it was.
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
    // From "/a/b" this gives "/a"; at "/" the ".." would climb out, so resolve answers 550 and the
    // folder stays.
    onCwd("..");
}

void FtpSession::onSize(const std::string &argument)
{
    ServedPath path;
    std::string local;
    FolderEntry entry;
    if (findFile(argument, &path, &local, &entry))
        reply("213 " + std::to_string(entry.Size));
}

void FtpSession::onDele(const std::string &argument)
{
    ServedPath path;
    std::string local;
    // Either call has already replied when it returns false, and || stops at the first, so the
    // client gets one reply.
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
    // An empty Relative is the served folder itself, which RMD must not remove; RemoveDirectoryA
    // fails on a folder that still has entries.
    bool removed = !path.Relative.empty() && RemoveDirectoryA(local.c_str());
    reply(removed ? "250 Folder removed." : "550 Cannot remove that folder.");
}
