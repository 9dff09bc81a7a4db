// The server's window tree as the hook looks for it: a top-level server
// window, a direct child of class "OWL_Window", and under that a multi-line
// "Edit" control that shows the log. The windows live on a thread of their
// own that pumps messages, like a server's UI thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <windows.h>

enum class WindowTree {
    Full,       // server window > OWL_Window > Edit
    NoOwl,      // the server window has no OWL_Window child
    NoEdit,     // the OWL_Window has no Edit child
    EditDeeper  // the Edit is a grandchild of the OWL_Window, not a direct child
};

class ServerWindow {
public:
    ServerWindow() = default;
    ServerWindow(const ServerWindow &) = delete;
    ServerWindow &operator=(const ServerWindow &) = delete;
    ~ServerWindow() { stop(); }

    // Called on the window thread with each text put into the log control,
    // as it arrives. Set it before start.
    void onLogText(std::function<void(const std::string &text)> listener) { listener_ = std::move(listener); }

    bool start(WindowTree tree = WindowTree::Full);
    void stop();

    HWND handle() const { return server_; }
    HWND logControl() const { return edit_; }
    std::string logText() const;  // the whole text of the log control
    void clearLog();

    // Runs work on the window thread and waits for it: that is where a
    // server handles the events that arrive through its own UI.
    void runOnWindowThread(const std::function<void()> &work);

private:
    void threadMain(WindowTree tree, HANDLE ready);
    static LRESULT CALLBACK LogControlProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);

    std::thread thread_;
    DWORD threadId_ = 0;
    HWND server_ = nullptr;
    HWND edit_ = nullptr;
    WNDPROC editProc_ = nullptr;
    std::function<void(const std::string &)> listener_;
};
