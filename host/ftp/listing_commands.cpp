// LIST and NLST: a folder, or one file, in the "ls -l" form or as bare
// names, over the data connection. MLSD and MLST are in mlsx_commands.cpp.
#include "host/ftp/ftp_session.h"

namespace {

// LIST and NLST arguments may start with "ls" options; they are dropped.
std::string WithoutListOptions(std::string argument)
{
    while (!argument.empty() && argument[0] == '-') {
        size_t space = argument.find(' ');
        argument = space == std::string::npos ? "" : argument.substr(space + 1);
    }
    return argument;
}

}  // namespace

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
    if (!passive_.isListening()) {
        reply("425 Use PASV or EPSV first.");
        return;
    }
    std::string text;
    int year = CurrentYear();
    for (const FolderEntry &entry : entries)
        text += (namesOnly ? entry.Name : ListLine(entry.Name, entry.Folder, entry.Size, entry.Stamp, year)) + "\r\n";
    sendOverData(text, "150 Here comes the listing.");
}

void FtpSession::onList(const std::string &argument)
{
    sendListing(argument, false);
}

void FtpSession::onNlst(const std::string &argument)
{
    sendListing(argument, true);
}
