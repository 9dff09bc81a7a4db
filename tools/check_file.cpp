/*
 * Reads a whole file into memory and, when it begins with the UTF-16 little-endian byte order
 * mark, converts it to the ANSI code page, so that callers handle one kind of text.
 */
#include "tools/check_file.h"

#include <windows.h>

#include <cstring>

bool ReadSettingsBytes(const std::string &path, std::string *bytes, std::string *why)
{
    // Sharing reads, writes and deletes lets this open succeed while another process has the file
    // open for writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                       sizeof text, nullptr);
        std::string reason = text;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
            reason.pop_back();
        *why = reason.empty() ? "error " + std::to_string(error) : reason;
        return false;
    }
    char buffer[65536];
    DWORD got = 0;
    bytes->clear();
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes->append(buffer, got);
    CloseHandle(file);

    if (bytes->size() >= 2 && (unsigned char)(*bytes)[0] == 0xFF && (unsigned char)(*bytes)[1] == 0xFE) {
        // The mark's two bytes are skipped and an odd last byte is dropped: 7 bytes give (7 - 2) /
        // 2 = 2 units.
        std::wstring wide((bytes->size() - 2) / 2, L'\0');
        memcpy(&wide[0], bytes->data() + 2, wide.size() * 2);
        // This call only measures. The length is passed explicitly, so no terminator is counted.
        int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
        std::string ansi(size, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &ansi[0], size, nullptr, nullptr);
        *bytes = ansi;
    }
    return true;
}

