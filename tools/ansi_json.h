// The JSON writer of tavikctl, with the machine's ANSI code page: the hook
// writes its names and paths in it.
#ifndef TAVIKCTL_ANSI_JSON_H
#define TAVIKCTL_ANSI_JSON_H

#include "tools/json_writer.h"

const JsonWriter &AnsiJson();

#endif
