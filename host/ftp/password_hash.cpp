#include "host/ftp/password_hash.h"
