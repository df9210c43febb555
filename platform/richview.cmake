# platform/richview: the rich-text view and editor need QtGui and QtWidgets,
# so they build into a library of their own and zirk_platform stays QtCore.
find_package(Qt6 REQUIRED COMPONENTS Gui Widgets)
get_target_property(_platform_sources zirk_platform SOURCES)
list(REMOVE_ITEM _platform_sources ${CMAKE_CURRENT_SOURCE_DIR}/richview.cpp)
set_property(TARGET zirk_platform PROPERTY SOURCES ${_platform_sources})
add_library(zirk_richview STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/richview.cpp ${CMAKE_CURRENT_SOURCE_DIR}/richview.h)
target_link_libraries(zirk_richview PUBLIC zirk_platform Qt6::Gui Qt6::Widgets)
