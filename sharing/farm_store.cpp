#include "sharing/farm_store.h"
#include "base/count_ceiling.h"

#include <stdio.h>
#include <string.h>
#include "base/fixed_text.h"
#include "base/record_text.h"
#include "sharing/farm_sql.h"
#include "sharing/odbc_calls.h"

enum FarmRequestKind { RequestAdd, RequestRead, RequestReset, RequestResetUser, RequestQuit };

// The one request in the hands of the worker. Only the holder of the turn
// writes it, and the turn passes back only once the worker is done with it.
struct FarmRequest {
    FarmRequestKind Kind;
    char Connection[TextBufferSize];
    char Farm[FarmNameMaxLength + 1];
    char Period[FarmPeriodKeySize];
    char ServerId[FarmServerIdSize];
    FarmAddInput Input;
    unsigned long long Mark;  // a reset's new mark
    bool LookOnly;
    bool Ok;
    FarmAnswer Answer;
    char Problem[TextBufferSize];
    char ProblemState[6];  // the SQLSTATE of the newest failure, "" when none
};

enum SlotStates { SlotIdle, SlotPosted, SlotDone, SlotAbandoned };
enum { WorkerIdleMilliseconds = 60000 };

static FarmRequest Slot;
static LONG volatile SlotState;
static HANDLE volatile SlotTurn;       // semaphore of one: who may fill the slot
static HANDLE volatile RequestPosted;  // auto-reset: the worker has a request
static HANDLE volatile RequestDone;    // auto-reset: the caller has its answer
static bool WorkerRunning;             // read and written by the holder of the turn
static DWORD volatile WorkerThread;
static HANDLE WorkerHandle;            // the newest worker's; held by the holder of the turn
static FarmIdleWork volatile IdleWork;
static LONGLONG volatile NextAttempt;  // the retry gate; 0 while the database answers
static LONGLONG volatile AnswerSequence;
static LONGLONG volatile LockMarks;
static LONG volatile InOutage;
static SRWLOCK ProblemLock = SRWLOCK_INIT;
static char Problem[TextBufferSize];

// ---- The worker's side: the connection and the statements ----

struct FarmLink {
    OdbcCalls Calls;
    SQLHENV Environment;
    SQLHDBC Connection;
    SQLHSTMT Statement;
    FarmDialect Dialect;
    bool UsersTable;  // the users' table is there (looked for at the first ask with users)
    bool UserWarningsTable;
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
    memcpy(request->ProblemState, state, sizeof request->ProblemState);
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
    link->UsersTable = false;
    link->UserWarningsTable = false;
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
    SQLBIGINT Number;
};

static Parameter Text(const char *text)
{
    Parameter parameter = {true, text, 0};
    return parameter;
}

static Parameter Number(unsigned long long number)
{
    Parameter parameter = {false, NULL, (SQLBIGINT)(number > WideCountCeilingUnsigned ? WideCountCeilingUnsigned : number)};
    return parameter;
}

// Runs one statement with its parameters (bound to `parameters`, which
// live until it has run). Whether it changed anything is never asked of
// the driver: MariaDB counts changed rows, not matched ones, and SQL Server
// with NOCOUNT says -1; what an add did is read back instead.
// The longest text any parameter binds: an identity. A driver may cut a
// text to the column size it is given.
enum { FarmTextParameterSize = FarmUserIdSize - 1 };
static_assert(FarmTextParameterSize >= FarmNameMaxLength && FarmTextParameterSize >= FarmServerIdSize - 1,
              "every text parameter fits");

static bool Execute(FarmLink *link, FarmRequest *request, const char *sql, Parameter *parameters, int count,
                    const char *what)
{
    OdbcCalls *calls = &link->Calls;
    calls->FreeStmt(link->Statement, SQL_CLOSE);
    calls->FreeStmt(link->Statement, SQL_RESET_PARAMS);
    static SQLLEN TextLength = SQL_NTS;  // read by the driver only at execution, never written
    for (int i = 0; i < count; i++) {
        Parameter *p = &parameters[i];
        SQLRETURN bound =
            p->Text ? calls->BindParameter(link->Statement, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                           SQL_VARCHAR, FarmTextParameterSize, 0, (SQLPOINTER)p->String, 0,
                                           &TextLength)
                    : calls->BindParameter(link->Statement, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                           SQL_BIGINT, 0, 0, &p->Number, 0, NULL);
        if (!SQL_SUCCEEDED(bound)) {
            Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, what);
            return false;
        }
    }
    SQLRETURN result = calls->ExecDirect(link->Statement, (SQLCHAR *)sql, SQL_NTS);
    if (result == SQL_NO_DATA || SQL_SUCCEEDED(result))
        return true;
    Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, what);
    return false;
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

// Runs `probe`; when it fails with a SQLSTATE that `missing` accepts, runs
// `make` and probes again (two servers making it at once: the second finds
// it made). Something that is there is left as it is.
static bool Ensure(FarmLink *link, FarmRequest *request, const char *probe, bool (*missing)(const char *),
                   const char *make, const char *what)
{
    if (Execute(link, request, probe, NULL, 0, what)) {
        EndTransaction(link, true);
        return true;
    }
    char state[6];
    StatementState(link, state);
    EndTransaction(link, false);
    if (!missing(state))
        return false;
    if (Execute(link, request, make, NULL, 0, what) && Commit(link, request))
        return true;
    EndTransaction(link, false);
    if (Execute(link, request, probe, NULL, 0, what)) {
        EndTransaction(link, true);
        return true;
    }
    EndTransaction(link, false);
    return false;
}

