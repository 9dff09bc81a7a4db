#ifndef TAVIKHOOK_EXCEPTED_ADDRESS_H
#define TAVIKHOOK_EXCEPTED_ADDRESS_H

#include <stddef.h>

// Reads the ExceptIp entries of the event's settings file anew for every
// event, so an operator's edit applies to the next event without a reload.
// The address is read within its room of the record and no further.
bool IsExceptedAddress(const char *settingsPath, const char *address, size_t room);

#endif
