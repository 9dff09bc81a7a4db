"""Load on the reference FTP server with the hook: many clients at once,
each logging in and moving files. Prints what a session and a megabyte
cost, and the server's memory before and after. Figures only, no verdict.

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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sessions", type=int, default=32)
    parser.add_argument("--transfers", type=int, default=4, help="uploads and downloads per session")
    parser.add_argument("--size", type=int, default=1000000, help="bytes per file")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    data = ftp_harness.payload(options.size, 1)
    ftp_harness.set_counters(0, 0)
    with tempfile.TemporaryDirectory(prefix="tavik-ftp-bench-") as workdir:
        server = ftp_harness.FtpServer(workdir, options=["--max-connections", str(options.sessions + 8),
                                                           "--max-per-address", str(options.sessions + 8)])
        server.start()
        memory_start = resident_kib(server.process.pid)
        print("%d sessions at once, each %d uploads and %d downloads of %d bytes, %d rounds" % (
            options.sessions, options.transfers, options.transfers, options.size, options.rounds))
        print("round  seconds  sessions/s  MB/s both ways  login ms (median, max)")
        for number in range(1, options.rounds + 1):
            seconds, logins = run_round(server, options.sessions, options.transfers, data)
            moved = 2 * options.sessions * options.transfers * options.size
            print("%5d  %7.2f  %10.1f  %14.1f  %8.1f %8.1f" % (
                number, seconds, options.sessions / seconds, moved / seconds / 1e6,
                statistics.median(logins) * 1000, max(logins) * 1000))
        server.wait_closed(options.sessions * options.rounds)
        memory_end = resident_kib(server.process.pid)
        counters = ftp_harness.read_counters()
        expected = options.sessions * options.transfers * options.size * options.rounds
        print("counters: up %d, down %d; bytes moved each way %d" % (
            counters.get("UpLoadFileSize", 0), counters.get("DownLoadFileSize", 0), expected))
        print("server resident memory: %d KiB at start, %d KiB after %d sessions" % (
            memory_start, memory_end, options.sessions * options.rounds))
        server.stop()
    ftp_harness.delete_counters()


if __name__ == "__main__":
    main()