static bool EnsureTables(FarmLink *link, FarmRequest *request)
{
    return Ensure(link, request, FarmProbeSql, SqlStateMeansMissingTable, FarmCreateCountsSql[link->Dialect],
                  "the table " TAVIK_FARM_TABLE " could not be created") &&
           Ensure(link, request, FarmProbeNonceSql, SqlStateMeansMissingColumn, FarmAddNonceSql,
                  "the column nonce could not be added to " TAVIK_FARM_TABLE) &&
           Ensure(link, request, FarmProbeWarningsSql, SqlStateMeansMissingTable,
                  FarmCreateWarningsSql[link->Dialect], "the table " TAVIK_WARNINGS_TABLE " could not be created");
}

// The users' tables: their counts and their claims. `make` false: only
// whether they are there (a reset of a farm that never had users).
static bool EnsureUsersTable(FarmLink *link, FarmRequest *request, bool make)
{
    static const char what[] = "the table " TAVIK_USERS_TABLE " could not be created";
    static const char claims[] = "the table " TAVIK_USER_WARNINGS_TABLE " could not be created";
    if (make) {
        link->UsersTable = link->UsersTable || Ensure(link, request, FarmProbeUsersSql, SqlStateMeansMissingTable,
                                                      FarmCreateUsersSql[link->Dialect], what);
        link->UserWarningsTable =
            link->UsersTable && (link->UserWarningsTable ||
                                 Ensure(link, request, FarmProbeUserWarningsSql, SqlStateMeansMissingTable,
                                        FarmCreateUserWarningsSql[link->Dialect], claims));
        return link->UserWarningsTable;
    }
    if (!link->UsersTable) {
        link->UsersTable = Execute(link, request, FarmProbeUsersSql, NULL, 0, what);
        EndTransaction(link, link->UsersTable);
    }
    if (link->UsersTable && !link->UserWarningsTable) {
        link->UserWarningsTable = Execute(link, request, FarmProbeUserWarningsSql, NULL, 0, claims);
        EndTransaction(link, link->UserWarningsTable);
    }
    return link->UsersTable;
}

static bool StartsWith(const char *text, const char *start)
{
    return strncmp(text, start, strlen(start)) == 0;
}

static FarmDialect DialectOf(FarmLink *link)
{
    char name[64] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(link->Calls.GetInfo(link->Connection, SQL_DBMS_NAME, name, sizeof name, &length)))
        return FarmPlainSql;
    if (StartsWith(name, "MySQL") || StartsWith(name, "MariaDB"))
        return FarmMySql;
    if (StartsWith(name, "Microsoft SQL Server"))
        return FarmSqlServer;
    return FarmPlainSql;
}

static bool Connect(FarmLink *link, FarmRequest *request)
{
    OdbcCalls *calls = &link->Calls;
    if (!calls->Module && !LoadOdbcCalls(calls)) {
        CopyBoundedText(request->Problem, sizeof request->Problem, "odbc32.dll could not be loaded from the system folder");
        return false;
    }
    if (!link->Environment) {
        if (!SQL_SUCCEEDED(calls->AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->Environment))) {
            link->Environment = SQL_NULL_HANDLE;
            CopyBoundedText(request->Problem, sizeof request->Problem, "ODBC could not be started");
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
    // Read committed, as PostgreSQL and SQL Server start: each read after the
    // farm row's lock sees every add before it, and MariaDB takes no gap
    // locks, on which servers making a period's first rows at once deadlock.
    // A driver that cannot set it goes on with its own.
    calls->SetConnectAttr(link->Connection, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)(ULONG_PTR)SQL_TXN_READ_COMMITTED, 0);
    CopyBoundedText(link->OpenedWith, sizeof link->OpenedWith, request->Connection);
    link->Dialect = DialectOf(link);
    if (!EnsureTables(link, request)) {
        Disconnect(link);
        return false;
    }
    return true;
}

// A column as text: every engine gives its numbers so, whatever type a SUM
// takes there (PostgreSQL's NUMERIC). Negative is 0; too large saturates.
static bool FetchNumber(FarmLink *link, SQLUSMALLINT column, unsigned long long *value)
{
    char text[48] = "";
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(link->Calls.GetData(link->Statement, column, SQL_C_CHAR, text, sizeof text, &length)))
        return false;
    *value = 0;
    if (length == SQL_NULL_DATA || text[0] == '-')
        return true;
    for (const char *c = text; *c >= '0' && *c <= '9'; c++)
        *value = *value > (WideCountCeilingUnsigned - 9) / 10 ? WideCountCeilingUnsigned : *value * 10 + (unsigned)(*c - '0');
    return true;
}

static bool FetchText(FarmLink *link, SQLUSMALLINT column, char *out, int size)
{
    SQLLEN length = 0;
    out[0] = '\0';
    if (!SQL_SUCCEEDED(link->Calls.GetData(link->Statement, column, SQL_C_CHAR, out, size, &length)))
        return false;
    if (length == SQL_NULL_DATA)
        out[0] = '\0';
    return true;
}

// Fetches every row of the statement just run, handing each to `take`.
template <typename Take> static bool FetchAll(FarmLink *link, FarmRequest *request, const char *what, Take take)
{
    SQLRETURN fetched;
    while ((fetched = link->Calls.Fetch(link->Statement)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(fetched) || !take()) {
            Diagnose(link, request, SQL_HANDLE_STMT, link->Statement, what);
            return false;
        }
    }
    link->Calls.FreeStmt(link->Statement, SQL_CLOSE);
    return true;
}

