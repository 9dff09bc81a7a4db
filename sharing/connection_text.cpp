#include "sharing/connection_text.h"

#include <string.h>

static bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

static char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

bool NextConnectionAttribute(const char *text, int *position, ConnectionAttribute *attribute)
{
    int at = *position;
    // Empty attributes (";;", a trailing ';') are no attributes.
    while (text[at] == ';' || Blank(text[at]))
        at++;
    if (text[at] == '\0') {
        *position = at;
        return false;
    }
    int keyStart = at;
    while (text[at] && text[at] != '=' && text[at] != ';')
        at++;
    int keyEnd = at;
    while (keyEnd > keyStart && Blank(text[keyEnd - 1]))
        keyEnd--;
    attribute->KeyStart = keyStart;
    attribute->KeyLength = keyEnd - keyStart;
    if (text[at] != '=') {  // a key with no value at all
        attribute->ValueStart = at;
        attribute->ValueLength = 0;
        attribute->HasValue = false;
        attribute->Empty = true;
        *position = at;
        return true;
    }
    at++;
    while (Blank(text[at]))
        at++;
    int valueStart = at;
    bool empty = true;
    if (text[at] == '{') {
        at++;
        while (text[at]) {
            if (text[at] == '}') {
                if (text[at + 1] != '}') {
                    at++;
                    break;
                }
                at++;
            }
            at++;
            empty = false;
        }
        // Whatever follows the closing brace up to ';' belongs to no value.
        int closed = at;
        while (text[at] && text[at] != ';')
            at++;
        attribute->ValueLength = closed - valueStart;
    } else {
        while (text[at] && text[at] != ';') {
            if (!Blank(text[at]))
                empty = false;
            at++;
        }
        int valueEnd = at;
        while (valueEnd > valueStart && Blank(text[valueEnd - 1]))
            valueEnd--;
        attribute->ValueLength = valueEnd - valueStart;
    }
    attribute->ValueStart = valueStart;
    attribute->HasValue = true;
    attribute->Empty = empty;
    *position = at;
    return true;
}

bool ConnectionKeyIs(const char *text, const ConnectionAttribute *attribute, const char *key)
{
    int length = (int)strlen(key);
    if (attribute->KeyLength != length)
        return false;
    for (int i = 0; i < length; i++)
        if (Lower(text[attribute->KeyStart + i]) != Lower(key[i]))
            return false;
    return true;
}

static bool HoldsWord(const char *text, int length, const char *word)
{
    int size = (int)strlen(word);
    for (int at = 0; at + size <= length; at++) {
        int i = 0;
        while (i < size && Lower(text[at + i]) == word[i])
            i++;
        if (i == size)
            return true;
    }
    return false;
}

// A key that names a secret, however a driver spells it: PWD, Password,
// Passwd, OldPwd, PWD2, ClientSecret, KeyStoreSecret, AccessToken.
static bool NamesSecret(const char *key, int length)
{
    return HoldsWord(key, length, "pwd") || HoldsWord(key, length, "passw") || HoldsWord(key, length, "secret") ||
           HoldsWord(key, length, "token");
}

