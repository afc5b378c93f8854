#include "net/ports/device_key.h"

#include "fedkey/fedkey.h"

namespace net {

std::string token_id(std::string_view token) { return fedkey::token_hash(token); }

}  // namespace net
