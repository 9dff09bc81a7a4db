/*
 * Builds the surroundings of one hook test and takes them down again, and gives tests raw access
 * to the files and registry values the hook works on. SetUp makes the folder, clears the counters
 * and starts the window; a test then writes its settings, calls LoadHook and sends events through
 * Fire. The file helpers keep bytes unchanged, so line ends can be compared exactly. The registry
 * helpers open the key afresh on each call and keep no handle between calls.
 */
#include "hook_fixture.h"

#include <atomic>
#include <fstream>
#include <sstream>

std::string ReadFileBytes(const std::string &path)
{
    // Binary mode keeps CR LF pairs as they stand. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> SplitCrLf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\n\r\nb" gives "a", "" and "b": empty lines inside the text are kept, and a lone CR or
    // LF stays part of its line.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Windows removes only empty directories, so the files go first. It works one level deep and
// ignores failures; SetUp copes with a folder that stays behind.
static void RemoveFolder(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                DeleteFileA((folder + "\\" + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

void HookTest::SetUp()
{
    // Shared by all fixtures of the process and raised on each attempt, so a retry never tries the
    // same name twice.
    static std::atomic<int> serial{0};
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Wine hands out process ids again, and a folder that an earlier run
    // could not remove may still carry this one: take the next free name.
    bool created = false;
    for (int attempt = 0; attempt < 1000 && !created; attempt++) {
        folder_ = std::string(temp) + "tavik-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
        created = CreateDirectoryA(folder_.c_str(), nullptr) != 0;
        // Only a taken name is worth another number; any other error would meet the next name too.
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    ASSERT_TRUE(created) << folder_;
    // The counters live in the user's registry, not in the private folder, so values of an earlier
    // test would otherwise still count.
    DeleteCounterKey();
    platform_faults::Reset();
    platform_faults::RedirectCounters("");
    ASSERT_TRUE(window_.start());
}

void HookTest::TearDown()
{
    // The DLL goes first: its file cannot be deleted while it is loaded, and its events use the
    // window.
    hook_.unload();
    window_.stop();
    platform_faults::Reset();
    RemoveFolder(folder_);
}

void HookTest::WriteIni(const std::string &text)
{
    WriteFileBytes(folder_ + "\\TavikHook.ini", text);
}

void HookTest::WriteLoggingIni(const std::string &global, const std::string &upload, const std::string &download)
{
    // The extra lines are joined as they are, so each must end in its own CR LF, or the next
    // section header would run on behind it.
    WriteIni("[GLOBAL]\r\nLogFile=" + LogPath() + "\r\nLogging=ON\r\n" + global + "[Upload]\r\n" + upload +
             "[Download]\r\n" + download);
}

void HookTest::LoadHook(const std::string &dllName)
{
    std::string target = folder_ + "\\" + dllName;
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "TavikHook.dll").c_str(), target.c_str(), FALSE));
    ASSERT_TRUE(hook_.load(target)) << "error " << GetLastError();
    ASSERT_TRUE(platform_faults::Attach(hook_.module()));
}

void HookTest::FixTime(unsigned int time)
{
    platform_faults::SetClock(time);
    platform_faults::SetFixedOffset(0);
}

static DWORD WINAPI IdleThread(LPVOID)
{
    return 0;
}

void HookTest::StartThread()
{
    HANDLE thread = CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A new thread runs the DLL's attach before its own function, so once it has ended the reload
    // is done.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

EventFields HookTest::Event(DWORD code, LONG connection, const std::string &client)
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = connection;
    fields.Client = client;
    fields.Local = "192.0.2.1";
    fields.User = "alice";
    fields.FileName = "report.pdf";
    fields.Window = window_.handle();
    return fields;
}

WORD HookTest::Fire(EventFields fields, const char **reply)
{
    EventRecord record(fields);
    WORD result = hook_.call(record.get());
    // The record ends with this call, so the pointer is read out here; the text itself is not
    // copied.
    if (reply)
        *reply = record.get()->ReplyText;
    return result;
}

// Tells a missing log from an empty one, which LogBytes cannot.
bool HookTest::LogExists() const
{
    return GetFileAttributesA(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string HookTest::LogBytes() const
{
    return ReadFileBytes(LogPath());
}

std::optional<RegistryValue> ReadCounterValue(const std::string &name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "TavikHook", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<RegistryValue> value;
    // The first query only asks for type and size, the second fetches the data. A missing key, a
    // missing value and a failed read all give nullopt.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        RegistryValue read{type, std::vector<unsigned char>(size)};
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, read.Data.data(), &size) == ERROR_SUCCESS)
            value = read;
    }
    RegCloseKey(key);
    return value;
}

std::optional<DWORD> ReadDword(const std::string &name)
{
    std::optional<RegistryValue> value = ReadCounterValue(name);
    // The registry does not tie REG_DWORD to four bytes, so the size is checked before the copy.
    if (!value || value->Type != REG_DWORD || value->Data.size() != 4)
        return std::nullopt;
    DWORD number;
    memcpy(&number, value->Data.data(), 4);
    return number;
}

void WriteCounterValue(const std::string &name, DWORD type, const void *data, DWORD size)
{
    HKEY key;
    // Opens the key if it exists and creates it if not, so a test can plant values before the hook
    // has written any.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "TavikHook", &key), ERROR_SUCCESS);
    RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

void WriteDword(const std::string &name, DWORD value)
{
    WriteCounterValue(name, REG_DWORD, &value, sizeof value);
}

void DeleteCounterKey()
{
    // With its subkeys: the users' counts live in TavikHook\Users.
    RegDeleteTreeA(HKEY_CURRENT_USER, "TavikHook");
    RegDeleteKeyA(HKEY_CURRENT_USER, "TavikHook");
}
