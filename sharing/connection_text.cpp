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

static bool IsPasswordKey(const char *text, const ConnectionAttribute *attribute)
{
    return ConnectionKeyIs(text, attribute, "PWD") || ConnectionKeyIs(text, attribute, "Password");
}

int FindConnectionPassword(const char *text)
{
    int position = 0;
    ConnectionAttribute attribute;
    while (NextConnectionAttribute(text, &position, &attribute))
        if (IsPasswordKey(text, &attribute) && !attribute.Empty)
            return attribute.ValueStart;
    return -1;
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
            bool hide = IsPasswordKey(text, &attribute) && !attribute.Empty;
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
