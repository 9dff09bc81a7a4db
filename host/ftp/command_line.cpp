#include "host/ftp/command_line.h"
