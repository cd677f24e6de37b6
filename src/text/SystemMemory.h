#pragma once

#include <cstddef>

namespace qm {

// How many more bytes the process can take: the smaller of what the system has free (memory
// and swap) and what the address-space limit leaves.
std::size_t availableMemoryBytes();

} // namespace qm
