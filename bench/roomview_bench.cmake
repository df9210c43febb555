# The room view benchmark drives the room, console, headline and history windows.
if(TARGET zirk_mainwindow)
  target_link_libraries(${_name} PRIVATE zirk_mainwindow)
endif()
