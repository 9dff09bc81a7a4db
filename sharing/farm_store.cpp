#include "sharing/farm_store.h"

#include <stdio.h>
#include <string.h>
#include "base/fixed_text.h"
#include "sharing/farm_sql.h"
#include "sharing/odbc_calls.h"

enum FarmRequestKind { RequestAdd, RequestRead };

// The one request in the hands of the worker, with the buffers its
// parameters are bound to. Only the holder of the turn writes it, and the
// turn passes back only once the worker is done with it.
struct FarmRequest {
    FarmRequestKind Kind;
    char Connection[TextBufferSize];
    char Farm[FarmNameMaxLength + 1];
    char Period[FarmPeriodKeySize];
    char ServerId[FarmServerIdSize];
    SQLBIGINT BatchId, Up, Down;
    bool Ok;
    FarmAnswer Answer;
    char Problem[TextBufferSize];
};

enum SlotStates { SlotIdle, SlotPosted, SlotDone, SlotAbandoned };
enum { WorkerIdleMilliseconds = 60000 };

static FarmRequest Slot;
static LONG volatile SlotState;
static HANDLE volatile SlotTurn;       // semaphore of one: who may fill the slot
static HANDLE volatile RequestPosted;  // auto-reset: the worker has a request
static HANDLE volatile RequestDone;    // auto-reset: the caller has its answer
static bool WorkerRunning;             // read and written by the holder of the turn
static LONGLONG volatile NextAttempt;  // the retry gate; 0 while the database answers
static LONG volatile InOutage;
static SRWLOCK ProblemLock = SRWLOCK_INIT;
static char Problem[TextBufferSize];

static void CopyText(char *to, int size, const char *from)
{
    if (size < 1)
        return;
    size_t length = strlen(from);
    if (length >= (size_t)size)
        length = (size_t)size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

// ---- The worker's side: the connection and the statements ----

struct FarmLink {
    OdbcCalls Calls;
    SQLHENV Environment;
    SQLHDBC Connection;
    SQLHSTMT Statement;
    char OpenedWith[TextBufferSize];
};

// What failed, then the first diagnostic record of the handle.
static void Diagnose(FarmLink *link, FarmRequest *request, SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    SQLCHAR state[6] = "";
    SQLCHAR message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (handle == SQL_NULL_HANDLE ||
        !SQL_SUCCEEDED(link->Calls.GetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
        state[0] = message[0] = '\0';
    // Drivers end messages with a line break or two; the notice is one line.
    for (SQLCHAR *c = message; *c; c++)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    if (state[0])
        snprintf(request->Problem, sizeof request->Problem, "%s: [%s] %s", what, (const char *)state,
                 (const char *)message);
    else
        snprintf(request->Problem, sizeof request->Problem, "%s", what);
}

static void StatementState(FarmLink *link, char *state)
{
    SQLCHAR text[6] = "";
    SQLCHAR message[8];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            link->Calls.GetDiagRec(SQL_HANDLE_STMT, link->Statement, 1, text, &native, message, sizeof message, &length)))
        text[0] = '\0';
    memcpy(state, text, sizeof text);
}

static void Disconnect(FarmLink *link)
{
    if (link->Statement)
        link->Calls.FreeHandle(SQL_HANDLE_STMT, link->Statement);
    if (link->Connection) {
        link->Calls.Disconnect(link->Connection);
        link->Calls.FreeHandle(SQL_HANDLE_DBC, link->Connection);
    }
    link->Statement = SQL_NULL_HANDLE;
    link->Connection = SQL_NULL_HANDLE;
    link->OpenedWith[0] = '\0';
}

static void CloseLink(FarmLink *link)
{
    if (!link->Calls.Module)
        return;
    Disconnect(link);
    if (link->Environment)
        link->Calls.FreeHandle(SQL_HANDLE_ENV, link->Environment);
    link->Environment = SQL_NULL_HANDLE;
    FreeOdbcCalls(&link->Calls);
}

struct Parameter {
    bool Text;
    const char *String;
    SQLBIGINT *Number;
};

static Parameter TextParameter(const char *text)
{
    Parameter parameter = {true, text, NULL};
    return parameter;
}

static Parameter NumberParameter(SQLBIGINT *number)
{
    Parameter parameter = {false, NULL, number};
    return parameter;
}

// Runs one statement with its parameters. *rows gets the rows it changed
// (0 for an UPDATE that matched none, which ODBC 3 reports as SQL_NO_DATA).
static bool Execute(FarmLink *link, FarmRequest *request, const char *sql, const Parameter *parameters, int count,
                    SQLLEN *rows, const char *what)
{
    OdbcCalls *calls = &link->Calls;
    calls->FreeStmt(link->Statement, SQL_CLOSE);
    calls->FreeStmt(link->Statement, SQL_RESET_PARAMS);
    static SQLLEN TextLength = SQL_NTS;  // read by the driver only at execution, never written
    for (int i = 0; i < count; i++) {
        const Parameter *p = &parameters[i];
        SQLRETURN bound =
            p->Text ? calls->BindParameter(link->Statement, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                           SQL_VARCHAR, FarmNameMaxLength, 0, (SQLPOINTER)p->String, 0, &TextLength)
                    : calls->BindParameter(link->Statement, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                           SQL_BIGINT, 0, 0, p->Number, 0, NULL);
        if (!SQL_SUCCEEDED(bound)) {
            Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, what);
            return false;
        }
    }
    SQLRETURN result = calls->ExecDirect(link->Statement, (SQLCHAR *)sql, SQL_NTS);
    if (result == SQL_NO_DATA) {
        if (rows)
            *rows = 0;
        return true;
    }
    if (!SQL_SUCCEEDED(result)) {
        Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, what);
        return false;
    }
    if (rows && !SQL_SUCCEEDED(calls->RowCount(link->Statement, rows)))
        *rows = 0;
    return true;
}

