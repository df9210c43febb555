# The placing of the plug-ins' windows is on Qt Widgets.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(${_name} PRIVATE Qt6::Widgets)
