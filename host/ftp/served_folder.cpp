/*
 * Answers questions about local paths and opens, renames and stamps files through the ANSI Win32
 * calls, keeping no state between calls. Folder listings and lookups of a single entry fill the
 * same FolderEntry, with sizes joined from two halves and times in UTC. Handles from the Open
 * functions pass to the caller, who closes them. Failures come back as false or
 * INVALID_HANDLE_VALUE.
 */
#include "host/ftp/served_folder.h"

namespace {

FileStamp StampOf(const FILETIME &time)
{
    SYSTEMTIME utc = {};
    FileTimeToSystemTime(&time, &utc);
    return FileStamp{utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond};
}

FolderEntry EntryOf(const WIN32_FIND_DATAA &found)
{
    FolderEntry entry;
    entry.Name = found.cFileName;
    entry.Folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Win32 splits the size into two 32-bit halves: high 1 and low 5 make 4294967301. The cast
    // comes before the shift, which would otherwise overflow 32 bits.
    entry.Size = entry.Folder ? 0 : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.Stamp = StampOf(found.ftLastWriteTime);
    return entry;
}

}  // namespace

// Asks for the long form of the whole path and, while the end does not exist, drops the last part
// and asks again. With local "C:\srv\a\new.txt" and relative "a\new.txt", a missing new.txt leaves
// "C:\srv\a" and "a", whose long form must end in "\a". relative must be the exact end of local,
// since both are cut by the same count.
bool NamesByLongNames(const std::string &local, const std::string &relative)
{
    std::string path = local, tail = relative;
    while (!tail.empty()) {
        char found[MAX_PATH];
        DWORD length = GetLongPathNameA(path.c_str(), found, sizeof found);
        if (length > 0 && length < sizeof found) {
            // Compared without case, as the file system finds names.
            size_t at = length > tail.size() ? length - tail.size() : 0;
            return at > 0 && found[at - 1] == '\\' && lstrcmpiA(found + at, tail.c_str()) == 0;
        }
        DWORD error = GetLastError();
        // A long form that does not fit is longer than the path given: some part was short.
        if (length != 0 || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
            return false;
        // The separator goes with the dropped part. When no separator is left, tail becomes empty
        // and the loop ends, so the served folder's own path is not judged.
        size_t cut = tail.find_last_of('\\');
        size_t dropped = cut == std::string::npos ? tail.size() : tail.size() - cut;
        path.resize(path.size() - dropped);
        tail.resize(cut == std::string::npos ? 0 : cut);
    }
    return true;
}

bool IsFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DescribeEntry(const std::string &path, FolderEntry *entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
    // the name.
    entry->Name = path.substr(path.find_last_of("\\/") + 1);
    entry->Folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->Size = entry->Folder ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry->Stamp = StampOf(data.ftLastWriteTime);
    return true;
}

bool ReadFolder(const std::string &path, std::vector<FolderEntry> *entries)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    // The root of an empty drive has no "." entry to find, so "nothing found" on an existing
    // folder counts as an empty listing, not a failure.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND && IsFolder(path);
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            entries->push_back(EntryOf(found));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

HANDLE OpenForReading(const std::string &path)
{
    // Other readers may share the file, but an open for writing fails until this handle is closed.
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HANDLE OpenForWriting(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenForAppending(const std::string &path)
{
    // Append access without general write access makes the system put each write at the end,
    // wherever the file pointer stands.
    return CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SetModifyTime(const std::string &path, const FileStamp &stamp)
{
    SYSTEMTIME utc = {};
    utc.wYear = static_cast<WORD>(stamp.Year);
    utc.wMonth = static_cast<WORD>(stamp.Month);
    utc.wDay = static_cast<WORD>(stamp.Day);
    utc.wHour = static_cast<WORD>(stamp.Hour);
    utc.wMinute = static_cast<WORD>(stamp.Minute);
    utc.wSecond = static_cast<WORD>(stamp.Second);
    FILETIME time;
    // Refuses impossible dates, such as month 13, before the file is touched.
    if (!SystemTimeToFileTime(&utc, &time))
        return false;
    // Shared fully: a download of the file may be running.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The null pointers leave the creation and access times as they are.
    bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
    CloseHandle(file);
    return set;
}

bool RenameEntry(const std::string &from, const std::string &to)
{
    // With no flags the call itself fails when the target exists, even if it appeared after the
    // caller's own check.
    return MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
}

int CurrentYear()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return now.wYear;
}
