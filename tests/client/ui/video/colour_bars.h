#pragma once
// The eight full colour bars the GL probe paints and its test reads back:
// white, yellow, cyan, green, magenta, red, blue, black, left to right.

#include <array>

namespace gpuvid_test {

inline constexpr std::array<std::array<int, 3>, 8> kBars{{{255, 255, 255},
                                                          {255, 255, 0},
                                                          {0, 255, 255},
                                                          {0, 255, 0},
                                                          {255, 0, 255},
                                                          {255, 0, 0},
                                                          {0, 0, 255},
                                                          {0, 0, 0}}};

}  // namespace gpuvid_test
