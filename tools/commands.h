// The commands of tavikctl, each in a file of its own; main picks one.
#ifndef TAVIKCTL_COMMANDS_H
#define TAVIKCTL_COMMANDS_H

#include "tools/tavikctl_options.h"

int RunCheck(const CommandLine &line);
int RunStatus(const CommandLine &line);
int RunMetrics(const CommandLine &line);
int RunReset(const CommandLine &line);
int RunFarmReset(const CommandLine &line);
int RunSet(const CommandLine &line);
int RunTestAddress(const CommandLine &line);
int RunReport(const CommandLine &line);
int RunRotateLog(const CommandLine &line);
int RunEventLog(const CommandLine &line);

#endif