static void EndTransaction(FarmLink *link, bool commit)
{
    link->Calls.EndTran(SQL_HANDLE_DBC, link->Connection, commit ? SQL_COMMIT : SQL_ROLLBACK);
}

static bool Commit(FarmLink *link, FarmRequest *request)
{
    if (SQL_SUCCEEDED(link->Calls.EndTran(SQL_HANDLE_DBC, link->Connection, SQL_COMMIT)))
        return true;
    Diagnose(link, request, SQL_HANDLE_DBC, link->Connection, "commit failed");
    EndTransaction(link, false);
    return false;
}

// The table is the hook's to create when it is missing; one that is there is
// left as it is. Two servers creating it at once: the second finds it made.
static bool EnsureTable(FarmLink *link, FarmRequest *request)
{
    if (Execute(link, request, FarmProbeSql, NULL, 0, NULL, "the table " TAVIK_FARM_TABLE " could not be read")) {
        EndTransaction(link, true);
        return true;
    }
    char state[6];
    StatementState(link, state);
    EndTransaction(link, false);
    if (!SqlStateMeansMissingTable(state))
        return false;
    if (Execute(link, request, FarmCreateTableSql, NULL, 0, NULL, "the table " TAVIK_FARM_TABLE " could not be created") &&
        Commit(link, request))
        return true;
    EndTransaction(link, false);
    if (Execute(link, request, FarmProbeSql, NULL, 0, NULL, "the table " TAVIK_FARM_TABLE " could not be created")) {
        EndTransaction(link, true);
        return true;
    }
    EndTransaction(link, false);
    return false;
}

