// A hook that does nothing: what the FTP server costs with a hook loaded
// and called for every event, so that the real hook's share shows beside it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

extern "C" WORD WINAPI HandleEventHook(void *)
{
    return 0;
}
