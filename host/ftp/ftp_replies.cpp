/*
 * Formats reply and listing texts from values the caller has already gathered. The functions share
 * no changing state and send nothing, and none adds a closing CR LF; FtpSession::reply does that
 * for replies.
 */
#include "host/ftp/ftp_replies.h"

#include <cstdio>

namespace {

const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char *MonthName(int month)
{
    return month >= 1 && month <= 12 ? MonthNames[month - 1] : "Jan";
}

}  // namespace

std::string PasvReply(const std::string &ipv4, unsigned port)
{
    std::string numbers;
    for (char c : ipv4)
        numbers += c == '.' ? ',' : c;
    char text[96];
    std::snprintf(text, sizeof text, "227 Entering Passive Mode (%s,%u,%u).", numbers.c_str(), (port >> 8) & 0xff,
                  port & 0xff);
    return text;
}

std::string EpsvReply(unsigned port)
{
    char text[64];
    std::snprintf(text, sizeof text, "229 Entering Extended Passive Mode (|||%u|)", port & 0xffff);
    return text;
}

std::string ListLine(const std::string &name, bool folder, uint64_t size, const FileStamp &stamp, int nowYear)
{
    char when[16];
    // Both forms are 12 characters wide, like "Mar  5 14:07" and "Mar  5  2023", so the names line
    // up.
    if (stamp.Year == nowYear)
        std::snprintf(when, sizeof when, "%s %2d %02d:%02d", MonthName(stamp.Month), stamp.Day, stamp.Hour,
                      stamp.Minute);
    else
        std::snprintf(when, sizeof when, "%s %2d  %04d", MonthName(stamp.Month), stamp.Day, stamp.Year);
    char head[96];
    std::snprintf(head, sizeof head, "%s 1 ftp ftp %12llu %s ", folder ? "drwxr-xr-x" : "-rw-r--r--",
                  static_cast<unsigned long long>(size), when);
    // The name is added outside the fixed buffer, so a long one is not cut.
    return head + name;
}

std::string MdtmReply(const FileStamp &stamp)
{
    char text[32];
    std::snprintf(text, sizeof text, "213 %04d%02d%02d%02d%02d%02d", stamp.Year, stamp.Month, stamp.Day, stamp.Hour,
                  stamp.Minute, stamp.Second);
    return text;
}

std::string QuotedFolder(const std::string &folder)
{
    std::string quoted = "\"";
    for (char c : folder) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string OneLineText(const std::string &text, const std::string &fallback)
{
    std::string line;
    for (char c : text) {
        // Unsigned, since in a signed char a byte from 0x80 up would be negative and pass for a
        // control byte.
        unsigned char byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    return line.empty() ? fallback : line;
}