static bool WordCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The next "KEY = VALUE" of an option string inside a value (libpq's
// "host=db password=x", or 'x' quoted), from *at within [*at, end); its
// key and whether a value follows the '='. False when none is left.
static bool NextOption(const char *text, int end, int *at, int *keyStart, int *keyLength, bool *valued)
{
    while (*at < end) {
        if (!WordCharacter(text[*at])) {
            (*at)++;
            continue;
        }
        int start = *at;
        while (*at < end && WordCharacter(text[*at]))
            (*at)++;
        int length = *at - start;
        int next = *at;
        while (next < end && Blank(text[next]))
            next++;
        if (next >= end || text[next] != '=')
            continue;
        next++;
        while (next < end && Blank(text[next]))
            next++;
        *keyStart = start;
        *keyLength = length;
        // '' is libpq's empty value; a brace or ';' ends the option unvalued.
        if (next < end && text[next] == '\'')
            *valued = next + 1 < end && text[next + 1] != '\'';
        else
            *valued = next < end && text[next] != '}' && text[next] != ';';
        *at = next;
        return true;
    }
    return false;
}

bool NextConnectionSecret(const char *text, int *position, ConnectionSecret *secret)
{
    // Each secret is found by where its key starts: the first at or past
    // *position, so that a walk can stop inside a value and go on.
    int at = 0;
    ConnectionAttribute attribute;
    while (NextConnectionAttribute(text, &at, &attribute)) {
        if (attribute.Empty)
            continue;
        const char *key = text + attribute.KeyStart;
        if (NamesSecret(key, attribute.KeyLength)) {
            if (attribute.KeyStart < *position)
                continue;
            *secret = {attribute.KeyStart, attribute.KeyLength, attribute.ValueStart, 0};
            *position = attribute.KeyStart + 1;
            return true;
        }
        int option = attribute.ValueStart, end = attribute.ValueStart + attribute.ValueLength;
        int optionStart = 0, optionLength = 0;
        bool valued = false;
        while (NextOption(text, end, &option, &optionStart, &optionLength, &valued))
            if (valued && optionStart >= *position && NamesSecret(text + optionStart, optionLength)) {
                *secret = {attribute.KeyStart, attribute.KeyLength, optionStart, optionLength};
                *position = optionStart + 1;
                return true;
            }
    }
    return false;
}

bool ConnectionNamesSource(const char *text)
{
    int position = 0;
    ConnectionAttribute attribute;
    while (NextConnectionAttribute(text, &position, &attribute))
        if (!attribute.Empty && (ConnectionKeyIs(text, &attribute, "DSN") ||
                                 ConnectionKeyIs(text, &attribute, "FILEDSN") ||
                                 ConnectionKeyIs(text, &attribute, "DRIVER")))
            return true;
    return false;
}

static bool Append(char *out, int size, int *used, const char *from, int length)
{
    if (*used + length >= size)
        return false;
    memcpy(out + *used, from, (size_t)length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Keys whose values say where and as whom to connect, and how, and never
// hold a secret. Anything else may, so its value is hidden: a driver's key
// unknown here costs the operator a look at the file, never a password.
static const char *const HarmlessKeys[] = {
    "DSN", "FILEDSN", "DRIVER", "SERVER", "SERVERNAME", "HOST", "ADDRESS", "ADDR", "PORT", "DATABASE", "DB",
    "UID", "USER", "USERNAME", "Trusted_Connection", "Encrypt", "TrustServerCertificate", "SSLMode",
    "Authentication", "APP", "WSID", "ApplicationIntent", "MultiSubnetFailover", "Failover_Partner", "ReadOnly",
    "Protocol", "CHARSET", "OPTION", "LoginTimeout", "ConnectRetryCount", "ConnectRetryInterval",
};

static bool ValueShown(const char *text, const ConnectionAttribute *attribute)
{
    if (attribute->Empty)
        return true;
    if (memchr(text + attribute->ValueStart, '=', (size_t)attribute->ValueLength))
        return false;
    for (const char *key : HarmlessKeys)
        if (ConnectionKeyIs(text, attribute, key))
            return true;
    return false;
}

void RedactConnectionString(const char *text, char *out, int size)
{
    if (size < 1)
        return;
    out[0] = '\0';
    int used = 0, position = 0;
    ConnectionAttribute attribute;
    while (NextConnectionAttribute(text, &position, &attribute)) {
        int mark = used;
        bool fits = (used == 0 || Append(out, size, &used, ";", 1)) &&
                    Append(out, size, &used, text + attribute.KeyStart, attribute.KeyLength);
        if (fits && attribute.HasValue) {
            bool hide = !ValueShown(text, &attribute);
            fits = Append(out, size, &used, "=", 1) &&
                   (hide ? Append(out, size, &used, "***", 3)
                         : Append(out, size, &used, text + attribute.ValueStart, attribute.ValueLength));
        }
        if (!fits) {
            out[mark] = '\0';
            return;
        }
    }
}