static bool Connect(FarmLink *link, FarmRequest *request)
{
    OdbcCalls *calls = &link->Calls;
    if (!calls->Module && !LoadOdbcCalls(calls)) {
        CopyText(request->Problem, sizeof request->Problem, "odbc32.dll could not be loaded from the system folder");
        return false;
    }
    if (!link->Environment) {
        if (!SQL_SUCCEEDED(calls->AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->Environment))) {
            link->Environment = SQL_NULL_HANDLE;
            CopyText(request->Problem, sizeof request->Problem, "ODBC could not be started");
            return false;
        }
        calls->SetEnvAttr(link->Environment, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    }
    if (!SQL_SUCCEEDED(calls->AllocHandle(SQL_HANDLE_DBC, link->Environment, &link->Connection))) {
        link->Connection = SQL_NULL_HANDLE;
        Diagnose(link, request, SQL_HANDLE_ENV, link->Environment, "ODBC could not make a connection");
        return false;
    }
    // Drivers that lack one of these say so and go on; the caller's bound holds anyway.
    calls->SetConnectAttr(link->Connection, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)(ULONG_PTR)FarmDriverTimeoutSeconds, 0);
    calls->SetConnectAttr(link->Connection, SQL_ATTR_CONNECTION_TIMEOUT,
                          (SQLPOINTER)(ULONG_PTR)FarmDriverTimeoutSeconds, 0);
    SQLRETURN connected = calls->DriverConnect(link->Connection, NULL, (SQLCHAR *)request->Connection, SQL_NTS, NULL,
                                               0, NULL, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(connected)) {
        Diagnose(link, request, SQL_HANDLE_DBC, link->Connection, "the database could not be reached");
        calls->FreeHandle(SQL_HANDLE_DBC, link->Connection);
        link->Connection = SQL_NULL_HANDLE;
        return false;
    }
    if (!SQL_SUCCEEDED(calls->SetConnectAttr(link->Connection, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)) ||
        !SQL_SUCCEEDED(calls->AllocHandle(SQL_HANDLE_STMT, link->Connection, &link->Statement))) {
        link->Statement = SQL_NULL_HANDLE;
        Diagnose(link, request, SQL_HANDLE_DBC, link->Connection, "the database refused a transaction");
        Disconnect(link);
        return false;
    }
    calls->SetStmtAttr(link->Statement, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(ULONG_PTR)FarmDriverTimeoutSeconds, 0);
    CopyText(link->OpenedWith, sizeof link->OpenedWith, request->Connection);
    if (!EnsureTable(link, request)) {
        Disconnect(link);
        return false;
    }
    return true;
}

struct FarmRows {
    bool HaveServer;
};

// The farm's row and the server's, into the answer.
static bool ReadRows(FarmLink *link, FarmRequest *request, FarmRows *rows)
{
    Parameter parameters[] = {TextParameter(request->Farm), TextParameter(request->Period),
                              TextParameter(request->ServerId)};
    rows->HaveServer = false;
    request->Answer.Farm.Up = request->Answer.Farm.Down = 0;
    request->Answer.ServerBatch = 0;
    if (!Execute(link, request, FarmReadSql, parameters, 3, NULL, "the farm's counts could not be read"))
        return false;
    OdbcCalls *calls = &link->Calls;
    SQLRETURN fetched;
    while ((fetched = calls->Fetch(link->Statement)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(fetched)) {
            Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, "the farm's counts could not be read");
            return false;
        }
        char server[FarmServerIdSize] = "";
        SQLBIGINT up = 0, down = 0, batch = 0;
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(calls->GetData(link->Statement, 1, SQL_C_CHAR, server, sizeof server, &length)) ||
            !SQL_SUCCEEDED(calls->GetData(link->Statement, 2, SQL_C_SBIGINT, &up, 0, &length)) ||
            !SQL_SUCCEEDED(calls->GetData(link->Statement, 3, SQL_C_SBIGINT, &down, 0, &length)) ||
            !SQL_SUCCEEDED(calls->GetData(link->Statement, 4, SQL_C_SBIGINT, &batch, 0, &length))) {
            Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, "the farm's counts could not be read");
            return false;
        }
        if (strcmp(server, FarmTotalRowId) == 0) {
            request->Answer.Farm.Up = up > 0 ? (unsigned long long)up : 0;
            request->Answer.Farm.Down = down > 0 ? (unsigned long long)down : 0;
        } else {
            rows->HaveServer = true;
            request->Answer.ServerBatch = batch > 0 ? (unsigned long long)batch : 0;
        }
    }
    calls->FreeStmt(link->Statement, SQL_CLOSE);
    return true;
}

