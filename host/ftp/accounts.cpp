#include "host/ftp/accounts.h"
