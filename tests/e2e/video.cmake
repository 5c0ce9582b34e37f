# Quilt and panel videos of sequences, checked with the ffmpeg and ffprobe tools.
add_executable(video_output_test ${CMAKE_CURRENT_LIST_DIR}/video_output_test.cpp)
target_link_libraries(video_output_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui)
target_include_directories(video_output_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(video_output_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
add_dependencies(video_output_test lfprep lfgen)
gtest_discover_tests(video_output_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
