// One event's view of the settings, taken in one hold of the settings lock
// (TakeEventSettings), so that everything the event decides comes from one
// load of the file. The counting, the limits and the notices read only this.
#ifndef TAVIKHOOK_EVENT_SETTINGS_H
#define TAVIKHOOK_EVENT_SETTINGS_H

#include <stddef.h>
#include "base/fixed_text.h"
#include "settings/settings_schema.h"

// [Shared] as an event uses it, in storage the caller aims it at. With a
// Connection set: the connection and the farm's name (DefaultFarmName when
// Farm is empty); else Connection[0] alone, '\0', so that a server without
// the section copies no more and makes no further call. A farm name that
// does not fit FarmSize leaves Connection empty too: a cut name would be
// another farm's.
struct SharedCopy {
    char *Connection;  // TextBufferSize bytes
    char *Farm;
    size_t FarmSize;
};

struct EventSettings {
    char SettingsPath[TextBufferSize];  // the file the exception list is read from
    bool Logging;
    char LogFile[TextBufferSize];  // copied only when Logging is on
    bool EventLog;
    FlowLimits Limits;
    WarnLevelSet WarnLevels;
    ResetPeriodKind Period;
    int StartDay;  // EffectiveStartDay of the period
    SharedCopy Shared;
    // Indexed by FlowLimitId. These point into the process-wide settings
    // rather than copying them: a load rewrites a reply text in place and
    // only when it changes, the fields never move while the DLL is loaded,
    // and the host reads the reply after the call, when a copy on the
    // event's stack would be gone.
    const char *Replies[4];
    // NULL when UserBlockMsg is empty: a refusal by a user's limit then takes
    // the server's reply of its kind. Points into the settings, as Replies do.
    const char *UserReply;
    // TavikUsers.ini, as found at the settings load this event's thread made:
    // without it no event makes any call of the users' own. UsersPath is
    // copied only when the file is there.
    bool UsersFile;
    char UsersPath[TextBufferSize];
};

#endif
