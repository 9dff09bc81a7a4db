/*
 * Lets several threads share one AddressTable: each call turns the peer into a key, takes the
 * mutex and, where the table needs the time, passes the current tick count. A successful admit is
 * to be paired with one release, since the table counts open connections per address.
 */
#include "host/ftp/address_guard.h"

#include <windows.h>
#include "host/ftp/socket_io.h"

namespace {

AddressRules RulesOf(const FtpOptions &options)
{
    AddressRules rules;
    rules.MaxPerAddress = options.MaxPerAddress;
    rules.BanFailures = options.BanFailures;
    // Options give seconds, the table takes milliseconds: 600 becomes 600000. Widening before the
    // multiplication keeps large values from wrapping at 32 bits.
    rules.BanWindow = static_cast<uint64_t>(options.BanWindow) * 1000;
    return rules;
}

uint32_t KeyOf(const sockaddr_in &peer)
{
    // The port is left out, so all connections from one address share an entry. The network byte
    // order does not matter, as keys are just compared for equality.
    return peer.sin_addr.s_addr;
}

}  // namespace

AddressGuard::AddressGuard(const FtpOptions &options, std::function<void(const std::string &)> announce)
    : table_(RulesOf(options)), banFailures_(options.BanFailures), banWindow_(options.BanWindow),
      announce_(std::move(announce))
{
}

bool AddressGuard::admit(const sockaddr_in &peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.admit(KeyOf(peer), GetTickCount64());
}

void AddressGuard::release(const sockaddr_in &peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_.release(KeyOf(peer));
}

bool AddressGuard::loginBlocked(const sockaddr_in &peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.loginBlocked(KeyOf(peer), GetTickCount64());
}

uint64_t AddressGuard::loginFailed(const sockaddr_in &peer)
{
    FailedLogin outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome = table_.loginFailed(KeyOf(peer), GetTickCount64());
    }
    // The lock is already released here, so a slow announce does not hold up other threads using
    // the table.
    if (outcome.BlockBegins && announce_)
        announce_("tavikhost: logins from " + AddressText(peer) + " refused for " + std::to_string(banWindow_) +
                  " s after " + std::to_string(banFailures_) + " failed logins within " +
                  std::to_string(banWindow_) + " s");
    return outcome.Delay;
}

void AddressGuard::loginSucceeded(const sockaddr_in &peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_.loginSucceeded(KeyOf(peer));
}
