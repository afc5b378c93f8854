// The Noise responder forms of the test server, on the project's crypto.

#include <fmt/format.h>

#include "crypto/blob.h"
#include "crypto/noise.h"
#include "script.h"
#include "server.h"

namespace testserver {

namespace {

// Holds one of two states: hs_ until the handshake is done, session_ after it. open and seal
// dereference session_ without a test, so they may be called only once handshake has succeeded.
class NoiseTransport final : public Transport {
 public:
  NoiseTransport(std::string name, crypto::NoiseHandshake hs) : name_(std::move(name)), hs_(std::move(hs)) {}
  const char* name() const override { return name_.c_str(); }
  tl::expected<void, std::string> handshake(int fd) override {
    // The responder reads first and writes second; one message each way completes both the nn and
    // the nk form.
    auto first = read_frame(fd);
    if (!first) return tl::unexpected(first.error());
    if (auto r = crypto::read_handshake(*hs_, *first); !r) return tl::unexpected(r.error().display());
    auto second = crypto::write_handshake(*hs_);
    if (!second) return tl::unexpected(second.error().display());
    if (auto w = write_frame(fd, *second); !w) return w;
    // The handshake state is consumed here, so hs_ is cleared below and handshake can't be run a
    // second time on this object.
    auto t = crypto::into_transport(std::move(*hs_));
    if (!t) return tl::unexpected(t.error().display());
    session_.emplace(std::move(*t));
    hs_.reset();
    return {};
  }
  // open and seal work on the same session, so calls from different threads need a common lock;
  // the connection loop holds the member's send_mutex around open.
  tl::expected<messages::Bytes, std::string> open(const messages::Bytes& b) override {
    auto r = crypto::open_blob(*session_, b);
    if (!r) return tl::unexpected(r.error().display());
    return *r;
  }
  tl::expected<messages::Bytes, std::string> seal(const messages::Bytes& p) override {
    auto r = crypto::seal_blob(*session_, p);
    if (!r) return tl::unexpected(r.error().display());
    return *r;
  }

 private:
  std::string name_;
  std::optional<crypto::NoiseHandshake> hs_;
  std::optional<crypto::NoiseSession> session_;
};

}  // namespace

tl::expected<std::unique_ptr<Transport>, std::string> make_noise_transport(const Config& cfg) {
  if (cfg.transport == "nn") {
    auto hs = crypto::responder_nn();
    if (!hs) return tl::unexpected(hs.error().display());
    return std::make_unique<NoiseTransport>("nn", std::move(*hs));
  }
  // Any transport name other than nn reaches this point and is set up as nk, which needs the
  // static key.
  if (!cfg.static_key_hex) return tl::unexpected(std::string("nk needs --static-key"));
  auto key = from_hex(*cfg.static_key_hex);
  // The size is counted in decoded bytes: 64 hex digits make 32. The check also keeps the copy
  // below within raw.
  if (!key || key->size() != 32) return tl::unexpected(std::string("--static-key: 64 hex digits"));
  crypto::Bytes32 raw{};
  std::copy(key->begin(), key->end(), raw.begin());
  auto hs = crypto::responder_nk(crypto::SecretKey(raw));
  if (!hs) return tl::unexpected(hs.error().display());
  return std::make_unique<NoiseTransport>("nk", std::move(*hs));
}

}  // namespace testserver
