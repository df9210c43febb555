# The contact-list benchmark builds the tree in a widget application.
if(TARGET zirk_mainwindow)
  target_link_libraries(${_name} PRIVATE zirk_mainwindow)
endif()
