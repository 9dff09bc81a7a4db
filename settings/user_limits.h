// TavikUsers.ini, beside TavikHook.ini: a volume per user. One section,
// [Users], one key per user name; the value is up to three numbers of
// megabytes, "TOTAL, UPLOAD, DOWNLOAD", each read as the ...MB keys are
// read; 0 or an empty member is no limit of that kind. The key "*" is the
// limit of every user without a key of their own, each counted apart.
// Platform-free: the profile read itself is in users_file.cpp.
#ifndef TAVIKHOOK_USER_LIMITS_H
#define TAVIKHOOK_USER_LIMITS_H

#include <stddef.h>
#include "settings/settings_schema.h"

extern const char UsersFileName[];    // "TavikUsers.ini"
extern const char UsersSection[];     // "Users"
extern const char AnyUserKey[];       // "*"
extern const char UserBlockMsgKey[];  // [GLOBAL] UserBlockMsg, in TavikHook.ini
extern const char EmptyNameIdentity[];

// The record's UserName field; a name is at most this less one byte.
enum { UserNameRoom = 40 };
// A name's identity: each byte as itself or as "%XX", and the NUL.
enum { UserIdentitySize = 3 * (UserNameRoom - 1) + 1 };
enum { UserLimitMembers = 3 };

// TavikUsers.ini in the folder of the settings file. Fails, leaving out
// empty, when the path would not fit: a cut path could name another file.
bool BuildUsersPath(const char *settingsPath, char *out, size_t size);

struct UserLimitsRead {
    FlowLimits Limits;  // bytes; 0 is no limit of that kind
    bool Any;           // at least one limit above 0
    int Members;        // members the value has; those past the third are ignored
    // Per member: text the number read stopped before (as in "500MB"), or a
    // member with no digit that is not blank (it reads as 0, no limit).
    bool Ignored[UserLimitMembers];
};
void ReadUserLimits(const char *value, UserLimitsRead *read);

// Which key a login's limits come from, with the profile read handed in:
// the user's own key when the name can be one (UserNameCanBeKey) and its
// read finds text, else "*" (so "alice=" is as a missing key, and
// "alice=0" is alice's own "no limit", with no read of "*"). value gets the
// text read, of size bytes (TextBufferSize, as the hook reads it).
enum UserLimitsKey { UserLimitsFromNoKey, UserLimitsFromOwnKey, UserLimitsFromAnyKey };
typedef void (*UserKeyReader)(void *context, const char *key, char *value, size_t size);
UserLimitsKey ReadLimitsOfUserWith(const char *name, size_t room, UserKeyReader reader, void *context, char *value,
                                   size_t size, UserLimitsRead *read);

// The one form of a user everywhere it is stored: the registry subkey of
// the user's counts and the user's rows in the farm's database. A-Z folded
// to a-z, every byte outside [a-z0-9._-] written "%XX" (upper-case hex),
// so that the registry's and the database's idea of case, and the code
// page, cannot group two names differently. The empty name's is
// EmptyNameIdentity, "%00". At most room bytes of name are
// read (the record's field need not end in a NUL). False when out cannot
// hold it (never with UserIdentitySize and a name of the record).
bool BuildUserIdentity(const char *name, size_t room, char *out, size_t size);

// Whether the name can be a key of [Users]: not empty, no '=' or ';', not
// starting with '[', no blank at either end (the profile read drops it) and
// no control byte. Any other name takes the "*" limit.
bool UserNameCanBeKey(const char *name, size_t room);

#endif
