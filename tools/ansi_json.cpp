/*
 * Turns text in the machine's ANSI code page into UTF-16 for one JSON writer, built at the first
 * call and shared by all callers.
 */
#include "tools/ansi_json.h"

#include <windows.h>

namespace {

std::u16string DecodeAnsi(std::string_view ansi)
{
    if (ansi.empty())
        return std::u16string();
    int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    if (length <= 0)
        return DecodeLatin1(ansi);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    // The call above, given no buffer, only measured the length.
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
    return std::u16string(wide.begin(), wide.end());
}

}  // namespace

const JsonWriter &AnsiJson()
{
    static const JsonWriter writer(DecodeAnsi);
    return writer;
}
