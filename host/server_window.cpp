/*
 * Runs a small window tree on a thread of its own and gives other threads a way to use it. start
 * waits until that thread has built the windows, after which the thread pumps messages until stop
 * ends it. Work for the window thread travels as a sent message carrying a pointer to a function.
 * When a listener was set before start, the log control is subclassed, which both reports new text
 * and trims old lines.
 */
#include "host/server_window.h"

namespace {

const char ServerClassName[] = "TavikHostServer";
const char OwlClassName[] = "OWL_Window";
const UINT RunWorkMessage = WM_APP + 1;
// A server that runs for days keeps its window's text bounded: past this
// length the oldest lines go.
const int LogControlKeep = 256 * 1024;

// lParam points to the caller's function object. That holds only because the message is sent, not
// posted: the sender waits, so the object is still alive here.
LRESULT CALLBACK ServerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == RunWorkMessage) {
        (*reinterpret_cast<const std::function<void()> *>(lParam))();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Window classes stay registered after a window is gone, and registering a name twice fails, so
// later starts must take the early return.
bool RegisterClasses()
{
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ServerProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = ServerClassName;
    if (!RegisterClassA(&windowClass))
        return false;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = OwlClassName;
    if (!RegisterClassA(&windowClass))
        return false;
    registered = true;
    return true;
}

HWND CreateLogControl(HWND parent)
{
    HWND edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                                0, 0, 600, 400, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (edit)
        SendMessageA(edit, EM_SETLIMITTEXT, 0, 0);  // no 32 KiB ceiling on a long day's log
    return edit;
}

}  // namespace

bool ServerWindow::start(WindowTree tree)
{
    // Ends an earlier run first, since assigning to a thread that is still joinable would
    // terminate the program.
    stop();
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread(&ServerWindow::threadMain, this, tree, ready);
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    // The event is set on failure too, so the wait above ends either way and server_ tells the
    // outcome. The thread is then already leaving its function.
    if (!server_) {
        thread_.join();
        return false;
    }
    return true;
}

void ServerWindow::threadMain(WindowTree tree, HANDLE ready)
{
    threadId_ = GetCurrentThreadId();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND server = nullptr;
    if (RegisterClasses())
        server = CreateWindowExA(0, ServerClassName, "TavikHook reference host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                 nullptr, nullptr, instance, nullptr);
    if (server && tree != WindowTree::NoOwl) {
        HWND owl = CreateWindowExA(0, OwlClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, 620, 440, server, nullptr,
                                   instance, nullptr);
        if (owl && tree == WindowTree::Full)
            edit_ = CreateLogControl(owl);
        if (owl && tree == WindowTree::EditDeeper) {
            HWND panel = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 610, 430, owl, nullptr,
                                         instance, nullptr);
            // The panel between the two makes the edit control a grandchild, which a search of
            // direct children does not find.
            edit_ = CreateLogControl(panel);
        }
    }
    if (edit_ && listener_) {
        // The object's pointer must be in place before the procedure is swapped, as LogControlProc
        // fetches it for every message.
        SetWindowLongPtrA(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        editProc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ServerWindow::LogControlProc)));
    }
    // Published before the event is set, so start and its caller see finished handles.
    server_ = server;
    SetEvent(ready);
    if (!server)
        return;
    MSG message;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void ServerWindow::stop()
{
    if (!thread_.joinable())
        return;
    if (server_) {
        HWND server = server_;
        // A window can be destroyed only by the thread that created it, and PostQuitMessage
        // reaches only the calling thread's queue, so both run there. stop itself must be called
        // from another thread, because it joins this one.
        runOnWindowThread([server] {
            DestroyWindow(server);
            PostQuitMessage(0);
        });
    }
    thread_.join();
    server_ = nullptr;
    edit_ = nullptr;
}

LRESULT CALLBACK ServerWindow::LogControlProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    ServerWindow *window = reinterpret_cast<ServerWindow *>(GetWindowLongPtrA(edit, GWLP_USERDATA));
    // The control handles the message first, so the length read below includes the new text.
    LRESULT result = CallWindowProcA(window->editProc_, edit, message, wParam, lParam);
    if (message == EM_REPLACESEL && lParam) {
        window->listener_(reinterpret_cast<const char *>(lParam));
        int length = GetWindowTextLengthA(edit);
        if (length > LogControlKeep) {
            // Cuts at a line start, leaving about half the limit so that trimming is rare. At
            // 262145 characters, the line holding character 131073 becomes the first one kept.
            int line = static_cast<int>(CallWindowProcA(window->editProc_, edit, EM_LINEFROMCHAR,
                                                        static_cast<WPARAM>(length - LogControlKeep / 2), 0));
            int cut = static_cast<int>(CallWindowProcA(window->editProc_, edit, EM_LINEINDEX, line, 0));
            CallWindowProcA(window->editProc_, edit, EM_SETSEL, 0, cut);
            // Calling the old procedure directly keeps this replacement from coming back through
            // LogControlProc and reaching the listener as new text.
            CallWindowProcA(window->editProc_, edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
            CallWindowProcA(window->editProc_, edit, EM_SETSEL, length, length);
        }
    }
    return result;
}

std::string ServerWindow::logText() const
{
    if (!edit_)
        return std::string();
    int length = GetWindowTextLengthA(edit_);
    // One character more than the length, for the NUL that GetWindowTextA writes; the resize below
    // drops it and anything not filled.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int copied = GetWindowTextA(edit_, &text[0], length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void ServerWindow::clearLog()
{
    if (edit_)
        SendMessageA(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
}

void ServerWindow::runOnWindowThread(const std::function<void()> &work)
{
    // On the window thread itself the work runs at once, without a message.
    if (GetCurrentThreadId() == threadId_) {
        work();
        return;
    }
    // SendMessageA returns only when the work is done, which keeps the reference valid. The window
    // thread must be free to take messages, or the caller waits.
    SendMessageA(server_, RunWorkMessage, 0, reinterpret_cast<LPARAM>(&work));
}
