// The server address helper the reactions share (the reactions themselves
// live in lifecycle_apply.cpp and file_steps.cpp).

#include "app/reactions.h"

#include <string>

#include "servers/servers.h"

namespace app {

std::string normalize_addr(std::string_view addr) { return servers::normalize_addr(addr); }

}  // namespace app
