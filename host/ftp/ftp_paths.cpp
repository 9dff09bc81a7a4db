#include "host/ftp/ftp_paths.h"
