# The real lfprep under lowered address-space limits: every run succeeds or
# ends with one message about memory, never by a signal or a hang. A
# sanitized build cannot start under such a limit, so the test skips there.
add_executable(e2e_memory_test ${CMAKE_CURRENT_LIST_DIR}/memory_limit_test.cpp)
target_link_libraries(e2e_memory_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(e2e_memory_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(e2e_memory_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
if(LFPREP_SANITIZE)
  target_compile_definitions(e2e_memory_test PRIVATE LFPREP_SANITIZED)
endif()
add_dependencies(e2e_memory_test lfprep lfgen)
gtest_discover_tests(e2e_memory_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
