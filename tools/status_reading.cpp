/*
 * Collects what the registry, the settings file and the farm database say about transfer counts
 * and limits, so that a status command can show both the numbers and the decisions drawn from
 * them. ReadStatus fills a Status in order: settings first, then zone and time, then the counters
 * and the next reset, which depend on both, and last the farm counts. Decide and PeriodOf work
 * only from a filled Status, turning it into limit rows, per-request decisions with their refusal
 * replies, and period dates.
 */
#include "tools/status_reading.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "base/event_clock.h"
#include "tools/check/value_findings.h"
#include "tools/command_support.h"
#include "tools/farm_status.h"
#include "tools/report/visible_text.h"

const char *NameOf(CounterValue value)
{
    return CounterValueName(value);
}

bool IsQword(const StoredValue &stored)
{
    // The size is checked as well as the type, because the registry stores whatever length a
    // writer gave: a REG_QWORD of 4 bytes fails here. ReadDirection relies on this before it
    // copies 8 bytes.
    return stored.Status == ERROR_SUCCESS && stored.Type == REG_QWORD && stored.Data.size() == 8;
}
namespace {

// "REG_DWORD, 4 bytes" for a value of the wrong type or size; "" when missing.
std::string Shape(const StoredValue &stored)
{
    if (stored.Status != ERROR_SUCCESS)
        return "";
    return std::string(RegistryTypeName(stored.Type)) + ", " + std::to_string(stored.Data.size()) +
           (stored.Data.size() == 1 ? " byte" : " bytes");
}

// The count comes from ReadDirectionCount; the three values are then examined one by one to
// explain where it came from. Upload and download share one CounterReading, which must have been
// through StartCounterReading for the same key.
void ReadDirection(HKEY key, CounterReading *reading, const StoredValue &lastReset, DirectionCount *count)
{
    TransferDirection direction = count->Direction;
    count->Count = ReadDirectionCount(reading, direction, nullptr);
    count->Narrow = Examine(key, NameOf(NarrowOf(direction)));
    count->Wide = Examine(key, NameOf(WideOf(direction)));
    count->Stamp = Examine(key, NameOf(StampOf(direction)));

    CountSourceFacts facts = {NameOf(NarrowOf(direction)), NameOf(WideOf(direction)), NameOf(StampOf(direction)),
                              {}, "", "", lastReset.Valid, lastReset.Value};
    facts.Stored.Has32 = count->Narrow.Valid;
    facts.Stored.Value32 = count->Narrow.Value;
    // Unlike the other two values, the wide one is judged by IsQword on its raw data. When it
    // fails, WideShape tells the cases apart: empty for a value that could not be read, type and
    // size for one of the wrong kind.
    facts.Stored.Has64 = IsQword(count->Wide);
    if (facts.Stored.Has64)
        memcpy(&facts.Stored.Value64, count->Wide.Data.data(), 8);
    else
        facts.WideShape = Shape(count->Wide);
    facts.Stored.HasStamp = count->Stamp.Valid;
    facts.Stored.Stamp = count->Stamp.Value;
    if (!count->Stamp.Valid)
        facts.StampShape = Shape(count->Stamp);
    count->Source = DescribeCountSource(facts);
}

// WarnPercent as the hook reads it, and the text it came from, to say what
// it makes of it.
WarnSetting ReadWarnSetting(const std::string &path)
{
    WarnSetting warn;
    char text[TextBufferSize];
    // The call returns the number of characters copied, so a missing key and an empty value both
    // give 0 and count as not set. Text too long for the buffer is cut to fit with its terminator.
    warn.Set = GetPrivateProfileStringA(GlobalSection, WarnPercentKey, "", text, sizeof text, path.c_str()) > 0;
    warn.Text = warn.Set ? text : "";
    warn.Read = ReadWarnLevels(warn.Text.c_str());
    // Counted as check names them, so that the two agree: a "%" standing
    // apart from its number is no member anyone meant.
    warn.Read.Dropped = 0;
    // This count replaces the one from ReadWarnLevels. A repeated member is not counted as
    // dropped, since its level is already in the set.
    for (const WarnMember &member : WarnMembers(warn.Text))
        if (member.Fate != MemberKept && member.Fate != MemberRepeated && member.Text != "%")
            warn.Read.Dropped++;
    return warn;
}

std::string ReadProfileText(const std::string &path, const char *section, const char *key)
{
    char text[TextBufferSize];
    GetPrivateProfileStringA(section, key, "", text, sizeof text, path.c_str());
    return text;
}


}  // namespace

const char *RefusalName(FlowRefusal by)
{
    // The cast needs each refusal other than RefuseNone to have the same number as its limit in
    // FlowLimitId. RefuseNone is sorted out first, as it stands for no limit.
    const FlowLimitKeys *keys = by == RefuseNone ? nullptr : FlowLimitKeysOf((FlowLimitId)by);
    return keys ? keys->Name : "";
}