// The one SELECT: the farm's row, the mark, this server's row, the sum;
// with users, each user's total row, its row of this server and its sum.
static bool ReadRows(FarmLink *link, FarmRequest *request, FarmRowsRead *read, FarmUserRowsRead *users)
{
    memset(read, 0, sizeof *read);
    const FarmAddInput *input = &request->Input;
    // Without the users' table (a look before any user's first batch) no user has a row.
    int userCount = link->UsersTable ? input->UserCount : 0;
    if (input->UserCount > 0)
        memset(users, 0, sizeof(FarmUserRowsRead) * FarmBatchUsers);
    static const char what[] = "the farm's counts could not be read";
    if (userCount == 0) {
        Parameter parameters[] = {Text(request->Farm), Text(request->Period), Text(request->ServerId),
                                  Text(request->Farm), Text(request->Period)};
        if (!Execute(link, request, FarmReadSql, parameters, 5, what))
            return false;
    } else {
        Parameter parameters[5 + 2 * (2 + FarmReadUsersPlaces) + 1];
        int n = 0;
        const char *farmPart[] = {request->Farm, request->Period, request->ServerId, request->Farm, request->Period};
        for (const char *text : farmPart)
            parameters[n++] = Text(text);
        for (int pass = 0; pass < 2; pass++) {
            parameters[n++] = Text(request->Farm);
            parameters[n++] = Text(request->Period);
            for (int i = 0; i < FarmReadUsersPlaces; i++)
                parameters[n++] = Text(i < userCount ? input->Users[i].User : FarmTotalRowId);
            if (pass == 0)
                parameters[n++] = Text(request->ServerId);
        }
        if (!Execute(link, request, FarmReadUsersSql, parameters, n, what))
            return false;
    }
    SQLUSMALLINT first = userCount == 0 ? 1 : 2;
    return FetchAll(link, request, what, [&] {
        char user[FarmUserIdSize] = "", server[FarmServerIdSize] = "";
        FarmRow row = {true, {0, 0}, 0, 0};
        if ((first == 2 && !FetchText(link, 1, user, sizeof user)) || !FetchText(link, first, server, sizeof server) ||
            !FetchNumber(link, first + 1, &row.Bytes.Up) || !FetchNumber(link, first + 2, &row.Bytes.Down) ||
            !FetchNumber(link, first + 3, &row.Batch) || !FetchNumber(link, first + 4, &row.Nonce))
            return false;
        if (user[0]) {
            for (int i = 0; i < userCount; i++)
                if (strcmp(user, input->Users[i].User) == 0) {
                    FarmUserRowsRead *rows = &users[i];
                    if (strcmp(server, FarmTotalRowId) == 0)
                        rows->Total = row;
                    else if (strcmp(server, FarmSumRowId) == 0)
                        rows->Servers = row.Bytes;
                    else if (strcmp(server, request->ServerId) == 0)
                        rows->Server = row;
                }
        } else if (strcmp(server, FarmTotalRowId) == 0)
            read->Farm = row;
        else if (strcmp(server, FarmMarkRowId) == 0)
            read->Mark = row;
        else if (strcmp(server, FarmSumRowId) == 0)
            read->Servers = row.Bytes;
        else if (strcmp(server, request->ServerId) == 0)
            read->Server = row;
        return true;
    });
}

// The claims of this server id in the period.
static bool ReadClaims(FarmLink *link, FarmRequest *request)
{
    FarmAnswer *answer = &request->Answer;
    memset(&answer->OwnClaims, 0, sizeof answer->OwnClaims);
    Parameter parameters[] = {Text(request->Farm), Text(request->Period)};
    static const char what[] = "the farm's warnings could not be read";
    if (!Execute(link, request, FarmReadClaimsSql, parameters, 2, what))
        return false;
    answer->ClaimsRead = true;
    return FetchAll(link, request, what, [&] {
        char flow[16] = "", server[FarmServerIdSize] = "";
        unsigned long long level = 0, batch = 0;
        if (!FetchText(link, 1, flow, sizeof flow) || !FetchNumber(link, 2, &level) ||
            !FetchText(link, 3, server, sizeof server) || !FetchNumber(link, 4, &batch))
            return false;
        if (strcmp(server, request->ServerId) == 0)
            AddFarmClaim(&answer->OwnClaims, FarmFlowOfName(flow), (int)(level < 100 ? level : 100));
        return true;
    });
}

static bool WriteRow(FarmLink *link, FarmRequest *request, bool insert, const char *server, const FarmTotals *bytes,
                     unsigned long long batch, unsigned long long nonce)
{
    if (insert) {
        Parameter values[] = {Text(request->Farm), Text(request->Period), Text(server),         Number(bytes->Up),
                              Number(bytes->Down), Number(batch),         Number(nonce)};
        return Execute(link, request, FarmInsertSql, values, 7, "a row of the farm's counts could not be created");
    }
    Parameter values[] = {Number(bytes->Up),   Number(bytes->Down),   Number(batch), Number(nonce),
                          Text(request->Farm), Text(request->Period), Text(server)};
    return Execute(link, request, FarmSetRowSql, values, 7, "a row of the farm's counts could not be written");
}

static bool Claim(FarmLink *link, FarmRequest *request, int flow, int percent)
{
    Parameter values[] = {Text(FarmFlowName(flow)), Number((unsigned long long)percent),
                          Text(request->ServerId),  Number(request->Input.BatchId),
                          Text(request->Farm),      Text(request->Period),
                          Text(request->Farm),      Text(request->Period),
                          Text(FarmFlowName(flow)), Number((unsigned long long)percent)};
    return Execute(link, request, FarmClaimSql, values, 10, "a warning of the farm could not be claimed");
}

