#pragma once
// The receive side's environment for tests: virtual clocks, captured log
// and ring lines, a private loss record and a fixed receive stamp.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/media.h"
#include "net/base/runtime_names.h"
#include "net/media/video_rx_stats.h"

namespace net::test {

// A key of 32 equal bytes.
inline crypto::Bytes32 filled_key(std::uint8_t b) {
  crypto::Bytes32 k{};
  k.fill(b);
  return k;
}

struct CapturedLines {
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::string> ring;

  std::vector<std::string> log_copy() {
    std::lock_guard lock(mutex);
    return log;
  }
  std::vector<std::string> ring_copy() {
    std::lock_guard lock(mutex);
    return ring;
  }
};

struct MediaEnvFixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<CapturedLines> lines = std::make_shared<CapturedLines>();
  RxLossRecord loss;
  std::uint32_t recv_stamp = 4'242;

  MediaRxEnv env() {
    MediaRxEnv e;
    auto clocks = Clocks::manual(clock);
    e.mono = clocks.mono;
    e.wall = clocks.wall;
    e.log = [l = lines](std::string_view s) {
      std::lock_guard lock(l->mutex);
      l->log.emplace_back(s);
    };
    e.push_recent = [l = lines](std::string s) {
      std::lock_guard lock(l->mutex);
      l->ring.push_back(std::move(s));
    };
    e.recv_ms = [this] { return recv_stamp; };
    e.loss = &loss;
    return e;
  }
};

}  // namespace net::test
