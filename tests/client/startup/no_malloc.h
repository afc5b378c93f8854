#pragma once
// A failing-malloc hook for the crash-path death tests: while armed, any
// malloc, calloc or realloc of the process writes "MALLOC IN CRASH PATH" to
// standard error and ends the process with kMallocExit, so a crash handler
// that allocates shows up as a wrong exit instead of a death by its signal.
// (Not in sanitizer builds, whose runtime owns malloc.)

namespace crashtest {

inline constexpr int kMallocExit = 97;
void forbid_malloc();
bool malloc_hook_active();  // false in sanitizer builds

}  // namespace crashtest