static bool ClaimUser(FarmLink *link, FarmRequest *request, const char *user, int flow, int percent)
{
    Parameter values[] = {Text(user),          Text(FarmFlowName(flow)), Number((unsigned long long)percent),
                          Text(request->ServerId), Number(request->Input.BatchId), Text(request->Farm),
                          Text(request->Period),   Text(request->Farm),    Text(request->Period),
                          Text(user),              Text(FarmFlowName(flow)), Number((unsigned long long)percent)};
    return Execute(link, request, FarmUserClaimSql, values, 12, "a warning of a user could not be claimed");
}

// The claims of this server id for the request's users.
static bool ReadUserClaims(FarmLink *link, FarmRequest *request)
{
    FarmAnswer *answer = &request->Answer;
    const FarmAddInput *input = &request->Input;
    Parameter parameters[3 + FarmReadUsersPlaces];
    int n = 0;
    parameters[n++] = Text(request->Farm);
    parameters[n++] = Text(request->Period);
    parameters[n++] = Text(request->ServerId);
    for (int i = 0; i < FarmReadUsersPlaces; i++)
        parameters[n++] = Text(i < input->UserCount ? input->Users[i].User : FarmTotalRowId);
    static const char what[] = "the users' warnings could not be read";
    if (!Execute(link, request, FarmReadUserClaimsSql, parameters, n, what))
        return false;
    for (int i = 0; i < input->UserCount; i++) {
        answer->Users[i].ClaimsRead = true;
        memset(&answer->Users[i].OwnClaims, 0, sizeof answer->Users[i].OwnClaims);
    }
    return FetchAll(link, request, what, [&] {
        char user[FarmUserIdSize] = "", flow[16] = "";
        unsigned long long level = 0;
        if (!FetchText(link, 1, user, sizeof user) || !FetchText(link, 2, flow, sizeof flow) ||
            !FetchNumber(link, 3, &level))
            return false;
        for (int i = 0; i < input->UserCount; i++)
            if (strcmp(user, input->Users[i].User) == 0)
                AddFarmClaim(&answer->Users[i].OwnClaims, FarmFlowOfName(flow), (int)(level < 100 ? level : 100));
        return true;
    });
}

// The users' plans of a farm plan, one per user of the request.
struct UserPlans {
    FarmUserRowsRead Read[FarmBatchUsers];
    FarmUserPlan Plan[FarmBatchUsers];
    bool Writes;
    bool Crossed;        // a user's part crossed a level of the user's
    bool AppliedBefore;  // a user's part was in the database already: its claims are read back
};

static void PlanUsers(const FarmRequest *request, const FarmRowsRead *read, const FarmAddPlan *plan, UserPlans *users)
{
    users->Writes = false;
    users->Crossed = false;
    users->AppliedBefore = false;
    for (int i = 0; i < request->Input.UserCount; i++) {
        const FarmUserPlan *user = &(users->Plan[i] = PlanFarmUserAdd(read, plan, &request->Input, &users->Read[i],
                                                                      &request->Input.Users[i]));
        users->Writes = users->Writes || FarmUserPlanWrites(user);
        users->Crossed = users->Crossed || !NoFarmClaims(&user->Crossed);
        users->AppliedBefore = users->AppliedBefore || (user->Acknowledged && !user->Applies);
    }
}

static void Answer(FarmRequest *request, const FarmAddPlan *plan, const UserPlans *users)
{
    FarmAnswer *answer = &request->Answer;
    answer->UserCount = request->Input.UserCount;
    for (int i = 0; i < answer->UserCount; i++) {
        const FarmUserPlan *user = &users->Plan[i];
        FarmUserAnswer *out = &answer->Users[i];
        out->Acknowledged = user->Acknowledged;
        out->Applied = user->Applies;
        out->FollowedMark = user->FollowMark;
        out->Mark = user->Mark;
        out->UserMark = user->UserMark;
        out->Total = user->After;
        out->Before = user->Before;
        out->After = user->After;
        out->PutBack = user->PutBack;
        out->ServerBatch = user->ServerBatch;
        out->ClaimsRead = false;
        memset(&out->OwnClaims, 0, sizeof out->OwnClaims);
    }
    answer->Kind = plan->Kind;
    answer->Farm = plan->After;
    answer->ServerBatch = plan->ServerBatch;
    answer->FollowedMark = plan->FollowMark;
    answer->Mark = plan->Mark;
    answer->PutBack = plan->PutBack;
    answer->Before = plan->Before;
    answer->After = plan->After;
}

// A mark no other transaction takes: the process, the clock and a count.
static unsigned long long NewLockMark()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long mark = (unsigned long long)counter.QuadPart ^ ((unsigned long long)GetCurrentProcessId() << 40) ^
                              ((unsigned long long)InterlockedIncrement64(&LockMarks) << 20);
    mark = (mark ^ (mark >> 31)) * 0x9E3779B97F4A7C15ull;  // spread, so that no two processes meet
    mark &= WideCountCeilingUnsigned;
    return mark ? mark : 1;
}

