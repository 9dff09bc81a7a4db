// The one table of the shared counters and the statements on it. Plain
// SQL-92 with ODBC parameters, the same texts for PostgreSQL, SQL Server and
// any other ODBC database: no dialect to detect.
//
// A row per farm, period and server_id. The server_id '*' row holds the
// farm's totals; every transaction adds to it after its own server's row, so
// the farm row's lock orders all adds of a period and each add sees the
// totals just before and after it. A server's row holds what it added and the
// newest of its batches applied, in the same transaction as the farm row: a
// batch sent again after a crash finds its id there and is not added twice.
#ifndef TAVIKHOOK_FARM_SQL_H
#define TAVIKHOOK_FARM_SQL_H

#define TAVIK_FARM_TABLE "tavik_farm_counts"
#define TAVIK_FARM_ROW "'*'"

static const char FarmCreateTableSql[] =
    "CREATE TABLE " TAVIK_FARM_TABLE " ("
    "farm_name VARCHAR(100) NOT NULL, "
    "period_start VARCHAR(10) NOT NULL, "
    "server_id VARCHAR(100) NOT NULL, "
    "up_bytes BIGINT NOT NULL, "
    "down_bytes BIGINT NOT NULL, "
    "batch_id BIGINT NOT NULL, "
    "PRIMARY KEY (farm_name, period_start, server_id))";

// Fails, with a missing-table SQLSTATE, only when the table is not there.
static const char FarmProbeSql[] = "SELECT COUNT(*) FROM " TAVIK_FARM_TABLE " WHERE 1 = 0";

// up, down, batch, farm, period, server, batch: no row when the batch is
// already applied or the server has no row for the period yet.
static const char FarmAddServerSql[] =
    "UPDATE " TAVIK_FARM_TABLE " SET up_bytes = up_bytes + ?, down_bytes = down_bytes + ?, batch_id = ? "
    "WHERE farm_name = ? AND period_start = ? AND server_id = ? AND batch_id < ?";

// up, down, farm, period
static const char FarmAddTotalSql[] =
    "UPDATE " TAVIK_FARM_TABLE " SET up_bytes = up_bytes + ?, down_bytes = down_bytes + ? "
    "WHERE farm_name = ? AND period_start = ? AND server_id = " TAVIK_FARM_ROW;

// farm, period, server, up, down, batch
static const char FarmInsertSql[] =
    "INSERT INTO " TAVIK_FARM_TABLE " (farm_name, period_start, server_id, up_bytes, down_bytes, batch_id) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// farm, period, server: the farm's row and the server's.
static const char FarmReadSql[] =
    "SELECT server_id, up_bytes, down_bytes, batch_id FROM " TAVIK_FARM_TABLE " "
    "WHERE farm_name = ? AND period_start = ? AND server_id IN (" TAVIK_FARM_ROW ", ?)";

static const char FarmTotalRowId[] = "*";

#endif
