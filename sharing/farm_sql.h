// The tables of the shared counters and the statements on them. Plain SQL-92
// with ODBC parameters, one text for PostgreSQL, SQL Server, MariaDB and any
// other ODBC database; only the CREATEs differ, so that text keys compare
// exactly in each (a binary collation where the default ignores case).
//
// tavik_farm_counts: a row per farm, period and server_id.
// - '*' the farm's totals. Every writer (an add, a repair, tavikctl reset
//   --farm) changes it first, so its lock orders all writes of a period.
// - '#' the reset mark: batch_id holds the mark's id. Written only by a reset.
// - any other server_id: one server's row: what it added, and the batch id
//   and nonce of its newest batch applied, so that a batch sent again is
//   known as applied and another server's batch of the same id is not.
// tavik_farm_warnings: one claim per farm, period, flow and warning level,
// made in the add that crossed it.
// tavik_farm_user_counts: a row per farm, period, user and server_id, made
// only for users with bytes in the period, and written only in the
// transaction of the server's batch that carries them (under the farm
// row's lock, which orders them as it orders the farm's rows):
// - '*' the user's totals; its batch_id holds the user's reset mark (0: none).
// - any other server_id: what that server added of the user, with the
//   batch id and nonce of its newest batch that carried the user.
// tavik_farm_user_warnings: one claim per farm, period, user, flow and
// warning level, made in the transaction of the batch whose user's part
// crossed it; made beside the users' table, by the first batch with users.
#ifndef TAVIKHOOK_FARM_SQL_H
#define TAVIKHOOK_FARM_SQL_H

#define TAVIK_FARM_TABLE "tavik_farm_counts"
#define TAVIK_WARNINGS_TABLE "tavik_farm_warnings"
#define TAVIK_USERS_TABLE "tavik_farm_user_counts"
#define TAVIK_USER_WARNINGS_TABLE "tavik_farm_user_warnings"
#define TAVIK_FARM_ROW "'*'"
#define TAVIK_MARK_ROW "'#'"

#define TAVIK_COUNTS_CREATE(text, collate)                                                                           \
    "CREATE TABLE " TAVIK_FARM_TABLE " (farm_name " text collate " NOT NULL, period_start VARCHAR(10)" collate       \
    " NOT NULL, server_id " text collate " NOT NULL, "                                                              \
    "up_bytes BIGINT NOT NULL, down_bytes BIGINT NOT NULL, batch_id BIGINT NOT NULL, "                              \
    "nonce BIGINT DEFAULT 0 NOT NULL, PRIMARY KEY (farm_name, period_start, server_id))"
#define TAVIK_WARNINGS_CREATE(text, collate)                                                                         \
    "CREATE TABLE " TAVIK_WARNINGS_TABLE " (farm_name " text collate " NOT NULL, period_start VARCHAR(10)" collate   \
    " NOT NULL, flow VARCHAR(8)" collate " NOT NULL, level_percent INTEGER NOT NULL, server_id " text collate        \
    " NOT NULL, batch_id BIGINT NOT NULL, "                                                                         \
    "PRIMARY KEY (farm_name, period_start, flow, level_percent))"

// Identities are at most 117 bytes of [a-z0-9._%-] and A-F.
#define TAVIK_USERS_CREATE(text, collate)                                                                            \
    "CREATE TABLE " TAVIK_USERS_TABLE " (farm_name " text collate " NOT NULL, period_start VARCHAR(10)" collate      \
    " NOT NULL, user_id VARCHAR(117)" collate " NOT NULL, server_id " text collate " NOT NULL, "                    \
    "up_bytes BIGINT NOT NULL, down_bytes BIGINT NOT NULL, batch_id BIGINT NOT NULL, "                              \
    "nonce BIGINT DEFAULT 0 NOT NULL, PRIMARY KEY (farm_name, period_start, user_id, server_id))"

