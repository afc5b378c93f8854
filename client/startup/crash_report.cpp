/*
 * Turns a failure of the process into text in the client log and the crash file, by two separate
 * paths. The terminate path runs ordinary C++ and may allocate; the fault path works on stack
 * buffers and on the static ones that install_crash_handlers fills, so that call has to come
 * first. The helpers ending in _raw belong to the fault path. g_hard_crash_reported joins the two:
 * once either has set it, a later signal is not reported.
 */
#include "startup/crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "app/session/crash_upload.h"
#include "appdata/private_folder.h"
#include "clientlog/client_log.h"
#include "signal_safe_text.h"
#include "startup/build_info.h"
#include "appdata/data_dir.h"
#include "sysproxy/sysproxy.h"

extern char** environ;

namespace startup {

namespace {

// ---- what the signal path uses, prepared by install_crash_handlers ----
constexpr std::size_t kPathMax = 4096;
char g_crash_dir[kPathMax];   // "$APPDATA/TALVORIN" or "" (no crash file)
char g_crash_file[kPathMax];  // ".../crash.txt"
char g_log_file[kPathMax];    // the client log
char g_log_dir[kPathMax];     // its folder
// Taken beforehand because localtime_r is not async-signal-safe; a clock change while the program
// runs is therefore not followed.
long g_utc_offset_s = 0;      // local time = UTC + this, as at start-up
std::atomic<bool> g_hard_crash_reported{false};

// The terminating zero must fit too, so 4095 bytes is the longest path taken. A longer one leaves
// an empty string, not a cut path that would name some other file.
bool copy_path(char* dst, const std::string& src) {
  if (src.size() + 1 > kPathMax) {
    dst[0] = '\0';
    return false;
  }
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// mkdir -p on a copy of `dir` in a stack buffer.
void make_dirs_raw(const char* dir) {
  char tmp[kPathMax];
  const std::size_t n = std::strlen(dir);
  if (n == 0 || n >= kPathMax) return;
  std::memcpy(tmp, dir, n + 1);
  // Starts at 1 so that the root slash never leaves an empty path: "/a/b/c" makes "/a", then
  // "/a/b", and the call after the loop makes the whole.
  for (std::size_t i = 1; i < n; ++i)
    if (tmp[i] == '/') {
      tmp[i] = '\0';
      (void)::mkdir(tmp, 0700);
      tmp[i] = '/';
    }
  (void)::mkdir(tmp, 0700);
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void crash_file_raw(std::string_view text) {
  if (g_crash_file[0] == '\0') return;
  make_dirs_raw(g_crash_dir);
  const int fd = ::open(g_crash_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st{};
  // Over the limit: started anew, as if the file had been deleted first.
  if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kCrashFileLimit) (void)::ftruncate(fd, 0);
  write_all(fd, text.data(), text.size());
  write_all(fd, "\n", 1);
  ::close(fd);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long z, long& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that years start in March and the leap day falls at their end.
  // For 1970-01-01, z = 719468 gives era 4, doe 135080, yoe 369 and doy 306; then mp = 10, d = 1
  // and m = 1, and the last step, for January and February, lifts y from 1969 to 1970.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// One client-log line, "[YYYY-MM-DD HH:MM:SS] text\n", in one write.
void client_log_raw(std::string_view text) {
  if (g_log_file[0] == '\0') return;
  const long local = static_cast<long>(::time(nullptr)) + g_utc_offset_s;  // time(2) is signal-safe
  long days = local / 86400, secs = local % 86400;
  // Division truncates toward zero: local = -3600 gives days 0 and secs -3600, corrected to day -1
  // and 82800, that is 23:00.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  platform::SignalSafeText<4096> line;
  line.add("[").dec(static_cast<std::uint64_t>(y), 4).add("-").dec(m, 2).add("-").dec(d, 2).add(" ");
  line.dec(static_cast<std::uint64_t>(secs / 3600), 2).add(":").dec(static_cast<std::uint64_t>(secs / 60 % 60), 2).add(":");
  line.dec(static_cast<std::uint64_t>(secs % 60), 2).add("] ").add(text).add("\n");
  make_dirs_raw(g_log_dir);
  const int fd = ::open(g_log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, line.data(), line.size());
  ::close(fd);
}

// An offset within a module stays the same when load addresses change between runs, so it is
// preferred; the bare address remains when no module is found.
template <std::size_t N>
void add_location(platform::SignalSafeText<N>& out, std::uintptr_t address) {
  char name[256];
  std::uintptr_t off = 0;
  if (platform::module_of(address, name, sizeof name, off)) {
    out.add_cstr(name).add("+0x").hex(off);
  } else {
    out.add("0x").hex(address);
  }
}

void both_raw(std::string_view text) {
  client_log_raw(text);
  crash_file_raw(text);
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Starts the same executable with one argument; the present command line is not passed on. run()
// answers that switch with a wait, which gives this process time to end.
void relaunch_after_gpu_loss() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::string path = exe.string(), arg(kAfterGpuLoss);
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  (void)::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);  // not waited for
}

// The flag is raised after the hook, so a fault inside the hook can still be reported by the
// signal path.
[[noreturn]] void on_terminate() {
  panic_hook(describe_current_exception());
  // The abort below is ours: no second, hard-crash report for it.
  g_hard_crash_reported.store(true);
  std::abort();
}

}  // namespace

std::optional<std::filesystem::path> crash_file_path() { return app::crash_report_path(); }

void append_crash_report(std::string_view text) {
  const auto file = crash_file_path();
  if (!file) return;
  std::error_code ec;
  appdata::create_private_folders(file->parent_path(), ec);
  if (auto size = std::filesystem::file_size(*file, ec); !ec && size > kCrashFileLimit) std::filesystem::remove(*file, ec);
  std::ofstream out(*file, std::ios::binary | std::ios::app);
  if (!out) return;
  out << text << '\n';
}

std::string panic_report(std::string_view description, std::string_view stack) {
  return fmt::format("[PANIC v{}] {}\n{}", BUILD_NUMBER, description, stack);
}

std::string module_offset(std::uintptr_t address) {
  platform::SignalSafeText<320> t;
  add_location(t, address);
  return std::string(t.view());
}

std::string current_stack() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += fmt::format("#{} {}", i, module_offset(reinterpret_cast<std::uintptr_t>(frames[i])));
  }
  return out;
}

// The records are written first, so that neither the relaunch nor the proxy step can delay or cost
// them.
void panic_hook(std::string_view description) {
  const std::string text = panic_report(description, current_stack());
  std::error_code ec;
  appdata::create_private_folders(state::state_dir(), ec);  // the log does not make its folder
  clientlog::append_line(text);
  append_crash_report(text);
  if (description.find("staging buffer") != std::string_view::npos) relaunch_after_gpu_loss();
  if (is_main_thread()) sysproxy::restore_if_armed_in_crash();
}

std::string describe_current_exception() {
  const std::exception_ptr e = std::current_exception();
  // terminate can run without an exception, for instance when a joinable std::thread is destroyed.
  if (!e) return "std::terminate\n(без исключения)";
  std::string type = "?";
  if (const std::type_info* ti = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* dem = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &status);
    type = status == 0 && dem ? dem : ti->name();
    std::free(dem);
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return type + "\n" + ex.what();
  } catch (...) {
    return type + "\n(не std::exception)";
  }
}

