#include "host/ftp/ftp_server.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <ws2tcpip.h>
#include "host/ftp/socket_io.h"

namespace {

const unsigned AcceptSlice = 1000;
const auto ShutdownGrace = std::chrono::seconds(15);

}  // namespace

FtpServer::~FtpServer()
{
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
}

// A second server on the same port must fail, not share it.
bool FtpServer::openControlPort(std::string *error)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(context_.Options.Port));
    if (inet_pton(AF_INET, context_.Options.Listen.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address: " + context_.Options.Listen;
        return false;
    }
    int code = 0;
    listener_ = OpenListener(address, SOMAXCONN, &port_, &code);
    if (listener_ == INVALID_SOCKET) {
        *error = "cannot listen on " + context_.Options.Listen + ":" + std::to_string(context_.Options.Port) +
                 " (error " + std::to_string(code) + ")";
        return false;
    }
    return true;
}

bool FtpServer::serve()
{
    while (true) {
        WaitResult wait = WaitReadable(listener_, AcceptSlice, context_.Stopping);
        if (wait == WaitResult::Stopped)
            break;
        if (wait != WaitResult::Ready)
            continue;
        sockaddr_in peer = {};
        int size = sizeof peer;
        SOCKET control = accept(listener_, reinterpret_cast<sockaddr *>(&peer), &size);
        if (control == INVALID_SOCKET) {
            Sleep(10);  // out of resources: let them come back rather than spin
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (active_ >= context_.Options.MaxConnections) {
            lock.unlock();
            turnAway(control, "421 Too many connections; try again later.\r\n");
            continue;
        }
        if (peer.sin_family != AF_INET || !context_.Guard.admit(peer)) {
            lock.unlock();
            turnAway(control, "421 Too many connections from your address; try again later.\r\n");
            continue;
        }
        active_++;
        lock.unlock();
        startSession(control, peer);
    }
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    std::unique_lock<std::mutex> lock(mutex_);
    return sessionEnded_.wait_for(lock, ShutdownGrace, [this] { return active_ == 0; });
}

void FtpServer::turnAway(SOCKET control, const char *reply)
{
    SetStallTimeout(control, 5000);
    send(control, reply, static_cast<int>(strlen(reply)), 0);
    // No lingering here: the accept loop must not wait on a client it turns
    // away, and one that has not had its greeting has sent nothing to drop.
    shutdown(control, SD_SEND);
    closesocket(control);
}

void FtpServer::startSession(SOCKET control, const sockaddr_in &peer)
{
    sockaddr_in local = {};
    long connection = ++lastConnection_;
    if (!LocalAddressOf(control, &local)) {
        closesocket(control);
        context_.Guard.release(peer);
        std::lock_guard<std::mutex> lock(mutex_);
        active_--;
        return;
    }
    // The session's thread is a new thread of the process: its start runs
    // the hook's thread attach, which reloads the settings.
    try {
        std::thread([this, control, connection, local, peer] {
            {
                FtpSession session(context_, control, connection, local, peer);
                session.run();
            }
            context_.Guard.release(peer);
            std::lock_guard<std::mutex> lock(mutex_);
            active_--;
            sessionEnded_.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        turnAway(control, "421 Too many connections; try again later.\r\n");  // no thread to spare: like a full server
        context_.Guard.release(peer);
        std::lock_guard<std::mutex> lock(mutex_);
        active_--;
    }
}
