// Identifiers drawn from the repository table ID_GENERATOR, one row per
// identifier type. Every program that shares the repository draws through
// this one routine, so no two callers, in one process or in several, ever
// receive the same value.
#pragma once

#include "DbConnection.h"

#include <cstdint>

namespace tly {

// Identifier types that the suite draws.
inline constexpr std::int32_t kQueueIdType = 2;                 // QUEUE rows
inline constexpr std::int32_t kSqlExecutionHistoryIdType = 10;  // SQL_EXECUTION_HISTORY rows

// Raises the ID of the row of `idType` by exactly 1 and returns the new
// value, both in one transaction: the UPDATE locks the row (PostgreSQL's row
// lock, SQLite's write lock on the file) until the value has been read back
// and committed. Runs inside the caller's transaction when one is open.
// Throws TlyError when there is no row of that type or the new value does not
// fit 32 bits (nothing is changed then), and DbError for database failures.
std::int32_t GetID(DbConnection& connection, std::int32_t idType);

}  // namespace tly
