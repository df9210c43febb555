# The program test_integration_models (tests/integration/models/*.cpp): the
# roster, presence, message, discovery, avatar and vCard models between two
# clients signed in to ejabberd at once (the avatar pictures are decoded by
# the window library's picture code).
file(GLOB _models_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/models/*.cpp)
# Without the windows (ZIRK_BUILD_WINDOWS=OFF) there is no picture code.
if(_models_src AND TARGET zirk_mainwindow)
  add_executable(test_integration_models ${_models_src})
  target_link_libraries(test_integration_models PRIVATE zirk_test_main zirk_core zirk_platform zirk_mainwindow)
  gtest_discover_tests(test_integration_models
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS integration TIMEOUT 120
               FIXTURES_REQUIRED peer_ejabberd
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
