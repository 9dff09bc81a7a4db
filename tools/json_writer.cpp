/*
 * Turns text into JSON strings and joins them into objects. The decoder handed in widens the whole
 * text to UTF-16 first; String then makes code points of it and writes each as an escape or as
 * UTF-8. JsonObject uses the same String for the names, but puts the values in as they come.
 */
#include "tools/json_writer.h"

#include <cstdio>

namespace {

void Escaped(std::string &out, unsigned code)
{
    // Six characters and the terminator fit as long as the code has at most four hex digits, which
    // holds for the codes String escapes.
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    out += text;
}

void Utf8(std::string &out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::u16string DecodeLatin1(std::string_view ansi)
{
    std::u16string wide;
    wide.reserve(ansi.size());
    for (unsigned char c : ansi)
        wide += static_cast<char16_t>(c);
    return wide;
}

std::string JsonWriter::String(std::string_view text) const
{
    std::u16string wide = decode_(text);
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < wide.size(); i++) {
        unsigned code = wide[i];
        // Two halves make one code point, and ++i steps over the second: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (code >= 0xD800 && code < 0xE000)
            code = 0xFFFD;  // half a pair is no character, and no valid UTF-8
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            Escaped(out, code);
        } else {
            Utf8(out, code);
        }
    }
    return out + "\"";
}

std::string JsonObject(const std::vector<JsonMember> &members)
{
    // The default decoder is enough for names in ASCII.
    JsonWriter names;
    std::string text;
    for (const JsonMember &member : members)
        text += (text.empty() ? "{" : ", ") + names.String(member.Name) + ": " + member.Value;
    return text.empty() ? "{}" : text + "}";
}
