# platform/sound: event sounds on Qt Multimedia, in a library of their own so
# that zirk_platform stays QtCore.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
get_target_property(_platform_sources zirk_platform SOURCES)
list(REMOVE_ITEM _platform_sources ${CMAKE_CURRENT_SOURCE_DIR}/sound.cpp)
set_property(TARGET zirk_platform PROPERTY SOURCES ${_platform_sources})
add_library(zirk_sound STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/sound.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sound.h)
target_link_libraries(zirk_sound PUBLIC zirk_platform Qt6::Multimedia)
