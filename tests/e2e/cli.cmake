# The real lfprep from the outside: its command line, its messages and exit
# status on every kind of failure, and outputs that do not depend on the
# number of threads.
foreach(test cli_errors_test cli_faults_test threads_identity_test auto_settings_test)
  add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
  target_link_libraries(${test} PRIVATE lfprep_run GTest::gtest_main Qt6::Gui PNG::PNG)
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${test} PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
  add_dependencies(${test} lfprep lfgen)
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60)
endforeach()
if(LFPREP_SANITIZE)
  target_compile_definitions(cli_errors_test PRIVATE LFPREP_SANITIZED=1)
endif()
