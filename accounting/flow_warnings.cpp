/*
 * Works out which warning levels one counted transfer crosses and turns them into notices.
 * DecideAddWarnings runs under the counter lock and hands back a plain value, which the emitters
 * send once the lock is released. The server's and a user's notices share one loop and differ only
 * in their templates and the leading name.
 */
#include "accounting/flow_warnings.h"

#include "accounting/notice_templates.h"
#include "reporting/line_template.h"

static void EmitWarnings(const NoticeTarget *notices, const char *const patterns[3], const char *name,
                         const FlowWarnings *warnings)
{
    for (int i = 0; i < warnings->Count; i++) {
        const FlowWarning &warning = warnings->Items[i];
        // Kind is used as an index unchecked, so both Patterns arrays must keep the order upload,
        // download, total.
        const char *pattern = patterns[warning.Kind];
        // The name is an argument of the template, never part of it.
        FormatArg args[4];
        int count = 0;
        if (name)
            args[count++] = TextArg(name);
        // The order follows the templates' placeholders: 850, 80 and 1000 read "Count 850 Passed
        // 80% Of Limit 1000".
        args[count++] = NumberArg(warning.Count);
        args[count++] = NumberArg(warning.Percent);
        args[count++] = NumberArg(warning.Limit);
        EmitNoticeWithArgs(notices, pattern, args, count);
    }
}

void EmitFlowWarnings(const NoticeTarget *notices, const FlowWarnings *warnings)
{
    static const char *const Patterns[3] = {UploadWarningNotice, DownloadWarningNotice, TotalWarningNotice};
    EmitWarnings(notices, Patterns, NULL, warnings);
}

void EmitUserFlowWarnings(const NoticeTarget *notices, const char *name, const FlowWarnings *warnings)
{
    static const char *const Patterns[3] = {UserUploadWarningNotice, UserDownloadWarningNotice,
                                            UserTotalWarningNotice};
    EmitWarnings(notices, Patterns, name, warnings);
}

static TransferDirection Other(TransferDirection direction)
{
    return direction == UploadDirection ? DownloadDirection : UploadDirection;
}

FlowWarnings DecideAddWarnings(CounterReading *reading, TransferDirection direction, const CounterAdd *add,
                               const FlowLimits *limits, const WarnLevelSet *levels)
{
    FlowWarnings warnings = {0, {}};
    if (levels->Count == 0)
        return warnings;
    bool upload = direction == UploadDirection;
    long long other = limits->Total > 0 ? ReadDirectionCount(reading, Other(direction), NULL) : 0;
    // Upload's earlier count goes first whichever direction grew: under a total limit, a download
    // from 100 to 250 beside 700 uploaded passes 700, 100, 250.
    return DecideFlowWarnings(direction, upload ? add->Before : other, upload ? other : add->Before, add->Count,
                              limits, levels->Levels, levels->Count);
}
