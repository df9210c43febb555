# The scripted transport: an external component on ejabberd's component
# port. Tests that need it require the fixture peers_gateway, which also
# brings up ejabberd.
zirk_peer(transport start-transport.sh GROUPS peers_gateway)
set_tests_properties(peer_transport_start PROPERTIES FIXTURES_REQUIRED peer_ejabberd)
set_property(TEST peer_ejabberd_start APPEND PROPERTY FIXTURES_SETUP peers_gateway)
set_property(TEST peer_ejabberd_stop APPEND PROPERTY FIXTURES_CLEANUP peers_gateway)
