#include "net/commands/net_command.h"

namespace net {

// The one place the command's variant operations are instantiated.
NetCommand::NetCommand() = default;
NetCommand::NetCommand(const NetCommand&) = default;
NetCommand::NetCommand(NetCommand&&) noexcept = default;
NetCommand& NetCommand::operator=(const NetCommand&) = default;
NetCommand& NetCommand::operator=(NetCommand&&) noexcept = default;
NetCommand::~NetCommand() = default;

}  // namespace net
