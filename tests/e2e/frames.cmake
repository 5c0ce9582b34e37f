# Sequences of light fields in one run (--frames), against runs of their own.
add_executable(frames_test ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp)
target_link_libraries(frames_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(frames_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(frames_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
add_dependencies(frames_test lfprep lfgen)
gtest_discover_tests(frames_test DISCOVERY_TIMEOUT 60)
