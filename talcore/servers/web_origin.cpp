#include "servers/web_origin.h"

#include <mutex>

#include "service_constants.h"

namespace servers {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_override;

// The build refuses a non-https origin already (talcore/CMakeLists.txt);
// this keeps the rule in the code too.
static_assert(service::kWebOrigin.starts_with("https://"), "the web origin must be https");
}  // namespace

bool is_https_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return false;
  auto rest = origin.substr(scheme.size());
  if (rest.empty() || rest.front() == ':') return false;
  return rest.find_first_of("/?#@ \t\r\n") == std::string_view::npos;
}

std::string web_origin() {
  std::lock_guard g(g_mutex);
  return g_override ? *g_override : std::string(service::kWebOrigin);
}

bool set_web_origin_for_tests(std::optional<std::string> origin) {
  if (origin && !is_https_origin(*origin)) return false;
  std::lock_guard g(g_mutex);
  g_override = std::move(origin);
  return true;
}

}  // namespace servers
