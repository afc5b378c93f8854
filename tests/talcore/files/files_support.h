#pragma once
// Fixture paths and Pillow as an independent decoder (image_fixtures.py).

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch.h"

namespace tal_test {

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(TAL_IMAGE_FIXTURES) / name; }

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  const std::string s = read_file(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  write_file(p, std::string(bytes.begin(), bytes.end()));
}

// Runs image_fixtures.py; fails the test (returns null) when it does not.
inline nlohmann::json pillow(const std::string& args) {
  const auto r = run_python(source_dir() / "tests/talcore/data/image_fixtures.py", args);
  if (r.status != 0) {
    ADD_FAILURE() << "image_fixtures.py " << args << ": " << r.out;
    return nullptr;
  }
  return nlohmann::json::parse(r.out);
}

inline std::vector<std::uint8_t> unhex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Bytes read by this process so far (/proc/self/io "rchar").
inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace tal_test
