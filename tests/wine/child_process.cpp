/*
 * Starts a program with its output redirected into a pipe, which a reader thread drains into a
 * string while the caller polls, waits or collects the exit code. The string is shared between
 * that thread and the caller, so each access takes the lock. The reader stops only when the last
 * write end of the pipe closes, and both the clean-up and the wait for the exit code are ordered
 * around that.
 */
#include "child_process.h"

#include <chrono>
#include "hook_fixture.h"

static const DWORD HangGuardMs = 120000;

ChildProcess::ChildProcess(const std::string &program, const std::string &arguments, const std::string &workingFolder)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return;
    // The pipe was created with both ends inheritable; the child should get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::string exe = ProgramFolder() + program;
    // The quotes keep a folder with spaces inside the first argument. CreateProcessA takes a
    // non-const buffer, hence the local string.
    std::string commandLine = "\"" + exe + "\" " + arguments;
    started_ = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                              workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info_);
    CloseHandle(writeEnd);  // the pipe ends when the child's copy closes
    if (!started_) {
        CloseHandle(readEnd);
        return;
    }
    reader_ = std::thread([this, readEnd] {
        char buffer[4096];
        DWORD got = 0;
        // Draining all the time keeps the child from blocking on a full pipe. ReadFile fails once
        // the write ends are closed, which ends the loop.
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> hold(lock_);
            for (DWORD i = 0; i < got; i++)
                if (buffer[i] != '\r')
                    output_ += buffer[i];
        }
        CloseHandle(readEnd);
    });
}

ChildProcess::~ChildProcess()
{
    // Ending the child closes its write end; without that the join below could wait forever. The
    // handles go last because running() needs the process handle.
    if (started_ && running())
        TerminateProcess(info_.hProcess, 99);
    if (reader_.joinable())
        reader_.join();
    if (started_) {
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }
}

std::string ChildProcess::output()
{
    std::lock_guard<std::mutex> hold(lock_);
    return output_;
}

bool ChildProcess::waitForOutput(const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangGuardMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos)
            return true;
        if (!running() && !reader_.joinable())
            return false;
        Sleep(20);
    }
    return false;
}

int ChildProcess::finish()
{
    if (WaitForSingleObject(info_.hProcess, HangGuardMs) != WAIT_OBJECT_0)
        return -1;
    // Joining before returning means output() then holds everything printed. A second join would
    // throw, so call this once after a successful start.
    reader_.join();
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
}

ProgramRun RunProgram(const std::string &program, const std::string &arguments, const std::string &workingFolder)
{
    ChildProcess process(program, arguments, workingFolder);
    if (!process.started())
        return {-1, "could not start " + program};
    // On a timeout this is -1 with the output so far, and the destructor then ends the child.
    int code = process.finish();
    return {code, process.output()};
}

bool ProgramBuilt(const std::string &program)
{
    return GetFileAttributesA((ProgramFolder() + program).c_str()) != INVALID_FILE_ATTRIBUTES;
}
