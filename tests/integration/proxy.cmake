# Proxies and the HTTP polling gateway in front of ejabberd, and the program
# test_integration_proxy (tests/integration/proxy/*.cpp) that connects
# through them.

# dante: its stop script also removes the system user of its login.
add_test(NAME peer_dante_start
  COMMAND ${ZIRK_PEERS_SCRIPTS}/start-dante.sh ${ZIRK_PEERS_ENV_DIR}/dante.env)
set_tests_properties(peer_dante_start PROPERTIES
  FIXTURES_SETUP "peer_dante;peers_proxy" LABELS integration TIMEOUT ${ZIRK_PEER_START_TIMEOUT})
add_test(NAME peer_dante_stop
  COMMAND ${ZIRK_PEERS_SCRIPTS}/stop-dante.sh ${ZIRK_PEERS_ENV_DIR}/dante.env)
set_tests_properties(peer_dante_stop PROPERTIES
  FIXTURES_CLEANUP "peer_dante;peers_proxy" LABELS integration TIMEOUT 60)

zirk_peer(tinyproxy start-tinyproxy.sh GROUPS peers_proxy)
# SOCKS 4A (which dante does not take): an OpenSSH client's forwarding.
zirk_peer(sshsocks start-sshsocks.sh GROUPS peers_proxy)
# The gateway reads the address of ejabberd when it starts.
zirk_peer(pollbridge start-pollbridge.sh GROUPS peers_proxy)
set_tests_properties(peer_pollbridge_start PROPERTIES FIXTURES_REQUIRED peer_ejabberd)
# ejabberd, behind them all, belongs to the group too (one fixture name, as
# a list does not pass through the test discovery's properties).
set_property(TEST peer_ejabberd_start APPEND PROPERTY FIXTURES_SETUP peers_proxy)
set_property(TEST peer_ejabberd_stop APPEND PROPERTY FIXTURES_CLEANUP peers_proxy)

file(GLOB _proxy_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/proxy/*.cpp)
if(_proxy_src)
  add_executable(test_integration_proxy ${_proxy_src})
  target_link_libraries(test_integration_proxy PRIVATE zirk_test_main zirk_core zirk_platform)
  gtest_discover_tests(test_integration_proxy
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS integration TIMEOUT 180
               FIXTURES_REQUIRED peers_proxy
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
