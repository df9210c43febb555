# The rich-text document model lives in zirk_richview (QtGui), so its tests
# are a program of their own (test_richview, label gui) built from
# tests/platform/richview/; the view and the editor are tested in
# tests/mainwindow/.
include(${PROJECT_SOURCE_DIR}/tests/support/guitests.cmake)
file(GLOB _richview_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/richview/*.cpp)
if(_richview_src AND NOT TARGET test_richview)
  add_executable(test_richview ${_richview_src})
  target_link_libraries(test_richview PRIVATE zirk_gui_test_main zirk_richview Qt6::Test)
  gtest_discover_tests(test_richview
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS gui TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
