#include "host/ftp/ftp_replies.h"
