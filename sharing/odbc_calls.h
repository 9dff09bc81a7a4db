// The ODBC functions the shared counters use, found in odbc32.dll at run
// time: the DLL's import table names Windows' own DLLs only, and odbc32 is
// loaded by the thread that talks to the database, never under the loader
// lock. sql.h and sqlext.h give the types and constants, nothing to link.
#ifndef TAVIKHOOK_ODBC_CALLS_H
#define TAVIKHOOK_ODBC_CALLS_H

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

struct OdbcCalls {
    HMODULE Module;
    SQLRETURN(SQL_API *AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
    SQLRETURN(SQL_API *FreeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN(SQL_API *SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API *SetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API *DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                      SQLSMALLINT *, SQLUSMALLINT);
    SQLRETURN(SQL_API *Disconnect)(SQLHDBC);
    SQLRETURN(SQL_API *SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API *BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                      SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN(SQL_API *ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
    SQLRETURN(SQL_API *GetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);
    SQLRETURN(SQL_API *Fetch)(SQLHSTMT);
    SQLRETURN(SQL_API *GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN(SQL_API *FreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN(SQL_API *EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN(SQL_API *GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *,
                                   SQLSMALLINT, SQLSMALLINT *);
};

// Loads odbc32.dll from the system folder (never the server's own folder,
// where a planted copy would run in the server) and finds every function.
// False, with nothing loaded, when any is missing.
bool LoadOdbcCalls(OdbcCalls *calls);
void FreeOdbcCalls(OdbcCalls *calls);

#endif
