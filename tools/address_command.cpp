// tavikctl test-address: the hook's own exception test for one address,
// with what it costs the hook at every event, and why an entry that seems
// meant for the address does not except it.
#include <cstdio>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tools/check/address_hints.h"
#include "tools/check_file.h"
#include "tools/ini_lines.h"
#include "tools/tavikctl.h"

int RunTestAddress(const CommandLine &line)
{
    if (line.Arguments.size() != 1)
        return UsageError("test-address takes one client address");
    const std::string &address = line.Arguments[0];
    std::string path;
    std::string why;
    if (!LocateSettingsFile(line, &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }

    int entryNumber = 0;
    int reads = 0;
    bool excepted = FindExceptEntry(path.c_str(), address.c_str(), &entryNumber, &reads);
    std::printf("Settings file: %s%s\n", path.c_str(), FileExists(path) ? "" : "  (missing: nobody is excepted)");
    if (excepted) {
        char entry[TextBufferSize];
        ReadExceptEntry(path.c_str(), entryNumber, entry);
        std::printf("%s is excepted by %s%d = %s: not counted, never refused, its lines marked with *\n",
                    Quoted(address).c_str(), ExceptKeyPrefix, entryNumber, Quoted(entry).c_str());
    } else {
        std::printf("%s is not excepted: counted and limited\n", Quoted(address).c_str());
        std::vector<std::string> read;
        char entry[TextBufferSize];
        while (ReadExceptEntry(path.c_str(), (int)read.size() + 1, entry))
            read.push_back(entry);
        std::string bytes;
        if (ReadSettingsBytes(path, &bytes, &why))
            for (const std::string &hint : AddressHints(address, SplitIniLines(bytes), read))
                std::printf("  %s\n", hint.c_str());
    }

    std::string first = std::string(ExceptKeyPrefix) + "1";
    std::string which = reads == 1 ? first : first + " to " + ExceptKeyPrefix + std::to_string(reads);
    if (!excepted)
        which += reads == 1 ? ", which is missing or empty" : ", the last of which is missing or empty";
    std::printf("Settings reads at every event of this client: %d (%s)\n", reads, which.c_str());
    return excepted ? 0 : 1;
}
