// The passive-mode data connection of one session: the server listens on a
// fresh port, and only the client of the control connection may connect.
#pragma once

#include <winsock2.h>
#include <atomic>

class PassiveListener {
public:
    PassiveListener() = default;
    PassiveListener(const PassiveListener &) = delete;
    PassiveListener &operator=(const PassiveListener &) = delete;
    ~PassiveListener() { stop(); }

    // Listens on a free port of the control connection's local address.
    bool start(const sockaddr_in &local, unsigned *port);
    bool isListening() const { return listener_ != INVALID_SOCKET; }
    // The first connection from client's address; a connection from anyone
    // else is dropped, so no third party can take or feed the transfer.
    // The listener is closed either way: one PASV, one transfer.
    SOCKET takeConnection(const in_addr &client, unsigned milliseconds, const std::atomic<bool> &stopping);
    void stop();

private:
    SOCKET listener_ = INVALID_SOCKET;
};
