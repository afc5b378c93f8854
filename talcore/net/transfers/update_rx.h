#pragma once
// Reception of a program build that the server pushes after RequestUpdate:
// ClientUpdateChunk pieces into one buffer, bounded at 128 MiB, checked for
// length and FNV-1a on the last piece, then the Ed25519 signature of the
// whole build (message 40) before the installer sees a byte. FNV-1a only
// detects damage; authenticity comes from the signature alone. Every
// outcome goes to the client log and to State's update status.
//
// Thread contract: the session task only. The installer runs inline; on
// success it does not come back (the process is replaced).

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "messages/control_msg.h"
#include "net/commands/net_command.h"
#include "net/base/state_ops.h"

namespace net {

// What a reception reports to and calls on.
struct UpdateRxEnv {
  StateHandle state;
  RepaintHook repaint;
  std::function<void(std::string_view)> log;
  // The check against the built-in update key (sign::verify_update).
  std::function<bool(std::span<const std::uint8_t> build, std::span<const std::uint8_t> signature)> verify;
  UpdateInstaller installer;
};

// `receiving` is the session's flag that the InstallUpdate step raises once
// RequestUpdate is written; `buffer` the build received so far.
void on_update_chunk(const UpdateRxEnv& env, bool& receiving, messages::Bytes& buffer, const messages::ClientUpdateChunk& chunk);
void on_update_signature(const UpdateRxEnv& env, bool& receiving, messages::Bytes& buffer, std::span<const std::uint8_t> signature);
// Message 27: the server announced a version it cannot serve.
void on_update_unavailable(const UpdateRxEnv& env, bool& receiving);

// The build's own check: sign::verify_update.
bool verify_pushed_build(std::span<const std::uint8_t> build, std::span<const std::uint8_t> signature);

}  // namespace net
