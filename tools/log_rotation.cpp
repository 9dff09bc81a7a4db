/*
 * Works out names and waits for a log rotation from text and numbers alone. DatedLogName makes a
 * name from the log's own, and RenamedLogPath can then put it into the log's folder, which
 * FolderOf cuts from the path.
 */
#include "tools/log_rotation.h"

#include <cctype>
#include <cstdio>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool HasDrive(const std::string &path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A yield, before a wait of the timer's granularity, catches the end of an
// event that is under way.
const int ImmediateTries = 10;

}  // namespace

std::string FolderOf(const std::string &path)
{
    std::size_t end = path.find_last_of("\\/");
    // "C:app.log" has no separator but still names a drive; its "C:" is kept so that the new name
    // stays on that drive.
    if (end == std::string::npos)
        return HasDrive(path) ? path.substr(0, 2) : std::string();
    return path.substr(0, end + 1);
}

std::string DatedLogName(const std::string &logName, const LocalTime &local, int serial)
{
    std::size_t dot = logName.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = logName.size();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", local.Year, local.Month, local.Day, local.Hour,
                  local.Minute, local.Second);
    std::string name = logName.substr(0, dot) + stamp;
    if (serial >= 2)
        name += "-" + std::to_string(serial);
    return name + logName.substr(dot);
}

std::string RenamedLogPath(const std::string &logPath, const std::string &newName)
{
    if (HasDrive(newName) || (!newName.empty() && IsSeparator(newName[0])))
        return newName;
    return FolderOf(logPath) + newName;
}

int RotateRetryWaitMs(int tries, long long elapsedMs)
{
    if (elapsedMs >= RotateBudgetMs)
        return -1;
    // Failed tries 0 to 9 give a wait of 0, later ones 1 ms, until 5000 ms have passed.
    return tries < ImmediateTries ? 0 : 1;
}
