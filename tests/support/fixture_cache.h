#pragma once
// Test fixtures that take seconds to make (pictures drawn by Pillow, say) are
// made once per build folder and shared by the test processes that read them:
// ctest runs each test in a process of its own, so a fixture made in
// SetUpTestSuite was otherwise made again for every test.

#include <filesystem>
#include <functional>
#include <string>

namespace tal_test {

// The folder of the fixture `name` whose recipe is `recipe` (any text that
// changes when the fixture should: a script, a version). When it is not
// there yet, `make` fills a fresh folder, which then takes the fixture's
// place in one rename, so a reader never sees half a fixture; of two
// processes that make it at once, the first rename wins. `make` returns
// false on failure, and nothing is kept. Without TAL_BINARY_DIR (a test run
// by hand) the fixture goes to a folder of this process's own.
// Readers must not change the folder.
std::filesystem::path cached_fixture(const std::string& name, const std::string& recipe,
                                     const std::function<bool(const std::filesystem::path&)>& make);

}  // namespace tal_test