// One try of the add. *retry: it failed where a concurrent creation of the
// same row makes a second try succeed.
static bool AddOnce(FarmLink *link, FarmRequest *request, bool *retry)
{
    *retry = false;
    Parameter server[] = {NumberParameter(&request->Up),     NumberParameter(&request->Down),
                          NumberParameter(&request->BatchId), TextParameter(request->Farm),
                          TextParameter(request->Period),    TextParameter(request->ServerId),
                          NumberParameter(&request->BatchId)};
    SQLLEN changed = 0;
    if (!Execute(link, request, FarmAddServerSql, server, 7, &changed, "the server's counts could not be added"))
        return false;
    FarmRows rows;
    if (changed == 0) {
        if (!ReadRows(link, request, &rows))
            return false;
        if (rows.HaveServer) {  // this batch or a later one is there already
            request->Answer.Applied = false;
            return Commit(link, request);
        }
        Parameter insert[] = {TextParameter(request->Farm), TextParameter(request->Period),
                              TextParameter(request->ServerId), NumberParameter(&request->Up),
                              NumberParameter(&request->Down), NumberParameter(&request->BatchId)};
        if (!Execute(link, request, FarmInsertSql, insert, 6, NULL, "the server's row could not be created")) {
            *retry = true;
            return false;
        }
    }
    Parameter total[] = {NumberParameter(&request->Up), NumberParameter(&request->Down), TextParameter(request->Farm),
                         TextParameter(request->Period)};
    if (!Execute(link, request, FarmAddTotalSql, total, 4, &changed, "the farm's counts could not be added"))
        return false;
    if (changed == 0) {
        static SQLBIGINT NoBatch = 0;
        Parameter insert[] = {TextParameter(request->Farm), TextParameter(request->Period),
                              TextParameter(FarmTotalRowId), NumberParameter(&request->Up),
                              NumberParameter(&request->Down), NumberParameter(&NoBatch)};
        if (!Execute(link, request, FarmInsertSql, insert, 6, NULL, "the farm's row could not be created")) {
            *retry = true;
            return false;
        }
    }
    if (!ReadRows(link, request, &rows))
        return false;
    request->Answer.Applied = true;
    return Commit(link, request);
}

