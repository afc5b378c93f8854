# Every outside library comes from a Debian 12 package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
# Voice engine: Opus coding and speexdsp's preprocessor (noise suppression).
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
# Audio devices: the PulseAudio client library (PipeWire desktops serve it too).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
if(TAL_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Standalone Asio is header-only and ships no CMake config on Debian.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tal_asio INTERFACE)
target_include_directories(tal_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio's configuration is fixed here, once for every translation unit. Left
# to itself, asio/detail/config.hpp decides ASIO_HAS_STD_ALIGNED_ALLOC from
# a libstdc++ macro that exists only when a standard header came before the
# first Asio header, so units disagreed about how Asio's handler memory is
# allocated and freed (operator new in some, std::aligned_alloc and free in
# others): an optimised ASan build aborted at the first connect.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++20")
check_cxx_source_compiles([[
#include <cstdlib>
int main() { void* p = std::aligned_alloc(64, 64); std::free(p); return 0; }
]] TAL_HAVE_STD_ALIGNED_ALLOC)
# Coroutines: Asio 1.22 looks for them under clang only in libc++'s
# <experimental/coroutine>, which libstdc++ lacks, so clang builds (the
# fuzzers) had no co_await support; clang 14 runs the standard <coroutine>,
# as GCC does, and Asio is told so.
check_cxx_source_compiles([[
#include <coroutine>
struct task {
  struct promise_type {
    task get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {}
  };
};
task run() { co_await std::suspend_never{}; }
int main() { run(); return 0; }
]] TAL_HAVE_STD_COROUTINE)
unset(CMAKE_REQUIRED_FLAGS)
set(TAL_ASIO_CONFIG ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(TAL_HAVE_STD_ALIGNED_ALLOC)
  list(APPEND TAL_ASIO_CONFIG ASIO_HAS_STD_ALIGNED_ALLOC=1)
else()
  list(APPEND TAL_ASIO_CONFIG ASIO_DISABLE_STD_ALIGNED_ALLOC=1)
endif()
if(TAL_HAVE_STD_COROUTINE)
  list(APPEND TAL_ASIO_CONFIG ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
target_compile_definitions(tal_asio INTERFACE ${TAL_ASIO_CONFIG})
# GCC 12 pairs the sized operator delete of Asio's coroutine frames with the
# frame's allocation wrongly (they are Asio's own recycling allocator's pair)
# and warns in every file whose coroutines it inlines.
target_compile_options(tal_asio INTERFACE -Wno-mismatched-new-delete)
target_link_libraries(tal_asio INTERFACE Threads::Threads)

# Unicode properties and case mapping (history file names, upload extensions).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Picture codecs: every decoder reads the dimensions before it allocates.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBGIF REQUIRED IMPORTED_TARGET libgif)
# XXH3 for the window loop's frame hash (an unchanged frame is not presented again).
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# HTTP client (libcurl, OpenSSL flavour) and IDNA for typed server addresses.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
