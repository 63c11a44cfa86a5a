// A read-only look at the current database's table list, for callers that must tell a
// file without a table from a file whose list cannot be read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/database.h"

namespace crateroo::database {

// The table names of the current database, in the order its list holds them; nothing
// when the list does not read soundly (a position outside the file, a count the file
// cannot hold, a name without its 0 byte). Moves nothing but the file position, which
// every run of the engine sets afresh: the current table and its records stay.
std::optional<std::vector<std::string>> table_names(const Engine& db);

}  // namespace crateroo::database
