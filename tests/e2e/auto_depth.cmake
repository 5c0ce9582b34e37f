# "fInput auto" and "DepthRange auto" on lfgen's layers, whose depths are known.
add_executable(auto_depth_test ${CMAKE_CURRENT_LIST_DIR}/auto_depth_test.cpp)
target_link_libraries(auto_depth_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(auto_depth_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(auto_depth_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
add_dependencies(auto_depth_test lfprep lfgen)
gtest_discover_tests(auto_depth_test DISCOVERY_TIMEOUT 60)
