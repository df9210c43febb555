# The contact-list benchmark builds the tree in a widget application.
if(TARGET zirk_windows)
  target_link_libraries(${_name} PRIVATE zirk_windows)
endif()
