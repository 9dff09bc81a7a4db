// MDTM reads a file's modification time; MFMT, and MDTM given a time
// first, set it, as clients do after an upload to keep the original's.
#include "host/ftp/ftp_session.h"

#include "host/ftp/modify_time.h"

// A file may itself be named like "20261208090507 x": that name is read,
// not taken for a time to set.
bool FtpSession::namesFile(const std::string &argument)
{
    ServedPath path;
    return ResolveServedPath(cwd_, argument, &path) == PathVerdict::Inside &&
           IsFile(LocalPathOf(server_.Root, path));
}

void FtpSession::setModifyTime(const std::string &target, const FileStamp &stamp)
{
    ServedPath path;
    std::string local;
    if (!resolve(target, &path, &local) || !mayWrite())
        return;
    if (!IsFile(local)) {
        reply("550 No such file.");
        return;
    }
    if (!SetModifyTime(local, stamp)) {
        reply("550 Cannot set the time of that file.");
        return;
    }
    // The file system may keep another time: FAT's 2 s steps, the range it
    // holds, or no change at all for 1601-01-01 00:00:00, a file time of 0.
    FolderEntry entry;
    if (!DescribeEntry(local, &entry)) {
        reply("550 Cannot read the time of that file back.");
        return;
    }
    reply(ModifyReply(entry.Stamp, target));
}

void FtpSession::onMdtm(const std::string &argument)
{
    FileStamp stamp;
    std::string target;
    if (ParseTimeAndPath(argument, &stamp, &target) && !namesFile(argument)) {
        setModifyTime(target, stamp);
        return;
    }
    ServedPath path;
    std::string local;
    FolderEntry entry;
    if (findFile(argument, &path, &local, &entry))
        reply(MdtmReply(entry.Stamp));
}

void FtpSession::onMfmt(const std::string &argument)
{
    FileStamp stamp;
    std::string target;
    if (!ParseTimeAndPath(argument, &stamp, &target)) {
        reply("501 MFMT needs a time, YYYYMMDDHHMMSS in UTC, and a file.");
        return;
    }
    setModifyTime(target, stamp);
}
