#include "accounting/flow_warnings.h"

#include "accounting/notice_templates.h"
#include "reporting/notices.h"

void EmitFlowWarnings(EventContext *context, const FlowWarnings *warnings, int percent)
{
    for (int i = 0; i < warnings->Count; i++) {
        const FlowWarning &warning = warnings->Items[i];
        const char *pattern = warning.Kind == WarnUpload     ? UploadWarningNotice
                              : warning.Kind == WarnDownload ? DownloadWarningNotice
                                                             : TotalWarningNotice;
        const long long values[] = {warning.Count, percent, warning.Limit};
        EmitNoticeWithNumbers(context, pattern, values, 3);
    }
}
