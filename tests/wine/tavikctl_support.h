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
