# The start-up benchmark's floor program and the preloaded library that ends
# zirk at its first window, both beside the program.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(startup_floor startup_floor.cpp firstwindow.h)
target_include_directories(startup_floor PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(startup_floor PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS})
add_library(firstwindow MODULE firstwindow_preload.cpp firstwindow.h)
target_include_directories(firstwindow PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(firstwindow PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS})
set_target_properties(firstwindow PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(${_name} startup_floor firstwindow zirk)