#define TAVIK_USER_WARNINGS_CREATE(text, collate)                                                                    \
    "CREATE TABLE " TAVIK_USER_WARNINGS_TABLE " (farm_name " text collate " NOT NULL, period_start VARCHAR(10)"     \
    collate " NOT NULL, user_id VARCHAR(117)" collate " NOT NULL, flow VARCHAR(8)" collate                          \
    " NOT NULL, level_percent INTEGER NOT NULL, server_id " text collate " NOT NULL, batch_id BIGINT NOT NULL, "    \
    "PRIMARY KEY (farm_name, period_start, user_id, flow, level_percent))"

// By SQLGetInfo(SQL_DBMS_NAME): PostgreSQL and others compare exactly already.
enum FarmDialect { FarmPlainSql, FarmMySql, FarmSqlServer };
static const char *const FarmCreateCountsSql[] = {
    TAVIK_COUNTS_CREATE("VARCHAR(100)", ""),
    TAVIK_COUNTS_CREATE("VARCHAR(100)", " CHARACTER SET ascii COLLATE ascii_bin"),
    TAVIK_COUNTS_CREATE("VARCHAR(100)", " COLLATE Latin1_General_BIN2"),
};
static const char *const FarmCreateWarningsSql[] = {
    TAVIK_WARNINGS_CREATE("VARCHAR(100)", ""),
    TAVIK_WARNINGS_CREATE("VARCHAR(100)", " CHARACTER SET ascii COLLATE ascii_bin"),
    TAVIK_WARNINGS_CREATE("VARCHAR(100)", " COLLATE Latin1_General_BIN2"),
};

static const char *const FarmCreateUsersSql[] = {
    TAVIK_USERS_CREATE("VARCHAR(100)", ""),
    TAVIK_USERS_CREATE("VARCHAR(100)", " CHARACTER SET ascii COLLATE ascii_bin"),
    TAVIK_USERS_CREATE("VARCHAR(100)", " COLLATE Latin1_General_BIN2"),
};

static const char *const FarmCreateUserWarningsSql[] = {
    TAVIK_USER_WARNINGS_CREATE("VARCHAR(100)", ""),
    TAVIK_USER_WARNINGS_CREATE("VARCHAR(100)", " CHARACTER SET ascii COLLATE ascii_bin"),
    TAVIK_USER_WARNINGS_CREATE("VARCHAR(100)", " COLLATE Latin1_General_BIN2"),
};

// Each fails, with a missing-table or missing-column SQLSTATE, only when that is missing.
static const char FarmProbeSql[] = "SELECT COUNT(*) FROM " TAVIK_FARM_TABLE " WHERE 1 = 0";
static const char FarmProbeNonceSql[] = "SELECT nonce FROM " TAVIK_FARM_TABLE " WHERE 1 = 0";
static const char FarmProbeWarningsSql[] = "SELECT COUNT(*) FROM " TAVIK_WARNINGS_TABLE " WHERE 1 = 0";
static const char FarmProbeUsersSql[] = "SELECT COUNT(*) FROM " TAVIK_USERS_TABLE " WHERE 1 = 0";
static const char FarmProbeUserWarningsSql[] = "SELECT COUNT(*) FROM " TAVIK_USER_WARNINGS_TABLE " WHERE 1 = 0";
// A 1.1.0 table gets the column its rows lack.
static const char FarmAddNonceSql[] = "ALTER TABLE " TAVIK_FARM_TABLE " ADD nonce BIGINT DEFAULT 0 NOT NULL";

// up, down, lock, farm, period: the farm row's lock, taken first. The
// farm row's nonce takes the transaction's own random mark, so that the
// SELECT after it tells whether this UPDATE matched the row (and holds its
// lock) without asking the driver for a row count.
static const char FarmAddTotalSql[] =
    "UPDATE " TAVIK_FARM_TABLE " SET up_bytes = up_bytes + ?, down_bytes = down_bytes + ?, nonce = ? "
    "WHERE farm_name = ? AND period_start = ? AND server_id = " TAVIK_FARM_ROW;

