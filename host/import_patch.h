// Rewrites one entry of a loaded module's import address table, so the
// host can stand between the hook and a system function without any code
// of that kind in the hook itself.
#pragma once

#include <windows.h>

// Returns the function the entry pointed to before, or nullptr when the
// module does not import that function from that DLL.
void *PatchImport(HMODULE module, const char *dllName, const char *functionName, void *replacement);
