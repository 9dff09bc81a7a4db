// A program of the bin folder run as its own process, the way an operator
// or a second server runs it, with stdout and stderr read through one pipe.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <windows.h>

class ChildProcess {
public:
    // `program` is a file name in the test program's own folder.
    ChildProcess(const std::string &program, const std::string &arguments, const std::string &workingFolder = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // What it printed so far, CR dropped: console text mode adds them.
    std::string output();
    // True once the output holds the text. The deadline only keeps a broken
    // program from hanging the run.
    bool waitForOutput(const std::string &text);
    // Its exit code, or -1 when it does not end within the hang guard.
    int finish();

private:
    PROCESS_INFORMATION info_ = {};
    bool started_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
};

struct ProgramRun {
    int ExitCode;
    std::string Output;
};

ProgramRun RunProgram(const std::string &program, const std::string &arguments,
                      const std::string &workingFolder = "");
bool ProgramBuilt(const std::string &program);
