target_link_libraries(zirk_windows PUBLIC ${CMAKE_DL_LIBS})
