/*
 * Fills a table of ODBC function pointers, all or none, and gives the library back later. The
 * module handle is stored last, so a non-null Module marks a complete table. The pointers hold
 * only until FreeOdbcCalls, so calls through them must be over by then.
 */
#include "sharing/odbc_calls.h"

#include <string.h>
#include "base/fixed_text.h"

// The cast takes its type from the field, and nothing checks that this signature fits the named
// function.
template <typename Function> static bool Find(HMODULE module, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return *function != NULL;
}

bool LoadOdbcCalls(OdbcCalls *calls)
{
    memset(calls, 0, sizeof *calls);
    static const char name[] = "\\odbc32.dll";
    char path[TextBufferSize];
    UINT length = GetSystemDirectoryA(path, sizeof path);
    // The length leaves out the closing zero, which sizeof name counts: a folder of 19 characters
    // needs 19 + 12 = 31 bytes.
    if (length == 0 || length + sizeof name > sizeof path)
        return false;
    memcpy(path + length, name, sizeof name);
    HMODULE module = LoadLibraryA(path);
    if (!module)
        return false;
    bool found = Find(module, "SQLAllocHandle", &calls->AllocHandle) &&
                 Find(module, "SQLFreeHandle", &calls->FreeHandle) &&
                 Find(module, "SQLSetEnvAttr", &calls->SetEnvAttr) &&
                 Find(module, "SQLSetConnectAttr", &calls->SetConnectAttr) &&
                 Find(module, "SQLDriverConnect", &calls->DriverConnect) &&
                 Find(module, "SQLDisconnect", &calls->Disconnect) &&
                 Find(module, "SQLSetStmtAttr", &calls->SetStmtAttr) &&
                 Find(module, "SQLBindParameter", &calls->BindParameter) &&
                 Find(module, "SQLExecDirect", &calls->ExecDirect) && Find(module, "SQLGetInfo", &calls->GetInfo) &&
                 Find(module, "SQLFetch", &calls->Fetch) && Find(module, "SQLGetData", &calls->GetData) &&
                 Find(module, "SQLFreeStmt", &calls->FreeStmt) && Find(module, "SQLEndTran", &calls->EndTran) &&
                 Find(module, "SQLGetDiagRec", &calls->GetDiagRec);
    if (!found) {
        FreeLibrary(module);
        // Pointers found before the missing one would dangle once the library is freed.
        memset(calls, 0, sizeof *calls);
        return false;
    }
    calls->Module = module;
    return true;
}

void FreeOdbcCalls(OdbcCalls *calls)
{
    // Module is null after a failed load or an earlier free, so the library isn't released twice.
    if (calls->Module)
        FreeLibrary(calls->Module);
    memset(calls, 0, sizeof *calls);
}
