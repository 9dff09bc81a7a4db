// Winsock calls as the FTP sessions use them: every wait is bounded and
// gives up when the server stops, so no thread blocks a shutdown.
#pragma once

#include <winsock2.h>
#include <atomic>
#include <string>

// Starts Winsock once for the process.
bool StartWinsock();

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until s can be read (or, for a listener, accepted from).
WaitResult WaitReadable(SOCKET s, unsigned milliseconds, const std::atomic<bool> &stopping);

// Sends every byte, or fails: the peer is gone, made no room for the
// socket's stall timeout, or the server stops. A client that does not read
// holds the call up only until one of those. sent, when given, gets the
// bytes that went out either way.
bool SendAll(SOCKET s, const char *data, size_t size, const std::atomic<bool> &stopping, size_t *sent = nullptr);

// Sends every byte within milliseconds, or fails: the last words on a
// connection while the server stops.
bool SendWithin(SOCKET s, const char *data, size_t size, unsigned milliseconds);

// Sends and receives on s give up after this long without progress.
void SetStallTimeout(SOCKET s, unsigned milliseconds);

// Sends the FIN, then reads and drops what the client still sends for a
// moment (up to linger milliseconds): closing with unread input would reset
// the connection, and the client could lose the last reply, the one that
// says why it ends.
void CloseGracefully(SOCKET s, unsigned linger = 2000);

// A socket listening on address (port 0: any free one), bound exclusively:
// no other program may bind over the port and take its connections. port
// gets the port bound; INVALID_SOCKET on failure, with error the Winsock
// error code.
SOCKET OpenListener(const sockaddr_in &address, int backlog, unsigned *port, int *error);

std::string AddressText(const sockaddr_in &address);
bool LocalAddressOf(SOCKET s, sockaddr_in *address);
bool PeerAddressOf(SOCKET s, sockaddr_in *address);
