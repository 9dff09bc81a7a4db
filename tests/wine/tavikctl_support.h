// tavikctl run the way an operator runs it, and what it printed.
#pragma once

#include <optional>
#include <string>
#include "child_process.h"
#include "hook_fixture.h"

// The hook's fixture, for comparing what the tool says with what the DLL does.
class TavikctlTest : public HookTest {
protected:
    void SetUp() override
    {
        HookTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!ProgramBuilt("tavikctl.exe"))
            GTEST_SKIP() << "built without the tools";
    }
};

// A path or other text as one command-line argument.
inline std::string Quote(const std::string &text)
{
    return "\"" + text + "\"";
}

inline ProgramRun Tavikctl(const std::string &arguments, const std::string &workingFolder = "")
{
    return RunProgram("tavikctl.exe", arguments, workingFolder);
}

inline bool Has(const ProgramRun &run, const std::string &text)
{
    return run.Output.find(text) != std::string::npos;
}

// The rest of the first output line that begins with `start`.
inline std::optional<std::string> LineAfter(const ProgramRun &run, const std::string &start)
{
    std::string text = "\n" + run.Output;
    size_t at = text.find("\n" + start);
    if (at == std::string::npos)
        return std::nullopt;
    at += 1 + start.size();
    return text.substr(at, text.find('\n', at) - at);
}

// A usage error as tavikctl gives one: exit 2, the reason on one line, then
// where the usage of `command` ("" for the whole page) is; not the page itself.
inline ::testing::AssertionResult IsUsageError(const ProgramRun &run, const std::string &command)
{
    std::string hint = "try 'tavikctl " + (command.empty() ? "" : command + " ") + "--help'\n";
    size_t end = run.Output.find('\n');
    if (run.ExitCode != 2)
        return ::testing::AssertionFailure() << "exit " << run.ExitCode << "\n" << run.Output;
    if (run.Output.compare(0, 10, "tavikctl: ") != 0 || end == std::string::npos || run.Output.substr(end + 1) != hint)
        return ::testing::AssertionFailure() << "not one line and the hint " << hint << run.Output;
    return ::testing::AssertionSuccess();
}
