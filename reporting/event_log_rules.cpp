/*
 * Picks the event for a notice from its template and readies its text as the message.
 */
#include "reporting/event_log_rules.h"

#include <string.h>

const char EventSourceName[] = "TavikHook";
const NoticeEvent OtherNoticeEvent = {"", FirstNoticeEventId, NoticeEventInformation};

int NoticeLevel(const char *pattern)
{
    // Stops at the first mismatch, so a short or empty pattern is not read past its NUL.
    if (pattern[0] != '[' || pattern[1] < '0' || pattern[1] > '9' || pattern[2] != ']')
        return -1;
    return pattern[1] - '0';
}

const NoticeEvent *FindNoticeEvent(const NoticeEventTable *table, const char *pattern)
{
    // With a NULL table only the level decides.
    for (int i = 0; table && i < table->Count; i++)
        if (strcmp(table->Rows[i].Pattern, pattern) == 0)
            return &table->Rows[i];
    return NoticeLevel(pattern) >= LowestEventLevel ? &OtherNoticeEvent : NULL;
}

void TrimEventMessage(char *text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
}
