// What one FTP session tells the hook, in the records the server passes.
#pragma once

#include <cstdint>
#include <string>
#include "host/hook_library.h"

class SessionEvents {
public:
    SessionEvents(const HookLibrary &hook, HWND window, long connection, const std::string &client,
                  const std::string &local)
        : hook_(hook), window_(window), connection_(connection), client_(client), local_(local) {}

    void connected() const;
    void loggedIn(const std::string &user);  // every later record carries the name
    void closing() const;
    // False when the hook refuses the command; reply then holds its text.
    bool mayDownload(std::string *reply) const;
    bool mayUpload(std::string *reply) const;
    void downloaded(uint64_t bytes, const std::string &file) const;
    void uploaded(uint64_t bytes, const std::string &file) const;

private:
    WORD fire(DWORD code, uint64_t bytes, const std::string &file, std::string *reply) const;

    const HookLibrary &hook_;
    HWND window_;
    long connection_;
    std::string client_;
    std::string local_;
    std::string user_;
};
