// The lines that only the activity log receives. Each starts with the common
// prefix "[level] marker timestamp - (connection) ".
#ifndef TAVIKHOOK_LOG_TEMPLATES_H
#define TAVIKHOOK_LOG_TEMPLATES_H

static const char ConnectLineTemplate[] = "[5] %c%s - (%06d) Connected to %s (Local address %s)\n";
static const char CloseLineTemplate[] = "[5] %c%s - (%06d) Closing connection for user %s\n";
// The server's own template has a second %s after "logged in" with nothing
// to fill it; it gets an empty text.
static const char LoginLineTemplate[] = "[5] %c%s - (%06d) User %s logged in %s\n";
static const char ReceivedLineTemplate[] = "[4] %c%s - (%06d) Received file %s ( %d bytes )\n";
static const char SentLineTemplate[] = "[5] %c%s - (%06d) Sent file %s ( %d bytes )\n";

#endif