static bool RunRequest(FarmLink *link, FarmRequest *request)
{
    if (request->Kind == RequestRead) {
        // One statement needs no transaction of its own: in autocommit the
        // driver spares the BEGIN and COMMIT round trips.
        OdbcCalls *calls = &link->Calls;
        bool single = SQL_SUCCEEDED(
            calls->SetConnectAttr(link->Connection, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
        FarmRows rows;
        bool read = ReadRows(link, request, &rows);
        if (!single)
            EndTransaction(link, read);
        if (!SQL_SUCCEEDED(
                calls->SetConnectAttr(link->Connection, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0))) {
            Diagnose(link, request, SQL_HANDLE_DBC, link->Connection, "the database refused a transaction");
            return false;
        }
        return read;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        bool retry = false;
        if (AddOnce(link, request, &retry))
            return true;
        EndTransaction(link, false);
        if (!retry)
            break;
    }
    return false;
}

static void ServeRequest(FarmLink *link, FarmRequest *request)
{
    request->Problem[0] = '\0';
    if (link->Connection && strcmp(link->OpenedWith, request->Connection) != 0)
        Disconnect(link);
    bool reused = link->Connection != SQL_NULL_HANDLE;
    if (!reused && !Connect(link, request)) {
        request->Ok = false;
        return;
    }
    bool ok = RunRequest(link, request);
    if (!ok) {
        Disconnect(link);
        // A connection that sat idle may have been closed by the database
        // or a firewall; a fresh one tells whether the database is gone.
        if (reused && Connect(link, request))
            ok = RunRequest(link, request);
        if (!ok)
            Disconnect(link);
    }
    request->Ok = ok;
}

static DWORD WINAPI FarmWorker(LPVOID module)
{
    FarmLink link;
    memset(&link, 0, sizeof link);
    for (;;) {
        DWORD waited = WaitForSingleObject(RequestPosted, WorkerIdleMilliseconds);
        if (waited == WAIT_TIMEOUT) {
            // Holding the turn, no caller can be about to post: leave.
            if (WaitForSingleObject(SlotTurn, 0) == WAIT_OBJECT_0) {
                WorkerRunning = false;
                ReleaseSemaphore(SlotTurn, 1, NULL);
                break;
            }
            continue;
        }
        if (waited != WAIT_OBJECT_0)
            break;  // the handles are gone; nothing can be posted any more
        ServeRequest(&link, &Slot);
        if (InterlockedCompareExchange(&SlotState, SlotDone, SlotPosted) == SlotPosted) {
            SetEvent(RequestDone);
        } else {  // the caller gave up waiting; the turn is ours to pass on
            InterlockedExchange(&SlotState, SlotIdle);
            ReleaseSemaphore(SlotTurn, 1, NULL);
        }
    }
    CloseLink(&link);
    FreeLibraryAndExitThread((HMODULE)module, 0);
    return 0;
}

// ---- The callers' side ----

static HANDLE Publish(HANDLE volatile *slot, HANDLE made)
{
    if (!made)
        return NULL;
    HANDLE existing = InterlockedCompareExchangePointer((PVOID volatile *)slot, made, NULL);
    if (existing) {
        CloseHandle(made);
        return existing;
    }
    return made;
}

static bool HaveHandles()
{
    if (!SlotTurn && !Publish(&SlotTurn, CreateSemaphoreA(NULL, 1, 1, NULL)))
        return false;
    if (!RequestPosted && !Publish(&RequestPosted, CreateEventA(NULL, FALSE, FALSE, NULL)))
        return false;
    if (!RequestDone && !Publish(&RequestDone, CreateEventA(NULL, FALSE, FALSE, NULL)))
        return false;
    return true;
}

// Under the turn.
static bool HaveWorker()
{
    if (WorkerRunning)
        return true;
    HMODULE self = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void *)&FarmWorker, &self))
        return false;
    HANDLE thread = CreateThread(NULL, 0, FarmWorker, self, 0, NULL);
    if (!thread) {
        FreeLibrary(self);
        return false;
    }
    CloseHandle(thread);
    WorkerRunning = true;
    return true;
}

static void SetProblem(const char *text)
{
    AcquireSRWLockExclusive(&ProblemLock);
    CopyText(Problem, sizeof Problem, text);
    ReleaseSRWLockExclusive(&ProblemLock);
}

void CopyFarmProblem(char *out, int size)
{
    AcquireSRWLockShared(&ProblemLock);
    CopyText(out, size, Problem);
    ReleaseSRWLockShared(&ProblemLock);
}

static void Failed(FarmCall *call, const char *problem)
{
    SetProblem(problem);
    InterlockedExchange64(&NextAttempt, (LONGLONG)GateAfterFailure(GetTickCount64()));
    call->Outcome = FarmFailed;
    call->OutageBegan = InterlockedExchange(&InOutage, 1) == 0;
}

static void Answered(FarmCall *call)
{
    InterlockedExchange64(&NextAttempt, 0);
    call->Outcome = FarmAnswered;
    call->OutageEnded = InterlockedExchange(&InOutage, 0) == 1;
}

static bool FitsIn(const char *text, size_t size)
{
    return strlen(text) < size;
}

