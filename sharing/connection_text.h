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

// A password in the clear: an attribute whose key names a secret (it holds
// "pwd", "passw", "secret" or "token", in any case: PWD, Password, OldPwd,
// PWD2, KeyStoreSecret, AccessToken), or an option string inside a value
// that gives one (psqlODBC's pqopt={password=...}, "pwd = ..." inside a
// brace). Empty values hold none.
struct ConnectionSecret {
    int KeyStart, KeyLength;        // the attribute's key
    int OptionStart, OptionLength;  // the option's key inside its value; 0 long when the key itself names it
};

// Steps through the passwords from *position (0 at first); false at the end.
bool NextConnectionSecret(const char *text, int *position, ConnectionSecret *secret);

// Whether the text names what to connect to: DSN, FILEDSN or DRIVER.
bool ConnectionNamesSource(const char *text);

// The text as status, check and messages may show it. A value is shown
// only when its key is one the hook knows to carry no secret (the source,
// server, database, user and connection options, listed in the .cpp) and
// it holds no '=', which would make it an option string that a driver may
// read a password from; every other value is written as ***, so that a
// password under a key nobody listed stays hidden. Empty values and keys
// without a value show as they are. Within `size` bytes; an attribute that
// does not fit whole is left out rather than cut.
void RedactConnectionString(const char *text, char *out, int size);

#endif
