# The sound layer lives in zirk_sound (Qt Multimedia), so its tests are a
# program of their own (test_sound) built from tests/platform/sound/.
file(GLOB _sound_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/sound/*.cpp)
if(_sound_src AND NOT TARGET test_sound)
  add_executable(test_sound ${_sound_src})
  target_link_libraries(test_sound PRIVATE zirk_test_main zirk_sound)
  gtest_discover_tests(test_sound
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS unit TIMEOUT 60 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
