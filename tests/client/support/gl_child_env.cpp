/*
 * Builds environment settings for a sanitized child; a plain build yields no entries and passes
 * the inherited options through unchanged.
 */
#include "gl_child_env.h"

#include <cstdlib>
#include <filesystem>

namespace testui {

std::vector<std::string> sanitizer_env() {
#ifdef TAL_SANITIZED_BUILD
  const char* const drivers[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
  for (const char* d : drivers)
    if (std::filesystem::exists(d)) return {std::string("LD_PRELOAD=") + d};
#endif
  return {};
}

std::string asan_options() {
  const char* old = std::getenv("ASAN_OPTIONS");
  std::string o = old ? old : "";
#ifdef TAL_SANITIZED_BUILD
  // Options are colon-separated: an inherited "x=1" becomes "x=1:verify_asan_link_order=0", while
  // an empty string gets no leading colon.
  o += (o.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
#endif
  return o;
}

}  // namespace testui
