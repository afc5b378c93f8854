/*
 * Moves a session's transfers along in single steps: each incoming transfer message goes to the
 * reception code, an upload sends one piece per turn, and upload commands fill the upload slot.
 * Unfinished receptions and the current upload live in the SessionContext, so each step picks up
 * where the last one stopped. Disk work goes through on_blocking_pool, and the coroutine touches
 * the context only after it is back on its own executor. Only a failed send ends the session from
 * here; the other paths return nullopt.
 */
#include "net/session/session_transfers.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <memory>
#include <type_traits>

#include "net/dispatch/dispatch.h"
#include "net/base/runtime.h"
#include "net/session/session_context.h"
#include "net/transfers/transfer_texts.h"
#include "net/transfers/transfers.h"
#include "net/transfers/update_rx.h"
#include "net/transfers/uploads.h"

namespace net {

namespace {

using End = std::optional<SessionEnd>;

// (The jobs are named locals, not temporaries of the co_await expression:
// GCC 12 destroys such temporaries twice.)
//
// Runs `f` on the pool of blocking work (run_blocking_detached) and resumes
// the session on its own executor with f's result, or with the text of a
// fault that escaped f.
template <class F>
asio::awaitable<tl::expected<std::invoke_result_t<F&>, std::string>> on_blocking_pool(F f) {
  using Result = tl::expected<std::invoke_result_t<F&>, std::string>;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [](auto handler, F fn) {
        // The guard keeps the session's executor from running out of work while the job is on
        // another thread, where the executor cannot see it.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        using Job = std::tuple<decltype(handler), F, decltype(work)>;
        // std::function wants a copyable job; the handler is move-only.
        auto job = std::make_shared<Job>(std::move(handler), std::move(fn), std::move(work));
        run_blocking_detached([job] {
          Result r = detail::invoke_catching(std::get<1>(*job));
          auto ex = std::get<2>(*job).get_executor();
          // Posting back keeps the pool thread from resuming the coroutine itself, which would let
          // session state be touched from two threads.
          asio::post(ex, [job, r = std::move(r)]() mutable {
            // The handler leaves the shared job and the guard is released before the call, so the
            // resumed coroutine does not depend on the job.
            auto h = std::move(std::get<0>(*job));
            std::get<2>(*job).reset();
            std::move(h)(std::move(r));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

// The log callback holds a reference to the context, so the result must not outlive it.
PieceRxEnv piece_env(SessionContext& c) {
  return PieceRxEnv{c.parts.state, c.parts.repaint, [&c](std::string_view l) { c.log(l); }};
}

// The empty braces leave `verify` unset, which makes on_update_signature use verify_pushed_build.
UpdateRxEnv update_env(SessionContext& c) {
  return UpdateRxEnv{c.parts.state, c.parts.repaint, [&c](std::string_view l) { c.log(l); }, {}, c.parts.installer};
}

asio::awaitable<void> receive_file_piece(SessionContext& c, const messages::FilePiece& piece) {
  const PieceRxEnv env = piece_env(c);
  auto done = on_file_piece(env, c.pending_downloads, c.pending_map_downloads, piece);
  // Nothing comes back for map pieces, unfinished files and ids that nobody requested.
  if (!done) co_return;
  std::optional<std::string> error;
  if (done->intact) {
    // At most one write at a time: the session waits for it before its next event.
    auto write = [path = done->save_path, data = std::move(done->data)] { return write_download(path, data); };
    // Two layers of failure: the outer one is a fault that escaped the job, the inner optional is
    // the I/O error text, with nullopt meaning the write succeeded.
    auto written = co_await on_blocking_pool(std::move(write));
    error = written ? std::move(*written) : fmt::format(fmt::runtime(texts::kFileWriteFault), written.error());
  } else {
    error = std::string(texts::kFileDamaged);
  }
  // The bytes may have moved into the write job by now, so the report relies on done->received and
  // not on the size of the data.
  finish_download(env, *done, std::move(error));
}

}  // namespace

asio::awaitable<End> transfer_step(SessionContext& c, messages::ControlMsg& msg) {
  using namespace messages;
  if (auto* p = msg.get_if<FilePiece>()) {
    co_await receive_file_piece(c, *p);
  } else if (auto* a = msg.get_if<AvatarPiece>()) {
    on_avatar_piece(piece_env(c), c.avatar_pieces, *a);
  } else if (auto* u = msg.get_if<FileUnavailable>()) {
    on_file_unavailable(piece_env(c), c.pending_downloads, c.pending_map_downloads, u->file_id);
  } else if (auto* d = msg.get_if<FileDeleted>()) {
    on_file_deleted(piece_env(c), c.pending_downloads, c.pending_map_downloads, *d);
  } else if (auto* ch = msg.get_if<ClientUpdateChunk>()) {
    on_update_chunk(update_env(c), c.update_receiving, c.update_buffer, *ch);
  } else if (auto* sig = msg.get_if<ClientUpdateSignature>()) {
    on_update_signature(update_env(c), c.update_receiving, c.update_buffer, sig->data);
  } else if (msg.holds<ClientUpdateUnavailable>()) {
    on_update_unavailable(update_env(c), c.update_receiving);
  }
  co_return std::nullopt;
}

bool upload_pending(const SessionContext& c) { return c.uploads.upload.has_value(); }

asio::awaitable<End> upload_step(SessionContext& c) {
  if (!c.uploads.upload) co_return std::nullopt;
  const messages::ControlMsg piece = next_upload_piece(*c.uploads.upload);
  // The upload advances only after the send succeeded, because next_upload_piece leaves the
  // position unchanged.
  if (auto sent = co_await c.send(piece); !sent) co_return lost_connection(sent.error());
  upload_piece_written(c.uploads);
  co_return std::nullopt;
}

asio::awaitable<End> start_file_upload(SessionContext& c, std::filesystem::path path, std::string caption) {
  std::string text = upload_caption(caption);
  auto prepare = [p = std::move(path)] { return files::prepare_upload_task(p); };
  auto prepared = co_await on_blocking_pool(std::move(prepare));
  // A busy slot is noticed only here, so a file chosen during another upload is prepared first and
  // then refused.
  accept_file_upload(UploadNotices{c.parts.state, c.parts.repaint}, c.uploads, std::move(prepared), std::move(text));
  co_return std::nullopt;
}

asio::awaitable<End> start_map_upload(SessionContext& c, std::filesystem::path path) {
  auto prepare = [p = std::move(path)] { return files::prepare_upload_task(p); };
  auto prepared = co_await on_blocking_pool(std::move(prepare));
  accept_map_upload(UploadNotices{c.parts.state, c.parts.repaint}, c.uploads, std::move(prepared));
  co_return std::nullopt;
}

asio::awaitable<End> upload_command(SessionContext& c, NetCommand command) {
  if (auto* f = std::get_if<cmd::UploadFile>(&command)) co_return co_await start_file_upload(c, std::move(f->path), std::move(f->caption));
  if (auto* m = std::get_if<cmd::UploadMap>(&command)) co_return co_await start_map_upload(c, std::move(m->path));
  co_return std::nullopt;
}

}  // namespace net
