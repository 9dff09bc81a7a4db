// A fixture that runs the real TavikHook.dll in the reference host: a
// private folder holding a copy of the DLL and its TavikHook.ini, a server
// window with its log control, a clean HKCU\TavikHook, and the platform
// faults reset to none.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include "host/event_record.h"
#include "host/hook_library.h"
#include "host/platform_faults.h"
#include "host/server_window.h"

// The lock the hook and the operators' tools take around the counters.
constexpr char CounterMutexName[] = "Local\\TavikHook.Counters";

// 2002-03-05 09:05:07 UTC, a Tuesday: the time most line tests are set to.
constexpr unsigned int TuesdayMorning = 1015319107;

struct RegistryValue {
    DWORD Type;
    std::vector<unsigned char> Data;
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes TavikHook.ini into the hook's folder.
    void WriteIni(const std::string &text);
    // A settings file with the activity log on, plus extra lines for GLOBAL
    // and for the Upload and Download sections.
    void WriteLoggingIni(const std::string &global = "", const std::string &upload = "",
                         const std::string &download = "");
    // Copies the DLL into the folder under this name and loads it there.
    void LoadHook(const std::string &dllName = "TavikHook.dll");
    // Sets the clock the hook sees and a zone of UTC, for exact timestamps.
    void FixTime(unsigned int time = TuesdayMorning);
    // Starts and ends a thread: the DLL reloads its settings at its attach.
    void StartThread();

    // Fires one event; the host window is that of the fixture unless set.
    WORD Fire(EventFields fields, const char **reply = nullptr);
    EventFields Event(DWORD code, LONG connection = 1, const std::string &client = "192.0.2.10");

    std::string LogPath() const { return folder_ + "\\activity.log"; }
    bool LogExists() const;
    std::string LogBytes() const;
    std::string WindowText() const { return window_.logText(); }

    std::string folder_;
    ServerWindow window_;
    HookLibrary hook_;
};

// HKCU\TavikHook as the test sees it, read and written past the hook.
std::optional<RegistryValue> ReadCounterValue(const std::string &name);
// The value when it is what the hook writes: a REG_DWORD of 4 bytes.
std::optional<DWORD> ReadDword(const std::string &name);
void WriteCounterValue(const std::string &name, DWORD type, const void *data, DWORD size);
void WriteDword(const std::string &name, DWORD value);
void DeleteCounterKey();

std::string ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::string &bytes);
// Splits on CR LF; a trailing empty piece after the last CR LF is dropped.
std::vector<std::string> SplitCrLf(const std::string &text);
