# The transcript benchmark drives the chat window.
if(TARGET zirk_mainwindow)
  target_link_libraries(${_name} PRIVATE zirk_mainwindow)
endif()
