#pragma once
// The runtime floor's names as the network side spells them (net::Sender,
// net::Select, net::Clocks ...): using-declarations only, no code. Asio-free:
// the select, doorbell and executor are declared here and defined in
// runtime/select.h, runtime/doorbell.h and runtime/io_executor.h.

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/thread_name.h"
#include "runtime/waker.h"

namespace runtime {
class Select;
class Doorbell;
struct IoExecutor;
}  // namespace runtime

namespace net {

using runtime::make_channel;
using runtime::make_newest_channel;
using runtime::make_unbounded_channel;
using runtime::Received;
using runtime::Receiver;
using runtime::RecvState;
using runtime::SelectSource;
using runtime::Sender;
using runtime::SendResult;

using runtime::Readiness;
using runtime::Waker;

using runtime::Alarm;
using runtime::Clocks;
using runtime::ManualClock;
using runtime::MonoDuration;
using runtime::MonotonicClock;
using runtime::MonoTime;
using runtime::steady_clock;
using runtime::SteadyClock;
using runtime::system_clock;
using runtime::SystemWallClock;
using runtime::wall_ms;
using runtime::WallClock;
using runtime::WallTime;

using runtime::Doorbell;
using runtime::IoExecutor;
using runtime::Select;

using runtime::os_thread_name;
using runtime::set_thread_name;
using runtime::thread_name;

}  // namespace net
