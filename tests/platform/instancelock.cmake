# A second process that holds the single-instance lock.
add_executable(zirk_lockholder ${CMAKE_CURRENT_SOURCE_DIR}/platform/helpers/lockholder.cpp)
target_link_libraries(zirk_lockholder PRIVATE zirk_platform)
add_dependencies(${_name} zirk_lockholder)
target_compile_definitions(${_name} PRIVATE ZIRK_LOCKHOLDER="$<TARGET_FILE:zirk_lockholder>")
