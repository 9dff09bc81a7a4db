// A hook that makes only the platform calls the real hook must make for each
// event, and nothing of its own: the FTP server with it beside the server
// with TavikHook.dll shows what of the hook's cost is the hook's own. Its
// counters go to HKCU\TavikHook floor, so the real hook's stay exact.
#include <windows.h>
#include <string>
#include "bench/event_floor.h"
#include "hook/hook_event.h"

namespace {

bench::FloorTarget Target;

// What a settings load reads at every thread attach; the floor keeps only
// the log path, which the FTP benchmark never changes while it runs.
void ReadSettings(HINSTANCE module)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    std::string ini(path, length);
    ini = ini.substr(0, ini.find_last_of('\\') + 1) + "TavikHook.ini";
    char text[1024], logging[1024];
    GetPrivateProfileStringA("GLOBAL", "LogFile", "", text, sizeof text, ini.c_str());
    GetPrivateProfileStringA("GLOBAL", "Logging", "", logging, sizeof logging, ini.c_str());
    GetPrivateProfileIntA("GLOBAL", "TotalFlowLimit", 0, ini.c_str());
    GetPrivateProfileStringA("GLOBAL", "ServerBlockMsg", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileIntA("Upload", "UploadFlowLimit", 0, ini.c_str());
    GetPrivateProfileStringA("Upload", "UploadBlockMsg", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileIntA("Download", "DownloadFlowLimit", 0, ini.c_str());
    GetPrivateProfileStringA("Download", "DownloadBlockMsg", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileStringA("GLOBAL", "WarnPercent", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileStringA("GLOBAL", "TotalFlowLimitMB", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileStringA("Upload", "UploadFlowLimitMB", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileStringA("Download", "DownloadFlowLimitMB", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileStringA("GLOBAL", "ResetPeriod", "", logging + 512, 512, ini.c_str());
    GetPrivateProfileIntA("GLOBAL", "PeriodStartDay", 0, ini.c_str());
    if (Target.SettingsPath.empty()) {
        Target.SettingsPath = ini;
        Target.LogPath = lstrcmpiA(logging, "ON") == 0 ? text : "";
        Target.CounterKey = "TavikHook floor";
        Target.Calls = bench::PlainCalls();
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        ReadSettings(instance);
    return TRUE;
}

extern "C" WORD WINAPI HandleEventHook(HookEvent *event)
{
    using bench::EventKind;
    switch (event->EventCode) {
    case EventConnect:
        bench::FloorEvent(EventKind::Connect, Target);
        break;
    case EventClose:
        bench::FloorEvent(EventKind::Close, Target);
        break;
    case EventLogin:
        bench::FloorEvent(EventKind::LoginSameDay, Target);
        break;
    case EventUploadDone:
        bench::FloorEvent(EventKind::UploadDone, Target);
        break;
    case EventDownloadDone:
        bench::FloorEvent(EventKind::DownloadDone, Target);
        break;
    case EventDownloadRequest:
        bench::FloorEvent(EventKind::DownloadRequest, Target);
        break;
    case EventUploadRequest:
        bench::FloorEvent(EventKind::UploadRequest, Target);
        break;
    default:
        bench::FloorEvent(EventKind::Close, Target);
        break;
    }
    return HookContinue;
}
