#pragma once
// A State with a counting repaint hook and a log sink, for the transfer
// tests.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "state/shared/state_cell.h"

namespace net::test {

// `n` bytes from a seeded generator: content no codec makes smaller.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

struct TransferRig {
  state::StateHandle state = state::make_shared_state();
  int repaints = 0;
  state::RepaintHook repaint{[this] { ++repaints; }};
  std::vector<std::string> log;
  std::function<void(std::string_view)> log_sink = [this](std::string_view l) { log.emplace_back(l); };

  template <class F>
  auto read(F&& f) {
    return state->read([&](const state::State& st) { return f(st); });
  }
  std::uint64_t revision() {
    return read([](const state::State& st) { return st.revision(); });
  }
  // The texts of the chat lines the client added itself.
  std::vector<std::string> system_lines() {
    return read([](const state::State& st) {
      std::vector<std::string> out;
      for (auto& l : *st.lines)
        if (l->system) out.push_back(l->body);
      return out;
    });
  }
};

}  // namespace net::test
