# Warnings of likely slips, on their slips and on the examples; the dry run
# of --check against real runs; what a run says it wrote.
foreach(test warnings_test check_test)
  add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
  target_link_libraries(${test} PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${test} PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>"
                             LFPREP_EXAMPLES="${CMAKE_SOURCE_DIR}/examples" LFPREP_LIGHTFIELDS="${LFPREP_LIGHTFIELDS}")
  add_dependencies(${test} lfprep lfgen)
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60)
endforeach()
