# The burst benchmark signs the main window in on the test peers' ejabberd
# and sends with burst_sender.py beside it.
if(TARGET zirk_mainwindow)
  target_link_libraries(${_name} PRIVATE zirk_mainwindow)
endif()
target_compile_definitions(${_name} PRIVATE
  ZIRK_PEERS_SCRIPTS="${PROJECT_SOURCE_DIR}/tests/peers"
  ZIRK_PEERS_DIR="${PROJECT_BINARY_DIR}/peers"
  ZIRK_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
