# The transcript benchmark drives the chat window.
if(TARGET zirk_windows)
  target_link_libraries(${_name} PRIVATE zirk_windows)
endif()
