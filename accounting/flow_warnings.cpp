#include "accounting/flow_warnings.h"

#include "accounting/notice_templates.h"

void EmitFlowWarnings(const NoticeTarget *notices, const FlowWarnings *warnings)
{
    for (int i = 0; i < warnings->Count; i++) {
        const FlowWarning &warning = warnings->Items[i];
        const char *pattern = warning.Kind == WarnUpload     ? UploadWarningNotice
                              : warning.Kind == WarnDownload ? DownloadWarningNotice
                                                             : TotalWarningNotice;
        const long long values[] = {warning.Count, warning.Percent, warning.Limit};
        EmitNoticeWithNumbers(notices, pattern, values, 3);
    }
}
