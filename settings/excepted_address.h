#ifndef TAVIKHOOK_EXCEPTED_ADDRESS_H
#define TAVIKHOOK_EXCEPTED_ADDRESS_H

// Reads the ExceptIp entries anew for every event, so an operator's edit
// applies to the next event without a reload.
bool IsExceptedAddress(const char *address);

#endif
