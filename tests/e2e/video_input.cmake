# Video input end to end: camera and quilt videos made by the ffmpeg tool
# from lfgen frames, against the runs of those frames as PNG files.
add_executable(video_input_test ${CMAKE_CURRENT_LIST_DIR}/video_input_test.cpp)
target_link_libraries(video_input_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(video_input_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(video_input_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
add_dependencies(video_input_test lfprep lfgen)
gtest_discover_tests(video_input_test DISCOVERY_TIMEOUT 60)
