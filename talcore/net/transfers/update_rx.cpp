#include "net/transfers/update_rx.h"

#include <fmt/format.h>

#include "files/fnv1a.h"
#include "net/transfers/transfer_texts.h"
#include "sign/sign.h"

namespace net {

namespace {

void log_line(const UpdateRxEnv& env, std::string_view line) {
  if (env.log) env.log(line);
}

// The end of a reception. The memory (up to 128 MiB) goes back too; only a
// restart inside a reception keeps it for the next run of pieces.
void drop(bool& receiving, messages::Bytes& buffer) {
  messages::Bytes().swap(buffer);
  receiving = false;
}

}  // namespace

bool verify_pushed_build(std::span<const std::uint8_t> build, std::span<const std::uint8_t> signature) {
  return sign::verify_update(build, signature);
}

void on_update_chunk(const UpdateRxEnv& env, bool& receiving, messages::Bytes& buffer, const messages::ClientUpdateChunk& chunk) {
  if (!receiving) return;  // nobody asked, or the reception has ended
  if (chunk.seq == 0) buffer.clear();  // a first piece starts the build again; the reserve stays
  if (buffer.size() + chunk.data.size() > kMaxUpdateBytes) {
    log_line(env, fmt::format(fmt::runtime(texts::kLogUpdateTooLarge), kMaxUpdateBytes));
    drop(receiving, buffer);
    fail_update_too_large(env.state, env.repaint);
    return;
  }
  buffer.insert(buffer.end(), chunk.data.begin(), chunk.data.end());
  set_update_progress(env.state, env.repaint, buffer.size(), chunk.total);
  if (!chunk.last) return;
  // Hashed once, over the whole build, when it is complete.
  if (buffer.size() == chunk.total && files::fnv1a64(buffer) == chunk.hash) return;  // waits for the signature
  log_line(env, fmt::format(fmt::runtime(texts::kLogUpdateDamaged), buffer.size(), chunk.total));
  fail_update_integrity(env.state, env.repaint);
  drop(receiving, buffer);
}

void on_update_signature(const UpdateRxEnv& env, bool& receiving, messages::Bytes& buffer, std::span<const std::uint8_t> signature) {
  if (buffer.empty()) {
    receiving = false;
    return;
  }
  const bool valid = env.verify ? env.verify(buffer, signature) : verify_pushed_build(buffer, signature);
  if (valid) {
    log_line(env, fmt::format(fmt::runtime(texts::kLogUpdateApplying), buffer.size()));
    tl::expected<void, std::string> installed =
        env.installer && *env.installer ? (*env.installer)(std::move(buffer)) : tl::unexpected(std::string(texts::kNoInstaller));
    // Back here only when the installer failed (or, in tests, pretended success).
    if (!installed) {
      log_line(env, fmt::format(fmt::runtime(texts::kLogUpdateInstallFailed), installed.error()));
      set_update_status(env.state, env.repaint, state::UpdateStatus::message(installed.error()));
    }
  } else {
    log_line(env, texts::kLogUpdateBadSignature);
    fail_update_signature(env.state, env.repaint);
  }
  drop(receiving, buffer);
}

void on_update_unavailable(const UpdateRxEnv& env, bool& receiving) {
  log_line(env, texts::kLogUpdateNotServed);
  receiving = false;
  fail_update_not_served(env.state, env.repaint);
}

}  // namespace net
