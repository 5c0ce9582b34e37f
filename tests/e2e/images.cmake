# What the images that the real lfprep writes show, measured on lfgen light
# fields: input EPIs, the default task end to end, the filtered EPI, the
# "FilterViews" and "ShearedPerspectiveViews" views, aliasing and orientation,
# the display-ready files and a display's calibration file.
add_executable(e2e_images_test
  ${CMAKE_CURRENT_LIST_DIR}/images_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_default_task_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_filtering_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_display_outputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_display_calibration_test.cpp)
target_link_libraries(e2e_images_test PRIVATE lfprep_run GTest::gtest_main Qt6::Gui PNG::PNG)
target_include_directories(e2e_images_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(e2e_images_test PRIVATE LFPREP_EXE="$<TARGET_FILE:lfprep>" LFGEN_EXE="$<TARGET_FILE:lfgen>")
add_dependencies(e2e_images_test lfprep lfgen)
gtest_discover_tests(e2e_images_test DISCOVERY_TIMEOUT 60)
