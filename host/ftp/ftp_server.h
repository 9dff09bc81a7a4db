// The FTP server mode of the reference host: listens, and runs each client
// connection on a thread of its own, as a real server does, so that every
// connection's thread start reaches the hook's thread attach.
#pragma once

#include <winsock2.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include "host/ftp/ftp_session.h"

class FtpServer {
public:
    explicit FtpServer(ServerContext &context) : context_(context) {}
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;
    ~FtpServer();

    bool openControlPort(std::string *error);
    unsigned port() const { return port_; }
    // Serves until the context's Stopping is set, then lets every session
    // end. False when some session has not ended within the grace time.
    bool serve();

private:
    void startSession(SOCKET control, const sockaddr_in &peer);
    void turnAway(SOCKET control, const char *reply);

    ServerContext &context_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned port_ = 0;
    long lastConnection_ = 0;
    std::mutex mutex_;
    std::condition_variable sessionEnded_;
    unsigned active_ = 0;
};
