/*
 * Gives measuring programs a clock, order statistics, scratch folders, registry counters and a
 * loaded copy of the hook. A run makes a folder with NewStageFolder and passes it to StageHook,
 * which fills it, loads the DLL and redirects its counters below CounterParent. The counter
 * functions work directly on CounterKey, under that parent, so a program can preset and check
 * counts from outside the hook. Cleaning up is left to the caller, through RemoveTree and
 * DeleteCounters.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include "host/platform_faults.h"

namespace bench {

const char CounterParent[] = "Software\\TavikHook bench";
const char CounterKey[] = "Software\\TavikHook bench\\TavikHook";

double Now()
{
    // The frequency is fixed while the system runs, so it is queried once, at the first call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Takes its own copy, so sorting leaves the caller's order alone; Percentile does the same.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // An even count has two middle values and takes their mean: 1, 2, 4, 9 gives 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    // Nearest rank, with no interpolation: 100 values at 0.99 give 98.01 + 0.5, cut to index 98,
    // the 99th smallest. The share must lie between 0 and 1, or the index leaves the vector.
    size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    // Puts just this one element in its sorted place, which is cheaper than a full sort.
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

std::string ScratchRoot(const char *program)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA's text ends in a backslash, so the program name follows directly. The process
    // id keeps runs at the same time apart.
    return std::string(temp) + program + "-" + std::to_string(GetCurrentProcessId());
}

void RemoveTree(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following "." would recurse without end, and ".." would delete outside the folder.
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        // The search holds the folder open, so it must be closed before RemoveDirectoryA can
        // remove the folder.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

bool WriteTextFile(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, not just a failed call.
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    return ok;
}

namespace {

DWORD ReadCounterAt(const std::string &path, const char *name)
{
    HKEY key;
    // An absent key or value reads as 0, so callers cannot tell it from a stored 0.
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return value;
}

void WriteCounterAt(const std::string &path, const char *name, DWORD value)
{
    HKEY key;
    // Creates the key and its missing parents, or opens it when it exists; a failure leaves the
    // counter unwritten without a word.
    if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
}

}  // namespace

DWORD ReadCounter(const char *name)
{
    return ReadCounterAt(CounterKey, name);
}

void WriteCounter(const char *name, DWORD value)
{
    WriteCounterAt(CounterKey, name, value);
}

std::string UserCounterKey(const std::string &identity)
{
    return std::string(CounterKey) + "\\Users\\" + identity;
}

DWORD ReadUserCounter(const std::string &identity, const char *name)
{
    return ReadCounterAt(UserCounterKey(identity), name);
}

void WriteUserCounter(const std::string &identity, const char *name, DWORD value)
{
    WriteCounterAt(UserCounterKey(identity), name, value);
}

void DeleteCounters()
{
    // RegDeleteKeyA refuses a key that still has subkeys, so the users' subkeys must go first.
    RegDeleteTreeA(HKEY_CURRENT_USER, CounterKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, CounterKey);
}

std::string NewStageFolder(const std::string &root)
{
    // Counts up for the life of the process, so two calls with the same root give different
    // folders. The root is created each time, and the failure when it already exists is ignored.
    static int staged = 0;
    std::string folder = root + "\\" + std::to_string(++staged);
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool StageHook(HookLibrary &hook, const std::string &dll, const std::string &folder, const std::string &ini,
               const std::string &users)
{
    hook.unload();  // one copy at a time: each folder's DLL has the same name
    std::string copy = folder + "\\TavikHook.dll";
    if (!CopyFileA(dll.c_str(), copy.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy %s to %s (error %lu)\n", dll.c_str(), copy.c_str(), GetLastError());
        return false;
    }
    std::string usersPath = folder + "\\TavikUsers.ini";
    // With an empty users text no file is written, so one left from an earlier staging in this
    // folder would still be read.
    DeleteFileA(usersPath.c_str());
    // The chain stops at the first failure, so the DLL loads only after its settings, and the
    // users file if any, are on disk.
    if (!WriteTextFile(folder + "\\TavikHook.ini", ini) || (!users.empty() && !WriteTextFile(usersPath, users)) ||
        !hook.load(copy)) {
        std::fprintf(stderr, "cannot stage or load %s (error %lu)\n", copy.c_str(), GetLastError());
        return false;
    }
    // An incomplete redirection is only reported: the hook stays loaded and the caller still gets
    // true.
    if (!platform_faults::Attach(hook.module()))
        std::fprintf(stderr, "not every import of the hook could be redirected\n");
    platform_faults::Reset();
    platform_faults::RedirectCounters(CounterParent);
    return true;
}

}  // namespace bench