// farm, period, server, farm, period: the farm's row, the mark, the server's
// row, and '+' the sum of every server row of the period.
static const char FarmReadSql[] =
    "SELECT server_id, up_bytes, down_bytes, batch_id, nonce FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id IN (" TAVIK_FARM_ROW ", " TAVIK_MARK_ROW ", ?) "
    "UNION ALL SELECT '+', COALESCE(SUM(up_bytes), 0), COALESCE(SUM(down_bytes), 0), 0, 0 FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id NOT IN (" TAVIK_FARM_ROW ", " TAVIK_MARK_ROW ")";

// The farm's read and the users' rows in one round trip: a first column
// user_id, '' for the farm's rows. farm, period, server, farm, period as
// above; then farm, period, the batch's users (unused places "*", which no
// identity is), server; farm, period, the users again. Per user: its total
// row, this server's row, and '+' the sum of its server rows.
#define TAVIK_EIGHT_PLACES "?, ?, ?, ?, ?, ?, ?, ?"
static const char FarmReadUsersSql[] =
    "SELECT '' AS user_id, server_id, up_bytes, down_bytes, batch_id, nonce FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id IN (" TAVIK_FARM_ROW ", " TAVIK_MARK_ROW ", ?) "
    "UNION ALL SELECT '', '+', COALESCE(SUM(up_bytes), 0), COALESCE(SUM(down_bytes), 0), 0, 0 FROM " TAVIK_FARM_TABLE
    " WHERE farm_name = ? AND period_start = ? AND server_id NOT IN (" TAVIK_FARM_ROW ", " TAVIK_MARK_ROW ") "
    "UNION ALL SELECT user_id, server_id, up_bytes, down_bytes, batch_id, nonce FROM " TAVIK_USERS_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND user_id IN (" TAVIK_EIGHT_PLACES ") AND server_id IN ("
    TAVIK_FARM_ROW ", ?) "
    "UNION ALL SELECT user_id, '+', SUM(up_bytes), SUM(down_bytes), 0, 0 FROM " TAVIK_USERS_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND user_id IN (" TAVIK_EIGHT_PLACES ") AND server_id <> "
    TAVIK_FARM_ROW " GROUP BY user_id";
enum { FarmReadUsersPlaces = 8 };

// up, down, batch, nonce, farm, period, user, server: absolute values.
static const char FarmUserSetRowSql[] =
    "UPDATE " TAVIK_USERS_TABLE " SET up_bytes = ?, down_bytes = ?, batch_id = ?, nonce = ? "
    "WHERE farm_name = ? AND period_start = ? AND user_id = ? AND server_id = ?";
// up, down, farm, period, user: the total row, its reset mark kept.
static const char FarmUserSetTotalSql[] =
    "UPDATE " TAVIK_USERS_TABLE " SET up_bytes = ?, down_bytes = ? "
    "WHERE farm_name = ? AND period_start = ? AND user_id = ? AND server_id = " TAVIK_FARM_ROW;
// farm, period, user, server, up, down, batch, nonce
static const char FarmUserInsertSql[] =
    "INSERT INTO " TAVIK_USERS_TABLE " (farm_name, period_start, user_id, server_id, up_bytes, down_bytes, batch_id, "
    "nonce) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// A reset of the farm's period resets its users too: farm, period.
static const char FarmUserZeroPeriodSql[] =
    "UPDATE " TAVIK_USERS_TABLE " SET up_bytes = 0, down_bytes = 0 WHERE farm_name = ? AND period_start = ?";

// A reset of one user across the farm: farm, period, user; then the new
// mark in the total row: mark, farm, period, user.
static const char FarmUserZeroSql[] =
    "UPDATE " TAVIK_USERS_TABLE " SET up_bytes = 0, down_bytes = 0 WHERE farm_name = ? AND period_start = ? "
    "AND user_id = ?";
static const char FarmUserSetMarkSql[] =
    "UPDATE " TAVIK_USERS_TABLE " SET batch_id = ? WHERE farm_name = ? AND period_start = ? AND user_id = ? "
    "AND server_id = " TAVIK_FARM_ROW;

// up, down, batch, nonce, farm, period, server: absolute values.
static const char FarmSetRowSql[] =
    "UPDATE " TAVIK_FARM_TABLE " SET up_bytes = ?, down_bytes = ?, batch_id = ?, nonce = ? "
    "WHERE farm_name = ? AND period_start = ? AND server_id = ?";

// farm, period, server, up, down, batch, nonce
static const char FarmInsertSql[] =
    "INSERT INTO " TAVIK_FARM_TABLE " (farm_name, period_start, server_id, up_bytes, down_bytes, batch_id, nonce) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// flow, level, server, batch, farm, period, farm, period, flow, level: a
// claim made once; a level claimed already is no error that would abort the add.
static const char FarmClaimSql[] =
    "INSERT INTO " TAVIK_WARNINGS_TABLE " (farm_name, period_start, flow, level_percent, server_id, batch_id) "
    "SELECT farm_name, period_start, ?, ?, ?, ? FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id = " TAVIK_FARM_ROW " AND NOT EXISTS "
    "(SELECT 1 FROM " TAVIK_WARNINGS_TABLE " WHERE farm_name = ? AND period_start = ? AND flow = ? "
    "AND level_percent = ?)";

// user, flow, level, server, batch, farm, period, farm, period, user,
// flow, level: a user's level claimed once, as the farm's are.
static const char FarmUserClaimSql[] =
    "INSERT INTO " TAVIK_USER_WARNINGS_TABLE " (farm_name, period_start, user_id, flow, level_percent, server_id, "
    "batch_id) SELECT farm_name, period_start, ?, ?, ?, ?, ? FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id = " TAVIK_FARM_ROW " AND NOT EXISTS "
    "(SELECT 1 FROM " TAVIK_USER_WARNINGS_TABLE " WHERE farm_name = ? AND period_start = ? AND user_id = ? "
    "AND flow = ? AND level_percent = ?)";

// farm, period, server, the batch's users (unused places "*"): the claims
// of this server id for those users.
static const char FarmReadUserClaimsSql[] =
    "SELECT user_id, flow, level_percent FROM " TAVIK_USER_WARNINGS_TABLE " WHERE farm_name = ? AND "
    "period_start = ? AND server_id = ? AND user_id IN (" TAVIK_EIGHT_PLACES ")";

// A reset of the farm's period forgets its users' claims (farm, period);
// one user's reset, that user's (farm, period, user).
static const char FarmForgetUserClaimsSql[] =
    "DELETE FROM " TAVIK_USER_WARNINGS_TABLE " WHERE farm_name = ? AND period_start = ?";
static const char FarmForgetUserClaimsOfSql[] =
    "DELETE FROM " TAVIK_USER_WARNINGS_TABLE " WHERE farm_name = ? AND period_start = ? AND user_id = ?";

// farm, period
static const char FarmReadClaimsSql[] =
    "SELECT flow, level_percent, server_id, batch_id FROM " TAVIK_WARNINGS_TABLE " "
    "WHERE farm_name = ? AND period_start = ?";

// A reset of the period: farm, period. Server rows keep their batch ids, so
// a batch applied before the reset is still known as applied.
static const char FarmZeroPeriodSql[] =
    "UPDATE " TAVIK_FARM_TABLE " SET up_bytes = 0, down_bytes = 0 "
    "WHERE farm_name = ? AND period_start = ? AND server_id <> " TAVIK_MARK_ROW;
static const char FarmForgetClaimsSql[] =
    "DELETE FROM " TAVIK_WARNINGS_TABLE " WHERE farm_name = ? AND period_start = ?";

static const char FarmTotalRowId[] = "*";
static const char FarmMarkRowId[] = "#";
static const char FarmSumRowId[] = "+";

#endif
