// Counter arithmetic and the decisions made on it, free of any registry call.
#ifndef TAVIKHOOK_COUNTER_RULES_H
#define TAVIKHOOK_COUNTER_RULES_H

#include "base/civil_time.h"
#include "base/count_ceiling.h"
#include "settings/settings_schema.h"

enum { CounterCeiling = 2147483647 };

enum TransferDirection { UploadDirection, DownloadDirection };

// The host's size field is 32 bits wide; a file of 2 GiB or more arrives with
// its top bit set. Read it unsigned so that no transfer lowers a counter, and
// stop at the ceiling instead of wrapping to a negative count, which would
// unblock a server that is over its limit.
int AddTransferSize(int count, int transferSize);

// A stored count with its top bit set is past the ceiling (a count that
// wrapped, or one set from outside): read as negative it would free a
// server that is far over its limit, so it reads as the ceiling.
int CountFromStored(unsigned int stored);

// Past the 32-bit ceiling a direction's count goes on in a REG_QWORD beside
// the 32-bit value, stamped with the LastReset of the period it counts; the
// 32-bit value then stands at the ceiling, which is what a 1.0.0 hook and
// its tools still see. It stops at WideCountCeiling.

// What one direction has stored, each value present only when it has its
// exact type and size (a REG_DWORD of 4 bytes, a REG_QWORD of 8).
struct StoredCount {
    bool Has32;
    unsigned int Value32;
    bool Has64;
    unsigned long long Value64;
    bool HasStamp;
    unsigned int Stamp;
};

// Only a 32-bit value of exactly the ceiling, as stored, makes the wide
// values worth a registry read: below it the 32-bit value is the count.
bool NeedsWideCount(bool has32, unsigned int value32);

// The count of a direction. The wide value counts only when it is at least
// the ceiling and was stamped in the current period: a stale one, left by a
// reset that an older hook made, must not come back.
long long CountFromStoredValues(const StoredCount *stored, bool haveLastReset, unsigned int lastReset);

// count + the unsigned size, saturating: a count never wraps.
long long AddWideTransferSize(long long count, int transferSize);

// What a new count writes, in this order: below the ceiling the 32-bit
// value alone; from the ceiling on, the wide value, then its stamp, then
// the 32-bit ceiling last, so that a process killed between two writes
// leaves the old count or the new one.
struct CountWritePlan {
    bool Wide;
    unsigned long long Value64;  // when Wide
    unsigned int Value32;
};
CountWritePlan PlanCountWrite(long long count);

// The wide value is what the count was read from: the 32-bit value stands
// at the ceiling and the wide value, of this period, is at least that.
bool WideCountHolds(const StoredCount *stored, bool haveLastReset, unsigned int lastReset);

// U + D of two counts, saturating both ways.
long long FlowSum(long long uploadCount, long long downloadCount);

// The registry values of the counters, by name and width. For each
// direction, beside the 32-bit count (REG_DWORD):
//   UpLoadFileSize64   REG_QWORD  the exact count once it is at the ceiling or past it
//   UpLoadSince64      REG_DWORD  the LastReset of the period that count belongs to
// and the same for DownLoad.
enum CounterValue {
    UploadCountValue,    // UpLoadFileSize
    DownloadCountValue,  // DownLoadFileSize
    UploadWideValue,     // UpLoadFileSize64
    DownloadWideValue,   // DownLoadFileSize64
    UploadStampValue,    // UpLoadSince64
    DownloadStampValue,  // DownLoadSince64
    LastResetValue       // LastReset
};
const char *CounterValueName(CounterValue value);
// A direction's three values: its 32-bit count, its 64-bit count, its stamp.
CounterValue NarrowOf(TransferDirection direction);
CounterValue WideOf(TransferDirection direction);
CounterValue StampOf(TransferDirection direction);
// A REG_QWORD of 8 bytes; every other counter value is a REG_DWORD of 4.
bool CounterValueIsWide(CounterValue value);

struct CounterWrite {
    CounterValue Value;
    unsigned long long Number;
    // Made only when the write before it was made: a stamp vouches for the
    // 64-bit value written just before it.
    bool AfterPrevious;
};

// The registry writes of one change, in the order they must be made.
struct CounterWrites {
    int Count;
    CounterWrite Writes[7];
    // A count's writes stop at the first that fails, so that what stands is
    // the old count or the new one; a reset writes on past a failure, which
    // leaves that one value as it was.
    bool StopAtFailure;
};

// A direction's new count as PlanCountWrite orders it, with the stamp that
// the current LastReset gives. Two writes fall away when they would store
// what is there: a count whose wide value holds needs that value alone.
// Without a LastReset nothing could stamp a wide value, and the 32-bit value
// stops at the ceiling, as it always did. Made under the counter lock, with
// wideHolds and lastReset as read under it.
CounterWrites CountWrites(TransferDirection direction, long long count, bool wideHolds, bool haveLastReset,
                          unsigned int lastReset);

