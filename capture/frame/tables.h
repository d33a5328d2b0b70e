// The tables allocated at capture start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace nbl {

struct Nimbrel;

// Allocates the session, access-information and open-file tables in that
// order; returns the exit code when one cannot be had.
std::optional<int> AllocateTables(Nimbrel& app);

// Hands the layers the system's views they read: the file server's lists and
// the file system (opened here unless a test put its own in the record).
void BindSystem(Nimbrel& app);

}  // namespace nbl
