// The one JSON string of tavikctl's --json outputs: UTF-8 of the text as the
// machine's ANSI code page reads it, so a name reads the same in status and
// in report. Free of any platform call: the conversion is handed in.
#ifndef TAVIKCTL_JSON_WRITER_H
#define TAVIKCTL_JSON_WRITER_H

#include <string>
#include <string_view>
#include <vector>

// ANSI text to UTF-16, the whole text at once: in a double-byte code page a
// character may take two bytes.
using AnsiDecoder = std::u16string (*)(std::string_view ansi);

// Each byte as the code point of its value (Latin-1), where no code page is
// known: the native tests and the fuzz target.
std::u16string DecodeLatin1(std::string_view ansi);

class JsonWriter {
public:
    explicit JsonWriter(AnsiDecoder decode = DecodeLatin1) : decode_(decode) {}

    // A quoted JSON string. Control characters (C0, DEL and C1, which a
    // terminal may obey) and the two line separators that JavaScript takes
    // for line ends are escaped as \uXXXX; everything else is UTF-8.
    std::string String(std::string_view text) const;

private:
    AnsiDecoder decode_;
};

// A member of an object: the program's own ASCII name, and its value as
// JSON already.
struct JsonMember {
    std::string Name;
    std::string Value;
};

// The members on one line, in their order: {"a": 1, "b": "x"}; {} for none.
std::string JsonObject(const std::vector<JsonMember> &members);

#endif
