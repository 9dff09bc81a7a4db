// The texts of replies whose form clients parse: passive-mode addresses,
// listings, times, quoted folder names, refusal texts.
#pragma once

#include <cstdint>
#include <string>

struct FileStamp {  // UTC
    int Year, Month, Day, Hour, Minute, Second;
};

std::string PasvReply(const std::string &ipv4, unsigned port);
std::string EpsvReply(unsigned port);

// One line of a LIST in the Unix "ls -l" form that clients know how to read.
// Stamps of another year than now's show the year instead of the time.
std::string ListLine(const std::string &name, bool folder, uint64_t size, const FileStamp &stamp, int nowYear);

std::string MdtmReply(const FileStamp &stamp);

// PWD's reply quotes the folder; a quote in a name is written twice.
std::string QuotedFolder(const std::string &folder);

// A reply is one line: CR, LF and other control bytes in a text from the
// settings would end it early or start a forged reply, so they become spaces.
// An empty text gets fallback.
std::string OneLineText(const std::string &text, const std::string &fallback);
