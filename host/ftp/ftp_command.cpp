/*
 * Runs the host's two command-line modes. Serving checks the options, the folder and the accounts,
 * starts Winsock and the window, loads the hook DLL, opens the port and then blocks in serve()
 * until the console handler sets Stopping, the flag the server and its sessions watch. The account
 * mode takes a password from standard input or makes one, and puts a line for it in the accounts
 * file, which serving later reads through LoadAccounts. Exit code 2 is a refusal before anything
 * is served or written, 1 a failure after that.
 */
#include "host/ftp/ftp_command.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include "host/ftp/accounts.h"
#include "host/ftp/address_guard.h"
#include "host/ftp/console_lines.h"
#include "host/ftp/ftp_options.h"
#include "host/ftp/ftp_server.h"
#include "host/ftp/served_folder.h"
#include "host/ftp/socket_io.h"
#include "host/hook_library.h"
#include "host/server_window.h"
#include "win32/file_version.h"

namespace {

std::atomic<bool> Stopping(false);

// Windows calls this on a thread of its own, so it only sets the atomic flag; TRUE keeps the
// default handler from ending the process on Ctrl-C.
BOOL WINAPI OnConsoleControl(DWORD)
{
    Stopping = true;
    return TRUE;  // the server ends its sessions and returns from main
}

// Leaves text untouched when the file cannot be opened, which lets RunFtpAccount go on with an
// empty string.
bool ReadWholeFile(const std::string &path, std::string *text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    // An empty file inserts nothing and sets content's failbit, but str() still gives an empty
    // string, so the file counts as read.
    content << file.rdbuf();
    *text = content.str();
    return true;
}

bool LoadAccounts(const std::string &path, std::vector<Account> *accounts)
{
    // ParseFtpOptions lets the path be empty only with anonymous access on, so having no accounts
    // is valid here.
    if (path.empty())
        return true;
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        std::cerr << "tavikhost: cannot read the accounts file " << path << '\n';
        return false;
    }
    std::vector<std::string> errors;
    *accounts = ParseAccounts(text, &errors);
    for (const std::string &error : errors)
        std::cerr << "tavikhost: " << path << ": " << error << '\n';
    return errors.empty();  // a server must not start with accounts other than the ones meant
}

std::string FullFolderPath(const std::string &folder)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, not 0, so both cases mean
    // no usable path.
    if (length == 0 || length >= sizeof full)
        return std::string();
    std::string path(full, length);
    // A drive root keeps its backslash: "C:\" has 3 characters, and "C:" alone would mean the
    // current folder of that drive. "C:\srv\" becomes "C:\srv".
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return IsFolder(path) ? path : std::string();
}

bool RandomBytes(unsigned char *bytes, size_t size)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string RandomPassword()
{
    const char letters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char bytes[20];
    if (!RandomBytes(bytes, sizeof bytes))
        return std::string();
    std::string password;
    // The - 1 leaves out the closing NUL. 256 is 4 * 56 + 32, so the first 32 letters each come
    // from 5 byte values and the rest from 4.
    for (unsigned char byte : bytes)
        password += letters[byte % (sizeof letters - 1)];  // 56 letters: a slight bias, 116 bits all the same
    return password;
}

// The DLL as Windows loaded it, so that an operator sees which one and which
// version serves: "hook TavikHook.dll, version 1.0.0 (C:\hooks\TavikHook.dll)".
std::string HookLine(const HookLibrary &hook, const std::string &given)
{
    char loaded[MAX_PATH];
    DWORD length = GetModuleFileNameA(hook.module(), loaded, sizeof loaded);
    // A full buffer means the path was cut, so the path given to load is shown instead.
    std::string path = length > 0 && length < sizeof loaded ? std::string(loaded, length) : given;
    std::string version = ReadFileVersion(path);
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    return "hook " + path.substr(path.find_last_of("\\/") + 1) +
           (version.empty() ? ", no version resource" : ", version " + version) + " (" + path + ")";
}

// Lines end in LF alone: a text-mode stream would add a CR before each,
// which a terminal or a pipe then shows twice.
void WriteBinaryLines()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace

