// The settings of the FTP server mode, from its command line.
#pragma once

#include <string>

struct FtpOptions {
    std::string Root;      // the served folder
    std::string Accounts;  // the accounts file
    std::string Dll;       // empty: TavikHook.dll beside the host
    std::string Listen = "127.0.0.1";
    unsigned Port = 2121;  // 0: any free port
    unsigned MaxConnections = 64;
    unsigned IdleTimeout = 300;  // seconds a control connection may wait for a command, or data stand still
    bool Anonymous = false;
    bool AnonymousUpload = false;
};

// Reads argv[first..argc). False with the reason on anything it cannot use.
bool ParseFtpOptions(int argc, char **argv, int first, FtpOptions *options, std::string *error);

// A dotted IPv4 address with four parts of 0 to 255; ParseFtpOptions takes no other.
bool IsIpv4Address(const std::string &text);
bool IsLoopbackAddress(const std::string &ipv4);

extern const char FtpUsage[];
