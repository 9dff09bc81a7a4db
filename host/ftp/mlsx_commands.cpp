// MLSD and MLST (RFC 3659): listings in facts that clients parse instead
// of guessing at "ls -l" lines, and OPTS MLST, which picks the facts.
#include "host/ftp/ftp_session.h"

namespace {

std::string FactsOf(const FolderEntry &entry, const std::string &name, unsigned facts)
{
    return FactsLine(entry.Folder ? EntryKind::Folder : EntryKind::File, entry.Size, entry.Stamp, name, facts);
}

}  // namespace

void FtpSession::onMlsd(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local))
        return;
    std::vector<FolderEntry> entries;
    FolderEntry folder;
    if (!DescribeEntry(local, &folder)) {
        reply("550 No such folder.");
        return;
    }
    if (!folder.Folder) {
        reply("501 Not a folder; MLST describes a file.");
        return;
    }
    if (!ReadFolder(local, &entries)) {
        reply("550 Cannot read the folder.");
        return;
    }
    if (!passive_.isListening()) {
        reply("425 Use PASV or EPSV first.");
        return;
    }
    std::string text = FactsLine(EntryKind::ListedFolder, 0, folder.Stamp, ".", facts_) + "\r\n";
    // The served folder has no parent that a client could reach.
    FolderEntry parent;
    if (!path.Relative.empty() && DescribeEntry(local.substr(0, local.find_last_of('\\')), &parent))
        text += FactsLine(EntryKind::ParentFolder, 0, parent.Stamp, "..", facts_) + "\r\n";
    for (const FolderEntry &entry : entries)
        text += FactsOf(entry, entry.Name, facts_) + "\r\n";
    sendOverData(text, "150 Here comes the listing.");
}

// The entry goes on the control connection, as the one line of a 250 reply.
void FtpSession::onMlst(const std::string &argument)
{
    ServedPath path;
    std::string local;
    if (!resolve(argument, &path, &local))
        return;
    FolderEntry entry;
    if (!DescribeEntry(local, &entry)) {
        reply("550 No such file or folder.");
        return;
    }
    reply("250-Listing " + path.Virtual + "\r\n " + FactsOf(entry, path.Virtual, facts_) + "\r\n250 End");
}

void FtpSession::onOpts(const std::string &argument)
{
    std::string command = argument.substr(0, argument.find(' '));
    if (lstrcmpiA(command.c_str(), "MLST") != 0) {
        reply("502 Command not implemented.");
        return;
    }
    size_t space = argument.find(' ');
    facts_ = ParseFactSelection(space == std::string::npos ? "" : argument.substr(space + 1));
    std::string names = FactNames(facts_);
    reply("200 MLST OPTS" + (names.empty() ? "" : " " + names));
}