// Each limit on its own, and the hook's own decision with all of them, as a
// request of each kind would meet it now.
void DecideLimits(long long u, long long d, const FlowLimits &limits, const WarnLevelSet &levels, LimitRow rows[3],
                  FlowDecision *uploadRequest, FlowDecision *downloadRequest)
{
    for (int i = 0; i < 3; i++) {
        // This has to stay a reference: the row keeps the address of keys, which must point into
        // FlowLimitTable and not at a copy that ends with the loop pass.
        const FlowLimitKeys &keys = FlowLimitTable[i];
        long long count = keys.Id == UploadLimit ? u : keys.Id == DownloadLimit ? d : FlowSum(u, d);
        long long limit = keys.Id == TotalLimit ? limits.Total : keys.Id == UploadLimit ? limits.Upload : limits.Download;
        std::string label = keys.Name;
        // Plain ASCII arithmetic, correct only if the name starts with a lowercase letter: 't' is
        // 116, and 116 - 97 + 65 = 84, which is 'T'.
        label[0] = (char)(label[0] - 'a' + 'A');
        rows[i] = {&keys, label, limit, count, DescribeLimit(count, limit, levels)};
    }
    *uploadRequest = DecideFlow(false, u, d, &limits);
    *downloadRequest = DecideFlow(true, u, d, &limits);
}

void Decide(const Status &status, LimitRow rows[3], CommandState *upload, CommandState *download)
{
    const HookSettingsData &s = status.Settings;
    // Both counts come from the same source, farm or local registry, never one from each. The rows
    // and both decisions therefore rest on the same pair.
    long long u = status.FarmDecides ? status.FarmUpload : status.Upload.Count;
    long long d = status.FarmDecides ? status.FarmDownload : status.Download.Count;
    DecideLimits(u, d, FlowLimitsOf(&s), s.WarnLevels, rows, &upload->Decision, &download->Decision);
    for (CommandState *command : {upload, download}) {
        FlowRefusal by = command->Decision.By;
        // A null Reply means that the command is not refused.
        command->Reply = by == RefuseNone ? nullptr : RefusalReplyOf(&s, (FlowLimitId)by);
    }
}

PeriodDates PeriodOf(const Status &status)
{
    PeriodDates dates = {};
    dates.Period = CalendarPeriodOfReset(status.Settings.ResetPeriod);
    dates.StartDay = EffectiveStartDay(status.Settings.ResetPeriod, status.Settings.PeriodStartDay);
    dates.Known = status.LastReset.Valid;
    // Without a valid LastReset there is no day to place in a period, so Start and Next stay
    // zeroed while Period and StartDay are already set. Callers must look at Known before using
    // the dates.
    if (!dates.Known)
        return dates;
    LocalTime local;
    ToLocalTime(status.LastReset.Value, &local);
    PeriodDays days = PeriodOfDay({local.Year, local.Month, local.Day}, status.Settings.ResetPeriod,
                                  status.Settings.PeriodStartDay);
    dates.Start = days.Start;
    dates.Next = days.Next;
    return dates;
}

void ReadCounterKey(HKEY key, const HookSettingsData &settings, const LocalTime &now, const EventZone &zone,
                    CounterKeyCounts *counts)
{
    counts->LastReset = Examine(key, LastResetValueName);
    CounterReading reading;
    // Has to come before both ReadDirection calls, which go on with this same reading.
    StartCounterReading(&reading, key);
    ReadDirection(key, &reading, counts->LastReset, &counts->Upload);
    ReadDirection(key, &reading, counts->LastReset, &counts->Download);
    counts->NextLogin = DecideStoredReset(key, &now, &zone, CalendarPeriodOfReset(settings.ResetPeriod),
                                          EffectiveStartDay(settings.ResetPeriod, settings.PeriodStartDay));
}

// Returns false with *exitCode set to 2 when the settings file cannot be located, or 1 when the
// counter session does not open. Status is then only partly filled; on success *exitCode is left
// untouched. A null farm asks for the counts alone, without the health details, and users then
// goes unused.
bool ReadStatus(const CommandLine &line, Status *status, LocalTime *now, int *exitCode, FarmHealth *farm,
                const std::vector<std::string> &users)
{
    std::string why;
    if (!LocateSettingsFile(line, &status->SettingsPath, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", VisibleText(why).c_str());
        *exitCode = 2;
        return false;
    }
    status->SettingsFound = FileExists(status->SettingsPath);
    ReadSettingsFile(status->SettingsPath.c_str(), &status->Settings);
    status->Warn = ReadWarnSetting(status->SettingsPath);
    status->PeriodText = ReadProfileText(status->SettingsPath, GlobalSection, ResetPeriodKey);
    status->Log = ExamineLogAccess(status->Settings.LogFile);
    const HookSettingsData &settings = status->Settings;

    // One zone for now and the stored LastReset, as a login of the hook reads them.
    EventZone &zone = status->Zone;
    // The zone must be taken before the conversion below, and ReadCounterKey gets the same one to
    // decide the next reset.
    TakeEventZone(&zone);
    status->Now = TakeEventTime();
    ToLocalTime(status->Now, &zone, now);
    {
        // The session lives only in this block, so its key must not be used after it. The results
        // are copied into status before the block ends, and the farm is asked afterwards.
        CounterSession session;
        if (!session.open()) {
            *exitCode = 1;
            return false;
        }
        CounterKeyCounts counts;
        ReadCounterKey(session.key(), settings, *now, zone, &counts);
        status->Upload = counts.Upload;
        status->Download = counts.Download;
        status->LastReset = counts.LastReset;
        status->NextLogin = counts.NextLogin;
    }
    if (farm) {
        // One question to the database for the counts and whether it answered.
        *farm = ReadFarmHealth(settings, *now, status->Now, users);
        // FarmDecides governs the two counts beside it: Decide reads them only when it is true and
        // otherwise falls back to the registry counts.
        status->FarmDecides = farm->Usable;
        status->FarmUpload = farm->Upload;
        status->FarmDownload = farm->Download;
    } else {
        status->FarmDecides = FarmCountsForLimits(settings, *now, &status->FarmUpload, &status->FarmDownload);
    }
    return true;
}
