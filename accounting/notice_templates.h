// The notices about counters and limits, as the server's operators know them.
// The misspellings ("Rest", "Subsequence", "[TavikHooK]") are the texts that
// existing log readers match on; keep them.
#ifndef TAVIKHOOK_NOTICE_TEMPLATES_H
#define TAVIKHOOK_NOTICE_TEMPLATES_H

#include "reporting/event_log_rules.h"

static const char CounterOpenFailedNotice[] = "[9] %c%s - (%06d) [TavikHook] Error: Can Not Open Counter";
static const char DownloadCounterOpenFailedNotice[] = "[9] %c%s - (%06d) [TavikHooK] Error: Can Not Open Counter";
static const char CountersCreatedNotice[] =
    "[8] %c%s - (%06d) [TavikHook] Create New Counters: DownLoadFileSize, UpLoadFileSize, LastReset";
static const char CountersResetNotice[] =
    "[8] %c%s - (%06d) [TavikHook] Rest All Counters, Subsequence Upload & Download Command Will Be Unblocked";
static const char UploadCounterWriteFailedNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = %d\n";
static const char DownloadCounterWriteFailedNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Error: Can Not Set Counter: DownLoadFileSize = %d\n";

static const char TotalReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Total Flow Reach %ld, Subsequence Upload & Download Command Will Be Blocked";
static const char TotalRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] Upload & Download Command Is Blocked";
static const char DownloadReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Download Flow Reach %ld, Subsequence Download Command Will Be Blocked";
static const char DownloadRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] Download Command Is Blocked";
static const char UploadReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Upload Flow Reach %ld, Subsequence Upload Command Will Be Blocked";
static const char UploadRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] Upload Command Is Blocked";

// The warnings of WarnPercent: the count after the add, the percent, the limit.
static const char UploadWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Upload Flow Warning: Count %lld Passed %d%% Of Limit %d";
static const char DownloadWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Download Flow Warning: Count %lld Passed %d%% Of Limit %d";
static const char TotalWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Total Flow Warning: Count %lld Passed %d%% Of Limit %d";

// A user's limits (TavikUsers.ini): the server's texts with the user's
// name, escaped, after "[TavikHook] ". The name is the first argument.
static const char UserTotalReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Total Flow Reach %ld, Subsequence Upload & Download Command Will Be "
    "Blocked";
static const char UserTotalRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] User %s Upload & Download Command Is Blocked";
static const char UserDownloadReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Download Flow Reach %ld, Subsequence Download Command Will Be Blocked";
static const char UserDownloadRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] User %s Download Command Is Blocked";
static const char UserUploadReachedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Upload Flow Reach %ld, Subsequence Upload Command Will Be Blocked";
static const char UserUploadRefusedNotice[] = "[7] %c%s - (%06d) [TavikHook] User %s Upload Command Is Blocked";
static const char UserUploadWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Upload Flow Warning: Count %lld Passed %d%% Of Limit %d";
static const char UserDownloadWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Download Flow Warning: Count %lld Passed %d%% Of Limit %d";
static const char UserTotalWarningNotice[] =
    "[7] %c%s - (%06d) [TavikHook] User %s Total Flow Warning: Count %lld Passed %d%% Of Limit %d";
// The notices of a refusal, by the limit that refused (FlowLimitId: 1 total,
// 2 download, 3 upload): the server's, and a user's own.
struct RefusalNotices {
    const char *Reached;
    const char *Refused;
};
static const RefusalNotices ServerRefusalNotices[4] = {{NULL, NULL},
                                                       {TotalReachedNotice, TotalRefusedNotice},
                                                       {DownloadReachedNotice, DownloadRefusedNotice},
                                                       {UploadReachedNotice, UploadRefusedNotice}};
static const RefusalNotices UserRefusalNotices[4] = {{NULL, NULL},
                                                     {UserTotalReachedNotice, UserTotalRefusedNotice},
                                                     {UserDownloadReachedNotice, UserDownloadRefusedNotice},
                                                     {UserUploadReachedNotice, UserUploadRefusedNotice}};