void report_hard_crash(const platform::FaultSignal& fault) noexcept {
  // Only the first hard crash of a process is written.
  if (g_hard_crash_reported.exchange(true)) return;
  // This short line goes out before the stack is walked, so it is left behind even if the walk
  // fails.
  platform::SignalSafeText<256> head;
  head.add("[").add(kHardCrashTag).add(" v").dec(BUILD_NUMBER).add("] пойман — разбираю");
  both_raw(head.view());

  platform::SignalSafeText<512> code;
  code.add("[").add(kHardCrashTag).add("] code=0x").hex(static_cast<std::uint32_t>(fault.signo), 8).add(" at ");
  add_location(code, fault.instruction ? fault.instruction : fault.fault_address);
  both_raw(code.view());

  std::uintptr_t frames[kHardCrashFrames];
  const std::size_t n = platform::capture_stack(frames, kHardCrashFrames);
  // 28 * 300 + 16 = 8416 bytes. A frame needs at most 277: 3 for the line start, 255 of name, 3
  // for "+0x" and 16 digits.
  platform::SignalSafeText<kHardCrashFrames * 300 + 16> stack;
  stack.add("[STACK]");
  for (std::size_t i = 0; i < n; ++i) {
    stack.add("\n  ");
    add_location(stack, frames[i]);
  }
  both_raw(stack.view());
}

void install_crash_handlers() {
  g_crash_file[0] = g_crash_dir[0] = '\0';
  if (auto f = crash_file_path())
    if (!copy_path(g_crash_file, f->string()) || !copy_path(g_crash_dir, f->parent_path().string())) g_crash_file[0] = '\0';
  const auto log = clientlog::log_path();
  if (!copy_path(g_log_file, log.string()) || !copy_path(g_log_dir, log.parent_path().string())) g_log_file[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&now, &tm)) g_utc_offset_s = tm.tm_gmtoff;
  // Installed last: a handler running earlier would find the buffers half filled.
  std::set_terminate(on_terminate);
  platform::install_fault_signals(&report_hard_crash);
}

}  // namespace startup
