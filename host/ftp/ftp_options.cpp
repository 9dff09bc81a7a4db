/*
 * Turns the serving mode's command line into an FtpOptions, or into one error text.
 * ParseFtpOptions fills a local copy that starts with the defaults and hands it over only when
 * every argument and the final check have passed. Numbers and the parts of an address go through
 * the same strict ReadNumber, so the caller gets them already in range. IsLoopbackAddress relies
 * on that and looks at the text alone.
 */
#include "host/ftp/ftp_options.h"

#include <cstdlib>

const char FtpUsage[] =
    "usage: tavikhost ftp --root FOLDER --accounts FILE [options]\n"
    "\n"
    "Serves FOLDER over FTP with the hook, as a file-transfer server does. Every\n"
    "line that reaches the server's log window is also printed here.\n"
    "  --root FOLDER           the folder clients see as /\n"
    "  --accounts FILE         user names and password hashes (tavikhost ftp-account)\n"
    "  --dll PATH              the hook (default: TavikHook.dll beside tavikhost.exe);\n"
    "                          it reads the TavikHook.ini in its own folder\n"
    "  --listen ADDRESS        IPv4 address to listen on (default 127.0.0.1); any\n"
    "                          other than a loopback address opens the server to others\n"
    "  --port N                (default 2121; 0 picks a free port)\n"
    "  --max-connections N     clients served at once (default 64)\n"
    "  --idle-timeout SECONDS  a client that sends no command for this long is\n"
    "                          disconnected, and a transfer that moves no byte\n"
    "                          for this long is ended (default 300)\n"
    "  --anonymous             let 'anonymous' and 'ftp' log in with any password,\n"
    "                          to download only\n"
    "  --anonymous-upload      and to upload and delete as well\n"
    "Stop it with Ctrl-C.\n";

namespace {

bool ReadNumber(const std::string &text, unsigned low, unsigned high, unsigned *value)
{
    // Digits only, since strtoul would also take leading spaces and signs. Nine digits give at
    // most 999999999, which fits the 32-bit unsigned long of Windows, so the conversion cannot
    // overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
    if (number < low || number > high)
        return false;
    *value = static_cast<unsigned>(number);
    return true;
}

}  // namespace

bool IsIpv4Address(const std::string &text)
{
    unsigned parts = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        unsigned value;
        if (part.size() > 3 || !ReadNumber(part, 0, 255, &value))
            return false;
        parts++;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts == 4;
}

bool IsLoopbackAddress(const std::string &ipv4)
{
    return ipv4.compare(0, 4, "127.") == 0;
}

bool ParseFtpOptions(int argc, char **argv, int first, FtpOptions *options, std::string *error)
{
    FtpOptions parsed;
    for (int i = first; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--anonymous") {
            parsed.Anonymous = true;
            continue;
        }
        if (name == "--anonymous-upload") {
            parsed.Anonymous = parsed.AnonymousUpload = true;
            continue;
        }
        // Each option below takes a value. As the last argument, "--port" gives "--port needs a
        // value" and "data" gives "unknown argument data".
        if (i + 1 >= argc) {
            *error = name.compare(0, 2, "--") == 0 ? name + " needs a value" : "unknown argument " + name;
            return false;
        }
        std::string value = argv[++i];
        // A bad --listen address is stored too, but only in parsed, which is dropped when good is
        // false.
        bool good = true;
        if (name == "--root")
            parsed.Root = value;
        else if (name == "--accounts")
            parsed.Accounts = value;
        else if (name == "--dll")
            parsed.Dll = value;
        else if (name == "--listen")
            good = IsIpv4Address(value), parsed.Listen = value;
        else if (name == "--port")
            good = ReadNumber(value, 0, 65535, &parsed.Port);
        else if (name == "--max-connections")
            good = ReadNumber(value, 1, 1000, &parsed.MaxConnections);
        else if (name == "--idle-timeout")
            good = ReadNumber(value, 1, 86400, &parsed.IdleTimeout);
        else {
            *error = "unknown option " + name;
            return false;
        }
        if (!good) {
            *error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    // There must be some way to log in: an accounts file or anonymous access will do, and
    // --anonymous-upload counts since it sets both flags.
    if (parsed.Root.empty() || (parsed.Accounts.empty() && !parsed.Anonymous)) {
        *error = "--root and --accounts (or --anonymous) are needed";
        return false;
    }
    *options = parsed;
    return true;
}