// The farm row's lock, then the one SELECT. When the row came only after the
// UPDATE matched nothing (another server's first add committed between the
// two), it is locked now and read again: every decision is made under it.
static bool LockAndRead(FarmLink *link, FarmRequest *request, const FarmTotals *batch, FarmRowsRead *read,
                        FarmUserRowsRead *users)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        unsigned long long mark = NewLockMark();
        Parameter total[] = {Number(batch->Up), Number(batch->Down), Number(mark), Text(request->Farm),
                             Text(request->Period)};
        if (!Execute(link, request, FarmAddTotalSql, total, 5, "the farm's counts could not be added") ||
            !ReadRows(link, request, read, users))
            return false;
        if (!read->Farm.Present || read->Farm.Nonce == mark)
            return true;
    }
    CopyBoundedText(request->Problem, sizeof request->Problem, "the farm's row could not be locked");
    return false;
}

// One try of an add (or a repair: no batch). *retry: it failed where a
// concurrent creation of the same row makes a second try succeed.
static bool WriteUserRows(FarmLink *link, FarmRequest *request, const UserPlans *users, bool *retry)
{
    for (int i = 0; i < request->Input.UserCount; i++) {
        const FarmUserPlan *plan = &users->Plan[i];
        const char *user = request->Input.Users[i].User;
        static const char what[] = "a row of a user's counts could not be written";
        if (plan->WriteServer) {
            bool ok;
            if (plan->InsertServer) {
                Parameter values[] = {Text(request->Farm),           Text(request->Period),
                                      Text(user),                    Text(request->ServerId),
                                      Number(plan->ServerRow.Up),    Number(plan->ServerRow.Down),
                                      Number(plan->ServerBatch),     Number(plan->ServerNonce)};
                ok = Execute(link, request, FarmUserInsertSql, values, 8, what);
            } else {
                Parameter values[] = {Number(plan->ServerRow.Up), Number(plan->ServerRow.Down),
                                      Number(plan->ServerBatch),  Number(plan->ServerNonce),
                                      Text(request->Farm),        Text(request->Period),
                                      Text(user),                 Text(request->ServerId)};
                ok = Execute(link, request, FarmUserSetRowSql, values, 8, what);
            }
            if (!ok) {
                *retry = plan->InsertServer;
                return false;
            }
        }
        if (plan->WriteTotal) {
            bool ok;
            if (plan->InsertTotal) {
                Parameter values[] = {Text(request->Farm),     Text(request->Period),    Text(user),
                                      Text(FarmTotalRowId),    Number(plan->After.Up),   Number(plan->After.Down),
                                      Number(0),               Number(0)};
                ok = Execute(link, request, FarmUserInsertSql, values, 8, what);
            } else {
                Parameter values[] = {Number(plan->After.Up), Number(plan->After.Down), Text(request->Farm),
                                      Text(request->Period), Text(user)};
                ok = Execute(link, request, FarmUserSetTotalSql, values, 5, what);
            }
            if (!ok) {
                *retry = plan->InsertTotal;
                return false;
            }
        }
    }
    return true;
}

// One try of an add (or a repair: no batch). *retry: it failed where a
// concurrent creation of the same row makes a second try succeed.
static bool AddOnce(FarmLink *link, FarmRequest *request, bool *retry)
{
    *retry = false;
    const FarmAddInput *input = &request->Input;
    FarmTotals batch = input->HasBatch ? input->Batch : FarmTotals{0, 0};
    FarmRowsRead read;
    static UserPlans users;  // the worker's alone
    if (!LockAndRead(link, request, &batch, &read, users.Read))
        return false;
    FarmAddPlan plan = PlanFarmAdd(&read, input);
    PlanUsers(request, &read, &plan, &users);
    // Users' rows to mend in a replay: the farm row's add is undone by
    // writing it back, as a repair of the farm's rows does.
    if (users.Writes && !FarmPlanWrites(&plan) && input->HasBatch && read.Farm.Present)
        plan.WriteFarm = true;
    Answer(request, &plan, &users);
    if (!FarmPlanWrites(&plan) && !users.Writes) {
        // A replay, another server's id, a newer row, or nothing went back.
        if (plan.Kind == FarmReplay && !ReadClaims(link, request))
            return false;
        if (users.AppliedBefore && !ReadUserClaims(link, request))
            return false;
        EndTransaction(link, false);
        return true;
    }
    if (plan.WriteServer &&
        !WriteRow(link, request, plan.InsertServer, request->ServerId, &plan.ServerRow, plan.ServerBatch,
                  plan.ServerNonce)) {
        *retry = plan.InsertServer;
        return false;
    }
    if (plan.WriteFarm && !WriteRow(link, request, plan.InsertFarm, FarmTotalRowId, &plan.After, 0, 0)) {
        *retry = plan.InsertFarm;
        return false;
    }
    if (!WriteUserRows(link, request, &users, retry))
        return false;
    bool crossed = false;
    for (int flow = 0; flow < FarmFlowCount; flow++)
        for (int percent = 1; percent <= 99; percent++)
            if (HasFarmClaim(&plan.Crossed, flow, percent)) {
                if (!Claim(link, request, flow, percent))
                    return false;
                crossed = true;
            }
    if ((crossed || plan.Kind == FarmReplay) && !ReadClaims(link, request))
        return false;
    for (int i = 0; i < input->UserCount; i++)
        for (int flow = 0; flow < FarmFlowCount; flow++)
            for (int percent = 1; percent <= 99; percent++)
                if (HasFarmClaim(&users.Plan[i].Crossed, flow, percent) &&
                    !ClaimUser(link, request, input->Users[i].User, flow, percent))
                    return false;
    if ((users.Crossed || users.AppliedBefore) && !ReadUserClaims(link, request))
        return false;
    return Commit(link, request);
}