// A user with a limit logged in while the connection table was full: each
// transfer of the connection is refused (by the refused notice of its
// direction), never let through uncounted.
static const char UserTableFullNotice[] =
    "[9] %c%s - (%06d) [TavikHook] User %s Not In The Connection Table: It Is Full, Subsequence Upload & Download "
    "Command Will Be Blocked";
// Past the table's reserve too: such a login cannot be told from one of a
// user without a limit, so every transfer of a connection without an entry
// is refused until the DLL is loaded again.
static const char UnknownConnectionRefusedNotice[] =
    "[7] %c%s - (%06d) [TavikHook] Connection Table Overflowed, Command Of A Connection Without Entry Is Blocked";

// [Shared]: the database of the farm's counts did not answer; once per outage.
static const char SharedUnreachableNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Shared Counters Unreachable, Counting Locally";
// [Shared]: the database had less of this server's bytes than it had
// acknowledged (restored, emptied, a row deleted or lowered): the total put
// back into this server's row, then upload and download.
static const char FarmPutBackNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Shared Counters Went Back, Put Back %lld Bytes (Upload %lld, Download %lld)";
// [Shared]: this server's state was made on another computer, or its id is
// in use by another server (a copied or restored registry): a new id.
static const char FarmNewServerIdNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Shared Counters: State Copied Or Restored, This Server Takes A New Id";
// [Shared]: FarmState or FarmLedger could not be read (damaged, or of a later
// version); kept aside under "<name> kept <number>", counting goes on from
// what could be read.
static const char FarmStateKeptNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Shared Counters: Unreadable State Kept Aside, Going On With What Could Be Read";

// Each notice's event with EventLog=On: the README's table of event ids, which
// monitoring rules match on, so an id once given is never changed. A new
// notice is one row here, with the next free id up to LastNoticeEventId.
static const NoticeEvent NoticeEvents[] = {
    {TotalReachedNotice, 1001, NoticeEventWarning},
    {UploadReachedNotice, 1002, NoticeEventWarning},
    {DownloadReachedNotice, 1003, NoticeEventWarning},
    {TotalRefusedNotice, 1011, NoticeEventInformation},
    {UploadRefusedNotice, 1012, NoticeEventInformation},
    {DownloadRefusedNotice, 1013, NoticeEventInformation},
    {TotalWarningNotice, 1021, NoticeEventWarning},
    {UploadWarningNotice, 1022, NoticeEventWarning},
    {DownloadWarningNotice, 1023, NoticeEventWarning},
    {CountersCreatedNotice, 1031, NoticeEventInformation},
    {CountersResetNotice, 1032, NoticeEventInformation},
    {CounterOpenFailedNotice, 1041, NoticeEventError},
    {DownloadCounterOpenFailedNotice, 1041, NoticeEventError},  // the same fault, spelt as 1.0.0 spelt it
    {UploadCounterWriteFailedNotice, 1042, NoticeEventError},
    {DownloadCounterWriteFailedNotice, 1043, NoticeEventError},
    {SharedUnreachableNotice, 1051, NoticeEventError},
    {FarmPutBackNotice, 1052, NoticeEventInformation},
    {FarmNewServerIdNotice, 1053, NoticeEventInformation},
    {FarmStateKeptNotice, 1054, NoticeEventInformation},
    {UserTotalReachedNotice, 1061, NoticeEventWarning},
    {UserUploadReachedNotice, 1062, NoticeEventWarning},
    {UserDownloadReachedNotice, 1063, NoticeEventWarning},
    {UserTotalRefusedNotice, 1071, NoticeEventInformation},
    {UserUploadRefusedNotice, 1072, NoticeEventInformation},
    {UserDownloadRefusedNotice, 1073, NoticeEventInformation},
    {UserTotalWarningNotice, 1081, NoticeEventWarning},
    {UserUploadWarningNotice, 1082, NoticeEventWarning},
    {UserDownloadWarningNotice, 1083, NoticeEventWarning},
    {UserTableFullNotice, 1091, NoticeEventError},
    {UnknownConnectionRefusedNotice, 1092, NoticeEventInformation},
};

#endif
