#pragma once
// Running sums of the request log per UTC hour, kept beside the log so that
// the usage statistics read a few thousand sums instead of every row.
//
// The sums live in an in-memory database attached to the connection as
// "usage_sums" (`usage_log_sums`): the file keeps exactly the tables it
// always had (its SQL export, backups and copies are unchanged). New rows
// are folded in by rowid: by the request-log writer at the end of each
// batch and by every statistic before it reads. TEMP triggers of the same
// connection follow every update and delete of the rows already folded in,
// inside the change's own transaction: imports, the backfill and recompute,
// the roll-up and anything else that writes through this connection. A
// rolled-back change rolls its sums back with it. They are built from the rows the first
// time a statistic needs them and rebuilt when they may have missed a
// change (another connection wrote the file, a copy replaced it).
//
// A row counts in the sums exactly when the statistics would count it: a
// session-imported row that repeats a successful proxied request stays out,
// and when a proxied row comes or goes, the imported rows it hides or
// uncovers leave or join the sums. Rows the sums cannot represent exactly
// (a time or count that is not a plain integer in range, a name that is not
// text) keep the sums out of use while they exist; the statistics then read
// the rows.
//
// Each bucket holds, for one hour, one tool as stored and one of three
// keys: nothing more (level 0), the provider id (level 1) or the effective
// model (level 2). Whole hours of a statistic's range come from the sums;
// the seconds at its edges, and any hour a local day boundary cuts, come
// from the rows.

#include <cstdint>

#include "base/result.hpp"
#include "database/sqlite.hpp"

namespace velmora::database {

inline constexpr std::int64_t kSumsBucketSeconds = 3600;

// The key kept beside the hour and the tool.
enum class SumsLevel : int { tool = 0, provider = 1, model = 2 };

// On a connection whose lock the caller holds: builds the sums when they are
// missing or may be stale. True when they may answer; false while the log
// holds a row they cannot represent (nothing is built then).
base::Result<bool> prepare_usage_sums(Connection& conn);

// On a connection whose lock the caller holds, inside the transaction that
// logged them: takes the rows logged since the sums last looked into them.
// Nothing when the sums are not in use. The statistics do the same before
// they read, so a failure here only leaves the work to them.
base::Result<void> fold_usage_sums(Connection& conn);

// Drops the sums and their triggers (after a copy replaced the database
// under the connection); the next statistic builds them again.
void drop_usage_sums(Connection& conn);

// The time bound a row must meet to be held in the sums: created_at from 0
// to the end of year 9999.
inline constexpr std::int64_t kSumsLastSecond = 253402300799;

}  // namespace velmora::database
