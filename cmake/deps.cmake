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
target_compile_definitions(tal_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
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