// A transaction, run once more when it failed on a row another server
// created at the same moment (a duplicate key), or when the database chose
// it as a deadlock's victim (servers making a period's first rows at once
// take gap locks in MariaDB): either way a second try finds the rows made.
static bool WithRetry(FarmLink *link, FarmRequest *request, bool (*once)(FarmLink *, FarmRequest *, bool *))
{
    for (int attempt = 0; attempt < 3; attempt++) {
        bool retry = false;
        request->ProblemState[0] = '\0';
        if (once(link, request, &retry))
            return true;
        EndTransaction(link, false);
        if (!retry && !SqlStateMeansTryAgain(request->ProblemState))
            break;
        Sleep((DWORD)(attempt * 10 + (GetTickCount() % 10)));  // apart from the others that met here
    }
    return false;
}

// The reset of a period: the farm row locked first, the rows to zero with
// their batch ids kept, a new mark, the claims gone.
static bool ResetOnce(FarmLink *link, FarmRequest *request, bool *retry)
{
    *retry = false;
    FarmTotals zero = {0, 0};
    FarmRowsRead read;
    bool users = EnsureUsersTable(link, request, false);
    if (!LockAndRead(link, request, &zero, &read, NULL))
        return false;
    Parameter period[] = {Text(request->Farm), Text(request->Period)};
    if (!Execute(link, request, FarmZeroPeriodSql, period, 2, "the farm's counts could not be reset") ||
        !Execute(link, request, FarmForgetClaimsSql, period, 2, "the farm's warnings could not be reset") ||
        (users && !Execute(link, request, FarmUserZeroPeriodSql, period, 2, "the users' counts could not be reset")) ||
        (link->UserWarningsTable &&
         !Execute(link, request, FarmForgetUserClaimsSql, period, 2, "the users' warnings could not be reset")))
        return false;
    if (!read.Farm.Present && !WriteRow(link, request, true, FarmTotalRowId, &zero, 0, 0)) {
        *retry = true;
        return false;
    }
    if (!WriteRow(link, request, !read.Mark.Present, FarmMarkRowId, &zero, request->Mark, 0)) {
        *retry = !read.Mark.Present;
        return false;
    }
    return Commit(link, request);
}

// A user's reset: the farm row locked first, the user's rows to zero with
// their batch ids kept, the new mark in the user's total row.
static bool ResetUserOnce(FarmLink *link, FarmRequest *request, bool *retry)
{
    *retry = false;
    FarmTotals zero = {0, 0};
    FarmRowsRead read;
    static FarmUserRowsRead users[FarmBatchUsers];  // the worker's alone
    if (!LockAndRead(link, request, &zero, &read, users))
        return false;
    const char *user = request->Input.Users[0].User;
    Parameter rows[] = {Text(request->Farm), Text(request->Period), Text(user)};
    Parameter mark[] = {Number(request->Mark), Text(request->Farm), Text(request->Period), Text(user)};
    static const char what[] = "the user's counts could not be reset";
    if (!Execute(link, request, FarmUserZeroSql, rows, 3, what) ||
        !Execute(link, request, FarmForgetUserClaimsOfSql, rows, 3, what))
        return false;
    if (users[0].Total.Present) {
        if (!Execute(link, request, FarmUserSetMarkSql, mark, 4, what))
            return false;
    } else {
        Parameter values[] = {Text(request->Farm), Text(request->Period), Text(user), Text(FarmTotalRowId),
                              Number(0),           Number(0),             Number(request->Mark), Number(0)};
        if (!Execute(link, request, FarmUserInsertSql, values, 8, what)) {
            *retry = true;
            return false;
        }
    }
    return Commit(link, request);
}

