// The kernels of the library's evaluation functions: `attempt`'s try of its
// block in one routine call, where the Kiv body took six calls of natives
// around the try (the function takes it from the object of this table,
// `routine-table 'evaluation-kernels`).
#pragma once

#include "library/routine_table.h"

namespace kiv::library::evaluation_kernels {

// The object table `evaluation-kernels`: `attempt-code`.
extern const routine::Table TABLE;

}  // namespace kiv::library::evaluation_kernels
