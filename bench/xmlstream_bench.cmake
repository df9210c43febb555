# The yardstick of the stream parser's benchmark: libexpat with no-op handlers.
find_package(EXPAT)
if(EXPAT_FOUND)
  target_link_libraries(${_name} PRIVATE EXPAT::EXPAT)
  target_compile_definitions(${_name} PRIVATE ZIRK_HAVE_EXPAT)
endif()
