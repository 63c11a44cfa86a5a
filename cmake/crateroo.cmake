# crateroo_add_tests(<module> <sources...> [LIBS <libs...>])
# Builds one GoogleTest program for a module; every test name gets the prefix "<module>.".
function(crateroo_add_tests module)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" target "${module}_tests")
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  string(REPLACE "/" "." prefix "${module}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CRATEROO_SOURCE_DIR=${PROJECT_SOURCE_DIR};CRATEROO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