int RunFtpServer(int argc, char **argv)
{
    for (int i = 2; i < argc; i++) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << FtpUsage;
            return 0;
        }
    }
    WriteBinaryLines();  // and the window's lines go out as it has them
    FtpOptions options;
    std::string error;
    if (!ParseFtpOptions(argc, argv, 2, &options, &error)) {
        std::cerr << "tavikhost: " << error << "\n\n" << FtpUsage;
        return 2;
    }
    std::string root = FullFolderPath(options.Root);
    if (root.empty()) {
        std::cerr << "tavikhost: no such folder: " << options.Root << '\n';
        return 2;
    }
    std::vector<Account> accounts;
    if (!LoadAccounts(options.Accounts, &accounts))
        return 2;
    if (!StartWinsock()) {
        std::cerr << "tavikhost: cannot start Winsock\n";
        return 2;
    }

    ServerWindow window;
    window.onLogText(PrintWindowText);
    if (!window.start()) {
        std::cerr << "tavikhost: cannot create the server window (is there a display?)\n";
        return 2;
    }
    std::string dll = options.Dll.empty() ? ProgramFolder() + "TavikHook.dll" : options.Dll;
    HookLibrary hook;
    if (!hook.load(dll)) {
        std::cerr << "tavikhost: cannot load " << dll << " (error " << GetLastError() << ")\n";
        return 2;
    }

    // Locals are destroyed in reverse order on return, so the server goes before the guard, hook
    // and window its context is built from.
    AddressGuard guard(options, PrintServerLine);
    ServerContext context{options, root, accounts, hook, window.handle(), Stopping, guard};
    FtpServer server(context);
    if (!server.openControlPort(&error)) {
        std::cerr << "tavikhost: " << error << '\n';
        return 2;
    }
    // Until this point Ctrl-C has its default effect and ends the process; from here on it asks
    // serve() to stop.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::cerr << "tavikhost: " << HookLine(hook, dll) << '\n';
    if (!IsLoopbackAddress(options.Listen))
        std::cerr << "tavikhost: warning: " << options.Listen
                  << " is not a loopback address; other machines can connect, and plain FTP carries\n"
                     "tavikhost: warning: passwords and files across the network unencrypted\n";
    std::cerr << "tavikhost: FTP server listening on " << options.Listen << ':' << server.port() << '\n'
              << "tavikhost: serving " << root << "; Ctrl-C stops" << std::endl;

    if (!server.serve()) {
        // A session is still inside a transfer or the hook: unloading the
        // DLL under it would crash it, so the process ends as it is.
        std::cerr << "tavikhost: stopped with sessions still open" << std::endl;
        std::fflush(stdout);
        ExitProcess(1);
    }
    std::cerr << "tavikhost: stopped" << std::endl;
    return 0;
}

int RunFtpAccount(int argc, char **argv)
{
    WriteBinaryLines();
    bool random = argc == 5 && std::string(argv[4]) == "--random";
    if (argc != 4 && !random) {
        std::cerr << "usage: tavikhost ftp-account FILE NAME [--random]\n"
                     "Adds NAME to the accounts file FILE, or gives it a new password. The password\n"
                     "is read from the first line of standard input; with --random one is made\n"
                     "and printed. The file keeps only a salted hash of it.\n";
        return 2;
    }
    std::string path = argv[2], name = argv[3];
    if (!ValidAccountName(name)) {
        std::cerr << "tavikhost: a user name is 1 to 39 of A-Z a-z 0-9 . _ - @\n";
        return 2;
    }
    std::string password;
    if (random) {
        password = RandomPassword();
    } else {
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    std::vector<unsigned char> salt(16);
    // Also catches the empty string RandomPassword returns on failure. These refusals come before
    // the file is opened for writing, since that truncates it.
    if (password.empty() || !RandomBytes(salt.data(), salt.size())) {
        std::cerr << "tavikhost: " << (password.empty() ? "empty password" : "no random numbers") << '\n';
        return 2;
    }
    std::string text;
    ReadWholeFile(path, &text);  // a missing file is a new one
    bool replaced = false;
    text = ReplaceAccountLine(text, name, FormatAccountLine(name, password, salt, DefaultIterations), &replaced);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream buffers, so a write error such as a full disk may show only at the flush.
    if (!out.flush()) {
        std::cerr << "tavikhost: cannot write " << path << '\n';
        return 1;
    }
    // On standard error, so that standard output holds only the password
    // --random makes, for a script to take.
    if (replaced)
        std::cerr << "tavikhost: changed the password of " << name << " in " << path << '\n';
    else
        std::cerr << "tavikhost: added account " << name << " to " << path << '\n';
    // Printed only once the file is written, so a script does not take a password that was not
    // stored.
    if (random)
        std::cout << password << '\n';
    return 0;
}
