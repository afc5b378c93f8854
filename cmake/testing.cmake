# tal_add_test_executable(<target> PREFIX <module.> [SERIAL] SOURCES ... LIBS ...)
# One GoogleTest executable registered with ctest, each test named <module.>Suite.Test.
# SERIAL: its tests run while no other test runs (a window manager under a
# fully loaded machine can leave a new window unmanaged for a minute).
function(tal_add_test_executable target)
  cmake_parse_arguments(ARG "SERIAL" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock tal_test_main)
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               # Test discovery splits a list value into separate properties, so the
               # second variable travels in a property of its own.
               ENVIRONMENT_MODIFICATION "TAL_BINARY_DIR=set:${PROJECT_BINARY_DIR}"
               RUN_SERIAL ${serial})
endfunction()

# tal_add_child_test_executable(<target> PREFIX <module.> SOURCES ... LIBS ...)
# A test executable that runs programs of the tree as child processes
# (tests/e2e's ChildProcess, each child stopped by its own PID), with
# TAL_SANITIZED_BUILD defined in the instrumented build so that the tests
# can give their children the environment the sanitizers need.
function(tal_add_child_test_executable target)
  cmake_parse_arguments(ARG "SERIAL" "PREFIX" "SOURCES;LIBS" ${ARGN})
  set(serial)
  if(ARG_SERIAL)
    set(serial SERIAL)
  endif()
  tal_add_test_executable(${target} PREFIX "${ARG_PREFIX}" ${serial}
    SOURCES ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/e2e/child_process.cpp
    LIBS ${ARG_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  if(TAL_SANITIZE)
    target_compile_definitions(${target} PRIVATE TAL_SANITIZED_BUILD=1)
  endif()
endfunction()
