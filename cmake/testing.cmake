# tal_add_test_executable(<target> PREFIX <module.> SOURCES ... LIBS ...)
# One GoogleTest executable registered with ctest, each test named <module.>Suite.Test.
function(tal_add_test_executable target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               # Test discovery splits a list value into separate properties, so the
               # second variable travels in a property of its own.
               ENVIRONMENT_MODIFICATION "TAL_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()
