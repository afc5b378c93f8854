#pragma once
// The connection and update states that State holds and the network side
// replaces as a whole. Plain values.

#include <cstdint>
#include <string>

namespace state {

class ConnStatus {
 public:
  enum class Kind : std::uint8_t { Idle, Connecting, Reconnecting, Connected, Failed };

  ConnStatus() = default;  // Idle
  static ConnStatus idle() { return ConnStatus(Kind::Idle, {}); }
  static ConnStatus connecting() { return ConnStatus(Kind::Connecting, {}); }
  static ConnStatus reconnecting(std::string text) { return ConnStatus(Kind::Reconnecting, std::move(text)); }
  static ConnStatus connected() { return ConnStatus(Kind::Connected, {}); }
  static ConnStatus failed(std::string text) { return ConnStatus(Kind::Failed, std::move(text)); }

  Kind kind() const { return kind_; }
  // Empty unless Reconnecting or Failed.
  const std::string& text() const { return text_; }

  friend bool operator==(const ConnStatus&, const ConnStatus&) = default;

 private:
  ConnStatus(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_ = Kind::Idle;
  std::string text_;
};

// The client left the user's own server for the main one (the failover of
// the connection loop). Kept until a connection succeeds or the user picks
// a server, so the screen can say so and offer the way back.
struct FailoverNotice {
  std::string from;    // the user's server, as it was dialled
  std::string reason;  // why its last attempt failed (Russian)
  std::string to;      // the main server now tried
  friend bool operator==(const FailoverNotice&, const FailoverNotice&) = default;
};

class UpdateStatus {
 public:
  enum class Kind : std::uint8_t { None, Available, Progress, Message };

  UpdateStatus() = default;  // None
  static UpdateStatus none() { return {}; }
  static UpdateStatus available(std::uint32_t version) {
    UpdateStatus u;
    u.kind_ = Kind::Available;
    u.version_ = version;
    return u;
  }
  static UpdateStatus progress(std::uint64_t done, std::uint64_t total) {
    UpdateStatus u;
    u.kind_ = Kind::Progress;
    u.done_ = done;
    u.total_ = total;
    return u;
  }
  static UpdateStatus message(std::string text) {
    UpdateStatus u;
    u.kind_ = Kind::Message;
    u.text_ = std::move(text);
    return u;
  }

  Kind kind() const { return kind_; }
  std::uint32_t version() const { return version_; }  // Available
  std::uint64_t done() const { return done_; }        // Progress, bytes
  std::uint64_t total() const { return total_; }      // Progress, bytes
  const std::string& text() const { return text_; }   // Message

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;

 private:
  Kind kind_ = Kind::None;
  std::uint32_t version_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::string text_;
};

}  // namespace state