static bool RunRequest(FarmLink *link, FarmRequest *request)
{
    // A look (tavikctl status) makes no table; it reads what is there.
    if (request->Input.UserCount > 0 && !EnsureUsersTable(link, request, !request->LookOnly) && !request->LookOnly)
        return false;
    if (request->Kind == RequestReset)
        return WithRetry(link, request, ResetOnce);
    if (request->Kind == RequestResetUser)
        return WithRetry(link, request, ResetUserOnce);
    if (request->Kind == RequestAdd)
        return WithRetry(link, request, AddOnce);
    // One statement needs no transaction of its own: in autocommit the
    // driver spares the BEGIN and COMMIT round trips.
    OdbcCalls *calls = &link->Calls;
    bool single =
        SQL_SUCCEEDED(calls->SetConnectAttr(link->Connection, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    FarmRowsRead read;
    static UserPlans users;  // the worker's alone
    bool ok = ReadRows(link, request, &read, users.Read);
    if (!single)
        EndTransaction(link, ok);
    if (!SQL_SUCCEEDED(calls->SetConnectAttr(link->Connection, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0))) {
        Diagnose(link, request, SQL_HANDLE_DBC, link->Connection, "the database refused a transaction");
        return false;
    }
    if (!ok)
        return false;
    FarmAddPlan plan = PlanFarmAdd(&read, &request->Input);
    PlanUsers(request, &read, &plan, &users);
    Answer(request, &plan, &users);
    // Something went back (a restore, a truncate, a row deleted or lowered):
    // mended in a transaction of its own, decided again under the lock.
    if ((FarmPlanWrites(&plan) || users.Writes) && !request->LookOnly)
        return WithRetry(link, request, AddOnce);
    return true;
}

static void ServeRequest(FarmLink *link, FarmRequest *request)
{
    request->Problem[0] = '\0';
    request->ProblemState[0] = '\0';
    memset(&request->Answer, 0, sizeof request->Answer);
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
    if (ok)
        request->Answer.Sequence = (unsigned long long)InterlockedIncrement64(&AnswerSequence);
    request->Ok = ok;
}

// The worker's connection: its own, and the idle work's, which runs on it.
static FarmLink WorkerLink;

static DWORD WINAPI FarmWorker(LPVOID module)
{
    memset(&WorkerLink, 0, sizeof WorkerLink);
    ULONGLONG idleSince = GetTickCount64();
    for (;;) {
        DWORD waited = WaitForSingleObject(RequestPosted, FarmIdleWorkMilliseconds);
        if (waited == WAIT_TIMEOUT) {
            FarmIdleWork work = IdleWork;
            bool left = work && work();
            if (left || GetTickCount64() - idleSince < WorkerIdleMilliseconds)
                continue;
            // Holding the turn, no caller can be about to post: leave.
            if (WaitForSingleObject(SlotTurn, 0) == WAIT_OBJECT_0) {
                WorkerRunning = false;
                InterlockedExchange((LONG volatile *)&WorkerThread, 0);
                ReleaseSemaphore(SlotTurn, 1, NULL);
                break;
            }
            continue;
        }
        if (waited != WAIT_OBJECT_0)
            break;  // the handles are gone; nothing can be posted any more
        if (Slot.Kind == RequestQuit) {
            // The caller holds the turn and waits until the connection is closed.
            CloseLink(&WorkerLink);
            WorkerRunning = false;
            InterlockedExchange((LONG volatile *)&WorkerThread, 0);
            InterlockedExchange(&SlotState, SlotDone);
            SetEvent(RequestDone);
            break;
        }
        ServeRequest(&WorkerLink, &Slot);
        idleSince = GetTickCount64();
        if (InterlockedCompareExchange(&SlotState, SlotDone, SlotPosted) == SlotPosted) {
            SetEvent(RequestDone);
        } else {  // the caller gave up waiting; the turn is ours to pass on
            InterlockedExchange(&SlotState, SlotIdle);
            ReleaseSemaphore(SlotTurn, 1, NULL);
        }
    }
    CloseLink(&WorkerLink);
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

// Under the turn. The thread starts suspended so that its id is known
// before its thread attach runs DllMain, which leaves it alone.
static bool HaveWorker()
{
    if (WorkerRunning)
        return true;
    HMODULE self = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)(void *)&FarmWorker, &self))
        return false;
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, FarmWorker, self, CREATE_SUSPENDED, &id);
    if (!thread) {
        FreeLibrary(self);
        return false;
    }
    InterlockedExchange((LONG volatile *)&WorkerThread, (LONG)id);
    ResumeThread(thread);
    // Kept for StopFarmWorker, which waits for the thread's very end; the one
    // of a worker that left when idle is done with by now.
    if (WorkerHandle)
        CloseHandle(WorkerHandle);
    WorkerHandle = thread;
    WorkerRunning = true;
    return true;
}

unsigned long FarmWorkerThreadId()
{
    return (unsigned long)InterlockedCompareExchange((LONG volatile *)&WorkerThread, 0, 0);
}

void SetFarmIdleWork(FarmIdleWork work)
{
    IdleWork = work;
}

static void SetProblem(const char *text)
{
    AcquireSRWLockExclusive(&ProblemLock);
    CopyBoundedText(Problem, sizeof Problem, text);
    ReleaseSRWLockExclusive(&ProblemLock);
}

