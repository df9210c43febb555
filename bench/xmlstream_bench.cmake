# The yardsticks of the stream reader's benchmark: libexpat and libxml2's
# SAX push parser, both with no-op handlers.
find_package(EXPAT)
if(EXPAT_FOUND)
  target_link_libraries(${_name} PRIVATE EXPAT::EXPAT)
  target_compile_definitions(${_name} PRIVATE ZIRK_HAVE_EXPAT)
endif()
find_package(LibXml2)
if(LibXml2_FOUND)
  target_link_libraries(${_name} PRIVATE LibXml2::LibXml2)
  target_compile_definitions(${_name} PRIVATE ZIRK_HAVE_LIBXML2)
endif()
# pugixml: the whole stream parsed into its tree in one call, as a
# yardstick for a tree builder.
find_package(pugixml QUIET)
if(pugixml_FOUND)
  target_link_libraries(${_name} PRIVATE pugixml::pugixml)
  target_compile_definitions(${_name} PRIVATE ZIRK_HAVE_PUGIXML)
endif()
