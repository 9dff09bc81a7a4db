#include "settings/excepted_address.h"

#include "base/record_text.h"
#include "settings/settings_file.h"

bool IsExceptedAddress(const char *settingsPath, const char *address, size_t room)
{
    // The matching compares up to an entry's length, which may run past a
    // full field without a NUL; a terminated copy ends it at its room.
    char bounded[TextBufferSize];
    if (room >= sizeof bounded)
        room = sizeof bounded - 1;
    CopyRecordText(bounded, address, room);
    int entryNumber;
    int profileReads;
    return FindExceptEntry(settingsPath, bounded, &entryNumber, &profileReads);
}