void CopyFarmProblem(char *out, int size)
{
    AcquireSRWLockShared(&ProblemLock);
    if (size > 0)
        CopyBoundedText(out, (size_t)size, Problem);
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

FarmDeadline StartFarmDeadline()
{
    FarmDeadline deadline = {GetTickCount64(), 0};
    return deadline;
}

static void FillSlot(FarmRequestKind kind, const char *connection, const char *farm, const char *period,
                     const char *serverId, const FarmAddInput *input, unsigned long long mark, bool lookOnly)
{
    Slot.LookOnly = lookOnly;
    Slot.Kind = kind;
    CopyBoundedText(Slot.Connection, sizeof Slot.Connection, connection);
    CopyBoundedText(Slot.Farm, sizeof Slot.Farm, farm);
    CopyBoundedText(Slot.Period, sizeof Slot.Period, period);
    CopyBoundedText(Slot.ServerId, sizeof Slot.ServerId, serverId);
    if (input)
        Slot.Input = *input;
    else
        memset(&Slot.Input, 0, sizeof Slot.Input);
    if (Slot.Input.UserCount < 0 || Slot.Input.UserCount > FarmBatchUsers)
        Slot.Input.UserCount = Slot.Input.UserCount < 0 ? 0 : FarmBatchUsers;
    Slot.Mark = mark;
    Slot.Ok = false;
}

// The holder of the turn, the worker done with the slot: the answer out,
// then the turn passed on.
static void TakeAnswer(FarmCall *call, FarmAnswer *answer)
{
    bool ok = Slot.Ok;
    if (ok && answer)
        *answer = Slot.Answer;
    char problem[TextBufferSize];
    CopyBoundedText(problem, sizeof problem, Slot.Problem);
    ReleaseSemaphore(SlotTurn, 1, NULL);
    if (ok)
        Answered(call);
    else
        Failed(call, problem);
}

static FarmCall Call(FarmRequestKind kind, const char *connection, const char *farm, const char *period,
                     const char *serverId, const FarmAddInput *input, unsigned long long mark, bool lookOnly,
                     FarmDeadline *deadline, FarmAnswer *answer)
{
    FarmCall call = {FarmSkipped, false, false};
    ULONGLONG now = GetTickCount64();
    // The event's first call has the wait; another starts only early in the
    // event, and all end by the wait and the follow-up time added.
    ULONGLONG spentBefore = now > deadline->Start ? now - deadline->Start : 0;
    if (deadline->Calls > 0 && spentBefore >= FarmFollowUpMilliseconds)
        return call;
    ULONGLONG bound = deadline->Calls == 0 ? FarmWaitMilliseconds : FarmWaitMilliseconds + FarmFollowUpMilliseconds;
    ULONGLONG until = deadline->Start + bound;
    deadline->Calls++;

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
    char late[160];
    snprintf(late, sizeof late, "the database did not answer within %u ms", (unsigned)bound);

    // The idle work runs on the worker itself: it serves its own request,
    // and only when no caller holds the turn (that caller's event sends).
    if (GetCurrentThreadId() == FarmWorkerThreadId()) {
        if (WaitForSingleObject(SlotTurn, 0) != WAIT_OBJECT_0)
            return call;
        FillSlot(kind, connection, farm, period, serverId, input, mark, lookOnly);
        ServeRequest(&WorkerLink, &Slot);
        TakeAnswer(&call, answer);
        return call;
    }

    ULONGLONG waitNow = GetTickCount64();
    if (WaitForSingleObject(SlotTurn, waitNow < until ? (DWORD)(until - waitNow) : 0) != WAIT_OBJECT_0) {
        char busy[TextBufferSize];
        snprintf(busy, sizeof busy, "%s (a call before this one still waits for it)", late);
        Failed(&call, busy);
        return call;
    }
    if (!HaveWorker()) {
        ReleaseSemaphore(SlotTurn, 1, NULL);
        Failed(&call, "the shared counters could not start their thread");
        return call;
    }
    FillSlot(kind, connection, farm, period, serverId, input, mark, lookOnly);
    InterlockedExchange(&SlotState, SlotPosted);
    SetEvent(RequestPosted);

    waitNow = GetTickCount64();
    if (WaitForSingleObject(RequestDone, waitNow < until ? (DWORD)(until - waitNow) : 0) != WAIT_OBJECT_0) {
        if (InterlockedCompareExchange(&SlotState, SlotAbandoned, SlotPosted) == SlotPosted) {
            Failed(&call, late);
            return call;  // the worker passes the turn on when it is done
        }
        WaitForSingleObject(RequestDone, INFINITE);  // it finished at this very moment and is signalling
    }
    InterlockedExchange(&SlotState, SlotIdle);
    TakeAnswer(&call, answer);
    return call;
}

FarmCall AddToFarm(const char *connection, const FarmAsk *ask, FarmDeadline *deadline, FarmAnswer *answer)
{
    return Call(RequestAdd, connection, ask->Farm, ask->Period, ask->ServerId, &ask->Input, 0, false, deadline,
                answer);
}

FarmCall ReadFarm(const char *connection, const FarmAsk *ask, FarmDeadline *deadline, FarmAnswer *answer)
{
    FarmAddInput input = ask->Input;
    input.HasBatch = false;
    return Call(RequestRead, connection, ask->Farm, ask->Period, ask->ServerId, &input, 0, ask->LookOnly, deadline,
                answer);
}

FarmCall ResetFarmPeriod(const char *connection, const char *farm, const char *period, unsigned long long mark,
                         FarmDeadline *deadline)
{
    return Call(RequestReset, connection, farm, period, "", NULL, mark, false, deadline, NULL);
}

FarmCall ResetFarmUserPeriod(const char *connection, const char *farm, const char *period, const char *user,
                             unsigned long long mark, FarmDeadline *deadline)
{
    FarmAddInput input;
    memset(&input, 0, sizeof input);
    input.UserCount = 1;
    CopyBoundedText(input.Users[0].User, sizeof input.Users[0].User, user);
    if (user[0] == '\0' || strlen(user) >= sizeof input.Users[0].User) {
        FarmCall call = {FarmFailed, false, false};
        SetProblem("the user's identity is empty or too long");
        return call;
    }
    return Call(RequestResetUser, connection, farm, period, "", &input, mark, false, deadline, NULL);
}

void ReleaseFarmStore()
{
    HANDLE handles[] = {InterlockedExchangePointer((PVOID volatile *)&SlotTurn, NULL),
                        InterlockedExchangePointer((PVOID volatile *)&RequestPosted, NULL),
                        InterlockedExchangePointer((PVOID volatile *)&RequestDone, NULL)};
    for (HANDLE handle : handles)
        if (handle)
            CloseHandle(handle);
    if (WorkerHandle)
        CloseHandle(WorkerHandle);
    WorkerHandle = NULL;
}

void StopFarmWorker(unsigned long waitMilliseconds)
{
    if (!SlotTurn || WaitForSingleObject(SlotTurn, waitMilliseconds) != WAIT_OBJECT_0)
        return;
    if (WorkerRunning) {
        Slot.Kind = RequestQuit;
        InterlockedExchange(&SlotState, SlotPosted);
        SetEvent(RequestPosted);
        WaitForSingleObject(RequestDone, waitMilliseconds);
        InterlockedExchange(&SlotState, SlotIdle);
    }
    // Under Wine the drivers are native libraries whose per-thread cleanup
    // runs as the thread ends; an exit that overtakes it meets their
    // process cleanup halfway (SIGSEGV). So the thread's end is waited for.
    if (WorkerHandle) {
        WaitForSingleObject(WorkerHandle, waitMilliseconds);
        CloseHandle(WorkerHandle);
        WorkerHandle = NULL;
    }
    ReleaseSemaphore(SlotTurn, 1, NULL);
}
