# The room view benchmark drives the room, console, headline and history windows.
if(TARGET zirk_windows)
  target_link_libraries(${_name} PRIVATE zirk_windows)
endif()
