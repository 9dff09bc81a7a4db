// tavikctl: the operators' tool for TavikHook. It reads the settings and the
// counters with the hook's own code, so that it shows what the hook will do.
#include <cstdio>

#include "tools/command_support.h"
#include "tools/commands.h"

int main(int argc, char **argv)
{
    ParsedLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const CommandLine &line = parsed.Line;
    // Set before the switch because the UsageError calls below pass only the reason, not the
    // command it concerns.
    SetRunningCommand(line.Command);
    switch (parsed.Outcome) {
    case LineOutcome::Help:
        std::fputs((line.Command.empty() ? UsagePage() : CommandUsage(line.Command)).c_str(), stdout);
        return 0;
    case LineOutcome::Version:
        std::printf("tavikctl %s\n", TAVIK_VERSION);
        return 0;
    case LineOutcome::UsageError:
        return UsageError(parsed.Error);
    case LineOutcome::Run:
        break;
    }

    if (line.Command == "check")
        return RunCheck(line);
    if (line.Command == "status")
        return RunStatus(line);
    if (line.Command == "metrics")
        return RunMetrics(line);
    // Has to stand before the plain reset below, which would otherwise take the line and reset
    // this account's counters instead of the farm's.
    if (line.Command == "reset" && line.Values.count("--farm"))
        return RunFarmReset(line);
    if (line.Command == "reset")
        return RunReset(line);
    if (line.Command == "set")
        return RunSet(line);
    if (line.Command == "test-address")
        return RunTestAddress(line);
    if (line.Command == "report")
        return RunReport(line);
    if (line.Command == "rotate-log")
        return RunRotateLog(line);
    if (line.Command == "eventlog")
        return RunEventLog(line);
    // ParseCommandLine has already refused names that are not in its command table. This is
    // reached only by a command that has a row there but no branch here, so a new command needs
    // both.
    return UsageError("unknown command " + Quoted(line.Command));
}
