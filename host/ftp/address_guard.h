// The per-address limits as the server's threads share them: the accept
// loop counts connections in and out, sessions count failed logins. Every
// call is short and never waits, so no session holds up another.
#pragma once

#include <winsock2.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include "host/ftp/address_limits.h"
#include "host/ftp/ftp_options.h"

class AddressGuard {
public:
    // announce gets the one line that tells the operator of a new block.
    AddressGuard(const FtpOptions &options, std::function<void(const std::string &)> announce);
    AddressGuard(const AddressGuard &) = delete;
    AddressGuard &operator=(const AddressGuard &) = delete;

    // False: the address holds its maximum of connections.
    bool admit(const sockaddr_in &peer);
    void release(const sockaddr_in &peer);

    bool loginBlocked(const sockaddr_in &peer);
    // Counts the failure; how many milliseconds to wait before answering it.
    uint64_t loginFailed(const sockaddr_in &peer);
    void loginSucceeded(const sockaddr_in &peer);

private:
    std::mutex mutex_;
    AddressTable table_;
    unsigned banFailures_;
    unsigned banWindow_;
    std::function<void(const std::string &)> announce_;
};
