# The page `lfprep --preview` writes, checked as a file and, where Chromium
# is installed, in a headless browser; screenshots go to preview_output/.
add_executable(preview_test ${CMAKE_CURRENT_LIST_DIR}/preview_test.cpp)
target_link_libraries(preview_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(preview_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(preview_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>"
                           PREVIEW_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/preview_output")
add_dependencies(preview_test lfprep lfgen)
gtest_discover_tests(preview_test DISCOVERY_TIMEOUT 60)
