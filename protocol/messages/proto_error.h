#pragma once
// The error of the codec entry points. Its display texts are the system's own
// Russian texts; the decoder's fault kind travels along for tools and tests.

#include <cstdint>
#include <optional>
#include <string>

#include "messages/wire.h"

namespace messages {

class ProtoError {
 public:
  enum class Kind : std::uint8_t { Serialize, Deserialize, FrameTooLarge };

  static ProtoError serialize(std::string text) { return ProtoError(Kind::Serialize, std::move(text), 0, {}); }
  static ProtoError deserialize(DecodeFault fault) {
    auto kind = fault.kind;
    return ProtoError(Kind::Deserialize, std::move(fault.text), 0, kind);
  }
  static ProtoError frame_too_large(std::uint64_t size) { return ProtoError(Kind::FrameTooLarge, {}, size, {}); }

  Kind kind() const { return kind_; }
  // The fault's own text (Serialize, Deserialize); empty for FrameTooLarge.
  const std::string& detail() const { return detail_; }
  std::uint64_t size() const { return size_; }
  // Set for Deserialize only.
  std::optional<FaultKind> fault_kind() const { return fault_kind_; }

  // "ошибка сериализации: {}", "ошибка десериализации: {}",
  // "кадр слишком большой: {} байт (макс 1048576)".
  std::string display() const;

  friend bool operator==(const ProtoError&, const ProtoError&) = default;

 private:
  ProtoError(Kind k, std::string d, std::uint64_t s, std::optional<FaultKind> f)
      : kind_(k), detail_(std::move(d)), size_(s), fault_kind_(f) {}

  Kind kind_;
  std::string detail_;
  std::uint64_t size_;
  std::optional<FaultKind> fault_kind_;
};

}  // namespace messages
