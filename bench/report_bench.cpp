// How long tavikctl report takes over a large activity log, and how much
// memory it needs: a log of a million lines and one of a tenth of that,
// beside the cost of only reading the file in the same chunks.
//   report_bench [--lines N] [--keep]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const Weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

// Lines as the hook writes them: sessions of a connect, a login, uploads
// and downloads, now and then a refusal, and a close, over several days.
// Returns the number of lines written.
long WriteLog(const std::string &path, long lines)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    char line[512];
    long written = 0;
    int session = 0;
    while (written < lines) {
        int day = 14 + (written * 5 / lines);  // five days, from Mon 14 Dec 2026
        long second = (written * 5 % lines) * 86400LL / lines;
        char stamp[32];
        // 1 December 2026 is a Tuesday. The report reads a line whose
        // weekday does not fit its date as no line of the hook's.
        std::snprintf(stamp, sizeof stamp, "%s %02dDec26 %02ld:%02ld:%02ld", Weekdays[(day + 1) % 7], day,
                      second / 3600, second / 60 % 60, second % 60);
        int conn = ++session % 5000;
        char marker = session % 10 == 0 ? '*' : ' ';
        written += std::fprintf(out, "[5] %c%s - (%06d) Connected to 198.51.100.%d (Local address 192.0.2.1)\r\n",
                                marker, stamp, conn, session % 250) > 0;
        written += std::fprintf(out, "[5] %c%s - (%06d) User user%d logged in \r\n", marker, stamp, conn,
                                session % 400) > 0;
        for (int i = 0; i < 6 && written < lines; i++) {
            if (i % 2)
                std::snprintf(line, sizeof line, "[4] %c%s - (%06d) Received file folder/file-%d.bin ( %d bytes )\r\n",
                              marker, stamp, conn, i, 1000 + session * 7 + i);
            else
                std::snprintf(line, sizeof line, "[5] %c%s - (%06d) Sent file folder/file-%d.bin ( %d bytes )\r\n",
                              marker, stamp, conn, i, 5000 + session * 3 + i);
            std::fputs(line, out);
            written++;
        }
        if (session % 50 == 0) {
            std::fprintf(out, "[7]  %s - (%06d) [TavikHook] Download Command Is Blocked\r\n", stamp, conn);
            written++;
        }
        std::fprintf(out, "[5] %c%s - (%06d) Closing connection for user user%d\r\n", marker, stamp, conn,
                     session % 400);
        written++;
    }
    std::fclose(out);
    return written;
}

double ReadOnly(const std::string &path)
{
    auto start = std::chrono::steady_clock::now();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    static char chunk[64 * 1024];
    DWORD got = 0;
    unsigned long long sum = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        sum += static_cast<unsigned char>(chunk[got - 1]);
    CloseHandle(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + (sum == 1 ? 1e-12 : 0);
}

struct Run {
    double Seconds = -1;
    SIZE_T PeakKiB = 0;
    DWORD Exit = 0;
};

Run RunReport(const std::string &log)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE json = CreateFileA((log + ".json").c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = json;
    startup.hStdError = nul;
    startup.hStdInput = nullptr;
    std::string command = "\"" + ProgramFolder() + "tavikctl.exe\" report \"" + log + "\" --json --ini \"" + log +
                          ".ini\"";
    PROCESS_INFORMATION info = {};
    Run run;
    auto start = std::chrono::steady_clock::now();
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(json);
        CloseHandle(nul);
        return run;
    }
    // Sampled while it runs: some platforms keep no figures of an ended process.
    PROCESS_MEMORY_COUNTERS memory = {};
    do {
        if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory))
            run.PeakKiB = std::max(run.PeakKiB, std::max(memory.PeakWorkingSetSize, memory.WorkingSetSize) / 1024);
    } while (WaitForSingleObject(info.hProcess, 5) == WAIT_TIMEOUT);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    GetExitCodeProcess(info.hProcess, &run.Exit);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(json);
    CloseHandle(nul);
    return run;
}

// A number of the report's JSON, or -1 when it has none of that name.
long long JsonNumber(const std::string &json, const char *name)
{
    std::string key = std::string("\"") + name + "\": ";
    size_t at = json.find(key);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size());
}

// The figure counts only if the report read every line as the hook's: a
// report that skipped them would time only the skipping.
bool ReadEveryLine(const std::string &log, long written, std::string *why)
{
    FILE *in = std::fopen((log + ".json").c_str(), "rb");
    std::string json;
    if (in) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            json.append(chunk, got);
        std::fclose(in);
    }
    long long read = JsonNumber(json, "lines_read"), skipped = JsonNumber(json, "skipped_lines");
    if (read == written && skipped == 0)
        return true;
    *why = "lines_read " + std::to_string(read) + " of " + std::to_string(written) + ", skipped_lines " +
           std::to_string(skipped);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    long lines = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--lines" && i + 1 < argc)
            lines = std::atol(argv[++i]);
        else if (option == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: report_bench [--lines N] [--keep]\n");
            return 2;
        }
    }
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::printf("tavikctl report over logs the size of a busy server's, under this machine's Windows (or Wine)\n");
    std::printf("  %-22s %12s %10s %12s %14s\n", "log", "bytes", "read only", "report", "peak memory");
    int status = 0;
    for (long count : {lines / 10, lines}) {
        std::string log = std::string(temp) + "tavik-report-bench-" + std::to_string(count) + ".log";
        long written = WriteLog(log, count);
        // No limits file: the report reads the log only.
        FILE *ini = std::fopen((log + ".ini").c_str(), "wb");
        std::fputs("[GLOBAL]\r\nTotalFlowLimit=30000000000\r\n", ini);
        std::fclose(ini);
        WIN32_FILE_ATTRIBUTE_DATA attributes = {};
        GetFileAttributesExA(log.c_str(), GetFileExInfoStandard, &attributes);
        unsigned long long size = (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        double readOnly = ReadOnly(log);
        Run run = RunReport(log);
        char name[64];
        std::snprintf(name, sizeof name, "%ld lines", count);
        std::string why;
        if (run.Seconds < 0 || run.Exit != 0) {
            std::printf("  %-22s %12llu %9.3fs %12s\n", name, size, readOnly, "failed");
            status = 1;
        } else if (!ReadEveryLine(log, written, &why)) {
            std::printf("  %-22s %12llu %9.3fs %12s (%s)\n", name, size, readOnly, "no figure", why.c_str());
            status = 1;
        } else if (run.PeakKiB)
            std::printf("  %-22s %12llu %9.3fs %11.3fs %10lu KiB\n", name, size, readOnly, run.Seconds,
                        static_cast<unsigned long>(run.PeakKiB));
        else
            std::printf("  %-22s %12llu %9.3fs %11.3fs %14s\n", name, size, readOnly, run.Seconds, "n/a");
        if (!keep) {
            DeleteFileA(log.c_str());
            DeleteFileA((log + ".ini").c_str());
            DeleteFileA((log + ".json").c_str());
        }
    }
    std::printf("read only: the same file read in the same 64 KiB chunks by the bench itself, the floor;\n"
                "report: tavikctl report LOG --json to a file, start to exit, each line read and none skipped;\n"
                "peak memory: its peak working set\n");
    return status;
}