static FarmCall Call(FarmRequestKind kind, const char *connection, const char *farm, const char *period,
                     const char *serverId, unsigned long long batchId, const FarmTotals *batch, FarmAnswer *answer)
{
    FarmCall call = {FarmSkipped, false, false};
    ULONGLONG now = GetTickCount64();
    LONGLONG next = InterlockedCompareExchange64(&NextAttempt, 0, 0);
    GateStep step = DecideGate((unsigned long long)next, now);
    if (step == GateShut)
        return call;
    // Of the callers that find the gate open again, one tries; it moves the
    // gate on first, so the others are skipped while it waits.
    if (step == GateClaim &&
        InterlockedCompareExchange64(&NextAttempt, (LONGLONG)GateAfterFailure(now), next) != next)
        return call;

    if (!FitsIn(connection, sizeof Slot.Connection) || !FitsIn(farm, sizeof Slot.Farm) ||
        !FitsIn(period, sizeof Slot.Period) || !FitsIn(serverId, sizeof Slot.ServerId)) {
        Failed(&call, "the connection string, farm name or server id is too long");
        return call;
    }
    if (!HaveHandles()) {
        Failed(&call, "the shared counters could not start: out of handles");
        return call;
    }
    if (WaitForSingleObject(SlotTurn, FarmWaitMilliseconds) != WAIT_OBJECT_0) {
        Failed(&call, "the database did not answer within 2 seconds (a call before this one still waits for it)");
        return call;
    }
    if (!HaveWorker()) {
        ReleaseSemaphore(SlotTurn, 1, NULL);
        Failed(&call, "the shared counters could not start their thread");
        return call;
    }
    Slot.Kind = kind;
    CopyText(Slot.Connection, sizeof Slot.Connection, connection);
    CopyText(Slot.Farm, sizeof Slot.Farm, farm);
    CopyText(Slot.Period, sizeof Slot.Period, period);
    CopyText(Slot.ServerId, sizeof Slot.ServerId, serverId);
    Slot.BatchId = (SQLBIGINT)batchId;
    Slot.Up = batch ? (SQLBIGINT)batch->Up : 0;
    Slot.Down = batch ? (SQLBIGINT)batch->Down : 0;
    Slot.Ok = false;
    InterlockedExchange(&SlotState, SlotPosted);
    SetEvent(RequestPosted);

    ULONGLONG spent = GetTickCount64() - now;
    DWORD left = spent < FarmWaitMilliseconds ? (DWORD)(FarmWaitMilliseconds - spent) : 0;
    if (WaitForSingleObject(RequestDone, left) != WAIT_OBJECT_0) {
        if (InterlockedCompareExchange(&SlotState, SlotAbandoned, SlotPosted) == SlotPosted) {
            Failed(&call, "the database did not answer within 2 seconds");
            return call;  // the worker passes the turn on when it is done
        }
        WaitForSingleObject(RequestDone, INFINITE);  // it finished at this very moment and is signalling
    }
    bool ok = Slot.Ok;
    if (ok)
        *answer = Slot.Answer;
    char problem[TextBufferSize];
    CopyText(problem, sizeof problem, Slot.Problem);
    InterlockedExchange(&SlotState, SlotIdle);
    ReleaseSemaphore(SlotTurn, 1, NULL);
    if (ok)
        Answered(&call);
    else
        Failed(&call, problem);
    return call;
}

FarmCall AddToFarm(const char *connection, const char *farm, const char *period, const char *serverId,
                   unsigned long long batchId, const FarmTotals *batch, FarmAnswer *answer)
{
    return Call(RequestAdd, connection, farm, period, serverId, batchId, batch, answer);
}

FarmCall ReadFarm(const char *connection, const char *farm, const char *period, const char *serverId,
                  FarmAnswer *answer)
{
    return Call(RequestRead, connection, farm, period, serverId, 0, NULL, answer);
}

void ReleaseFarmStore()
{
    HANDLE handles[] = {InterlockedExchangePointer((PVOID volatile *)&SlotTurn, NULL),
                        InterlockedExchangePointer((PVOID volatile *)&RequestPosted, NULL),
                        InterlockedExchangePointer((PVOID volatile *)&RequestDone, NULL)};
    for (HANDLE handle : handles)
        if (handle)
            CloseHandle(handle);
}
