# Every test program starts with these variables set (unless the caller set them):
# Qt on its offscreen platform, and the source and build folders, where the tests find
# their fixtures and the generated media. They are compiled in because CTest's
# ENVIRONMENT property cannot carry more than one variable through test discovery.
# And no test plays on the user's own sound server: the sound library is pointed at a
# server that is not there, unless a sound test names one of its own, for itself and
# the processes it starts, in CRATEROO_TEST_SOUND_SERVER.
set(CRATEROO_TEST_ENVIRONMENT_SOURCE ${PROJECT_BINARY_DIR}/test_environment.cpp)
file(WRITE ${CRATEROO_TEST_ENVIRONMENT_SOURCE}.in [=[
#include <cstdlib>

namespace {
struct test_environment {
  test_environment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CRATEROO_SOURCE_DIR", "@PROJECT_SOURCE_DIR@", 0);
    setenv("CRATEROO_BINARY_DIR", "@PROJECT_BINARY_DIR@", 0);
    const char* own = std::getenv("CRATEROO_TEST_SOUND_SERVER");
    setenv("PULSE_SERVER", own != nullptr ? own : "unix:/nonexistent/crateroo-tests-play-no-sound",
           1);
  }
} const set_up_before_main;
}  // namespace
]=])
configure_file(${CRATEROO_TEST_ENVIRONMENT_SOURCE}.in ${CRATEROO_TEST_ENVIRONMENT_SOURCE} @ONLY)

# crateroo_add_tests(<module> <sources...> [LIBS <libs...>])
# Builds one GoogleTest program for a module; every test name gets the prefix "<module>.".
function(crateroo_add_tests module)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" target "${module}_tests")
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS} ${CRATEROO_TEST_ENVIRONMENT_SOURCE})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  string(REPLACE "/" "." prefix "${module}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()
