#pragma once
// The environment for a child that opens OpenGL windows under the test's
// Xvfb (Mesa's software renderer), so that the instrumented build's leak
// report stays about our code.

#include <string>
#include <vector>

namespace testui {

// Mesa's GL driver is loaded with dlopen and unloaded at exit, which leaves
// LeakSanitizer with the blocks it keeps for its lifetime and no module to
// name them by. Under the sanitizers the child gets the driver preloaded
// (never unloaded): the driver's memory stays reachable, and every leak that
// is still reported is ours. Empty in a normal build.
std::vector<std::string> sanitizer_env();

// The caller's ASAN_OPTIONS, for the children to inherit; under the
// sanitizers with verify_asan_link_order=0 added, since the preloaded driver
// comes before the sanitizer runtime in load order.
std::string asan_options();

}  // namespace testui
