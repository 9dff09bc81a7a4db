#ifndef TAVIKHOOK_FLOW_LIMITS_H
#define TAVIKHOOK_FLOW_LIMITS_H

#include "accounting/accounting_event.h"

// Refuses upload and download commands once a limit is passed: the reply
// text the server is to send, or NULL to let the command run. The text
// stays where it is for as long as the DLL is loaded.
const char *EnforceFlowLimits(const AccountingEvent *event, bool downloadRequest);

#endif
