// ODBC connection strings as the hook reads them: KEY=VALUE attributes
// split by ';', a value in braces running to its closing brace ("}}" inside
// stands for one '}'), keys compared without case or surrounding blanks.
#ifndef TAVIKHOOK_CONNECTION_TEXT_H
#define TAVIKHOOK_CONNECTION_TEXT_H

struct ConnectionAttribute {
    int KeyStart, KeyLength;      // the key, blanks trimmed
    int ValueStart, ValueLength;  // the value as written, braces included
    bool HasValue;                // an '=' follows the key
    bool Empty;                   // nothing in the value, braces aside
};

// Steps through the attributes from *position (0 at first); false at the end.
bool NextConnectionAttribute(const char *text, int *position, ConnectionAttribute *attribute);

bool ConnectionKeyIs(const char *text, const ConnectionAttribute *attribute, const char *key);

// The first password given in the clear (PWD= or Password= with a value),
// where check points to it; -1 when there is none.
int FindConnectionPassword(const char *text);

// Whether the text names what to connect to: DSN, FILEDSN or DRIVER.
bool ConnectionNamesSource(const char *text);

// The text with every password's value written as *** (for status and
// messages), within `size` bytes; an attribute that does not fit whole is
// left out rather than cut.
void RedactConnectionString(const char *text, char *out, int size);

#endif
