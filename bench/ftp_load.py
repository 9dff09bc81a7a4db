"""Load on the reference FTP server with the hook: many clients at once,
each logging in and moving files. The same server runs beside it with a
hook that does nothing and with one that makes only the platform calls the
hook must make (its floor), in rotating rounds, so the hook's share of the
cost, and how much of it is the floor, show as ratios. Prints what a session and a megabyte cost, and the
server's memory before and after. Figures only, no verdict.

Run by scripts/bench-ftp.sh, which builds and gives it a Wine environment.
"""

import argparse
import concurrent.futures
import io
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ftp"))
import ftp_harness  # noqa: E402


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def session(server, index, transfers, data):
    started = time.monotonic()
    client = server.ftp()
    logged_in = time.monotonic() - started
    for number in range(transfers):
        name = "s%d-%d.bin" % (index, number)
        client.storbinary("STOR " + name, io.BytesIO(data))
        received = bytearray()
        client.retrbinary("RETR " + name, received.extend)
        if bytes(received) != data:
            raise RuntimeError("a download came back different: " + name)
    client.quit()
    return logged_in


def run_round(server, sessions, transfers, data):
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(sessions) as pool:
        logins = list(pool.map(lambda i: session(server, i, transfers, data), range(sessions)))
    return time.monotonic() - started, logins


def median_spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sessions", type=int, default=32)
    parser.add_argument("--transfers", type=int, default=4, help="uploads and downloads per session")
    parser.add_argument("--size", type=int, default=1000000, help="bytes per file")
    parser.add_argument("--rounds", type=int, default=6, help="rounds of each server")
    options = parser.parse_args()

    data = ftp_harness.payload(options.size, 1)
    ftp_harness.set_counters(0, 0)
    moved = 2 * options.sessions * options.transfers * options.size
    with tempfile.TemporaryDirectory(prefix="tavik-ftp-bench-") as workdir:
        servers = {}
        names = ("hook", "floor", "no-op")
        for name, dll in zip(names, ("TavikHook.dll", "FloorHook.dll", "NullHook.dll")):
            folder = os.path.join(workdir, name)
            os.makedirs(folder)
            servers[name] = ftp_harness.FtpServer(folder, dll=dll,
                                                  options=["--max-connections", str(options.sessions + 8),
                                                           "--max-per-address", str(options.sessions + 8)])
            servers[name].start()
        memory_start = resident_kib(servers["hook"].process.pid)
        print("%d sessions at once, each %d uploads and %d downloads of %d bytes, %d rounds of each server" % (
            options.sessions, options.transfers, options.transfers, options.size, options.rounds))
        print("the same server with TavikHook.dll, with a hook that makes only the platform calls it must make\n"
              "(floor) and with one that does nothing (no-op), in rotating order")
        print("round  server  seconds  sessions/s  MB/s both ways  login ms (median, max)")
        rates = {name: [] for name in names}
        for number in range(1, options.rounds + 1):
            # Which server goes first rotates, so a drift of the machine favours none.
            order = names[number % 3:] + names[:number % 3]
            for name in order:
                seconds, logins = run_round(servers[name], options.sessions, options.transfers, data)
                rates[name].append(moved / seconds / 1e6)
                print("%5d  %-6s  %7.2f  %10.1f  %14.1f  %8.1f %8.1f" % (
                    number, name, seconds, options.sessions / seconds, moved / seconds / 1e6,
                    statistics.median(logins) * 1000, max(logins) * 1000))
            sys.stdout.flush()
        hook, floor, noop = (median_spread(rates[name]) for name in names)
        print("MB/s both ways, median (min..max): hook %.1f (%.1f..%.1f), floor %.1f (%.1f..%.1f), "
              "no-op %.1f (%.1f..%.1f)" % (hook + floor + noop))
        print("the hook's throughput is %.1f%% of the no-op hook's (%.1f%% below it), %.1f%% of its floor's" % (
            100 * hook[0] / noop[0], 100 * (1 - hook[0] / noop[0]), 100 * hook[0] / floor[0]))
        print("the floor's throughput is %.1f%% of the no-op hook's" % (100 * floor[0] / noop[0]))

        server = servers["hook"]
        server.wait_closed(options.sessions * options.rounds)
        memory_end = resident_kib(server.process.pid)
        counters = ftp_harness.read_counters()
        expected = options.sessions * options.transfers * options.size * options.rounds
        print("counters: up %d, down %d; bytes moved each way through the hook %d" % (
            counters.get("UpLoadFileSize", 0), counters.get("DownLoadFileSize", 0), expected))
        print("server with the hook, resident memory: %d KiB at start, %d KiB after %d sessions" % (
            memory_start, memory_end, options.sessions * options.rounds))
        for each in servers.values():
            each.stop()
    ftp_harness.delete_counters()


if __name__ == "__main__":
    main()