// Creation and reset: both 32-bit counts 0, both wide counts 0, then
// LastReset last, since a LastReset of the new period means the reset is done.
// The stamps stay: a 64-bit 0 never counts, and the stamp names the old
// period, so a login's reset costs no more writes than it did.
CounterWrites ResetWrites(unsigned int now);

// tavikctl's reset: the same, and each stamp set to the new LastReset right
// after its 64-bit value, only when that value was written, so that no
// stamp of this period stands over a 64-bit value left from another.
CounterWrites ResetAllWrites(unsigned int now);

// tavikctl's set: every value of the direction, in the order of a count: the
// 64-bit value (the count from the ceiling on, else 0), its stamp, then the
// 32-bit value. The 64-bit value that stood before is overwritten, so no
// later count of the 32-bit value up to the ceiling (an older hook's) can
// bring it back. Without a LastReset there is no stamp, and the count stops
// at the ceiling.
CounterWrites SetWrites(TransferDirection direction, long long count, bool haveLastReset, unsigned int lastReset);

// Reads one stored value: a 4-byte REG_DWORD, or for a wide value an 8-byte
// REG_QWORD; false when it is not stored so. The registry in the hook, a
// model in the tests.
typedef bool (*StoredValueRead)(void *source, CounterValue value, unsigned long long *number);

// A direction's values in the order a read without the lock needs: the
// 32-bit value, and only when it stands at the ceiling its stamp, then its
// 64-bit value. LastReset is read after them (ReadCountsWithoutLock).
void ReadStoredCount(StoredValueRead read, void *source, TransferDirection direction, StoredCount *stored);

// Both counts, for a request, without the lock; below the ceiling two reads.
//
// Why the order is sound. At the ceiling a count is three values, which a
// writer changes one call at a time, so the order of the reads decides what
// a read that meets a writer can see. Every writer of a 64-bit value of the
// ceiling or more (a count, a set, this hook's or 1.1.0's) holds the counter
// lock, writes the 64-bit value before the stamp, and stamps with the
// LastReset it read under the lock; a reset writes 64-bit values of 0 only,
// which never count. The read takes the stamp s, then the 64-bit value v,
// and LastReset l after both directions; v counts only when s == l. Say v
// was written by W for the period p. Either W wrote v before the stamp was
// read: no value was written between, and every writer writes its value
// before its stamp, so s is W's own stamp (s == p) or the one that stood
// when W began; or W wrote v after the stamp was read, and s is from a
// writer that had ended before W began. Either way s == p, or s is a period
// q that LastReset held before it held p. With s == l, then p == l unless
// LastReset went from q to p and back to q, which a reset (it stamps its
// own time) does only when the clock is set back to that very second. So a
// count read is one written for the period the read saw: the old count, or
// a writer's new one; on a mismatch it is the ceiling, as the 32-bit value
// says. Reading the 64-bit value before the stamp (1.1.0) fails: it meets
// the old value, then the stamp that a count crossing the ceiling wrote in
// between. LastReset comes last so that the period checked is never older
// than the values read. The core tests try every interleaving.
void ReadCountsWithoutLock(StoredValueRead read, void *source, long long *uploadCount, long long *downloadCount);

// U + D without overflow, clamped to the signed 32-bit range for printing.
int ClampedFlowSum(int uploadCount, int downloadCount);

// Named as the limits are, so that a refusal is the id of its limit.
enum FlowRefusal { RefuseNone, RefuseByTotal = TotalLimit, RefuseByDownload = DownloadLimit, RefuseByUpload = UploadLimit };


struct FlowDecision {
    FlowRefusal By;
    long long Count;  // the count that passed the limit, as the notice prints it
};

// In 64 bits: the total limit is tried first for both directions, against
// U + D; a count equal to its limit passes, and a limit of 0 means none. The
// total prints as it always did while both counts fit in 32 bits, stopping
// at 2147483647; once a count has gone past, it prints the real sum.
FlowDecision DecideFlow(bool downloadRequest, long long uploadCount, long long downloadCount,
                        const FlowLimits *limits);

enum ResetAction { ResetNothing, ResetCreate, ResetNewPeriod };

// A missing LastReset creates the counters; otherwise they reset when the
// period of LastReset and the period of now differ, either way: a later
// LastReset (the clock set back) resets too. Both times are local.
ResetAction DecidePeriodReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now,
                              CalendarPeriod period, int startDay);
// The period of a day: any other local date resets, the same day of another
// year included.
ResetAction DecideDailyReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now);

#endif
