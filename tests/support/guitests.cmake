# What the window test programs share: zirk_gui_test_main (a QApplication
# main) and zirk_gui_test_folder(<name> LIBS <libs...> [EXCLUDE <files...>]),
# which makes every .cpp of the calling folder (but those excluded) the
# program test_<name>, run on the offscreen platform under the label gui;
# zirk_gui_test_program(<name> FILES <files...> LIBS <libs...>) makes the
# files named the program test_<name>.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

if(NOT TARGET zirk_gui_test_main)
  add_library(zirk_gui_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/guitestmain.cpp)
  target_link_libraries(zirk_gui_test_main PUBLIC GTest::gtest GTest::gmock Qt6::Widgets)
  target_include_directories(zirk_gui_test_main PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(zirk_gui_test_main PUBLIC
    ZIRK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZIRK_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()

function(zirk_gui_test_folder name)
  cmake_parse_arguments(G "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_file ${G_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_file})
  endforeach()
  if(NOT _src)
    return()
  endif()
  zirk_gui_test_program(${name} FILES ${_src} LIBS ${G_LIBS})
endfunction()

function(zirk_gui_test_program name)
  cmake_parse_arguments(G "" "" "LIBS;FILES" ${ARGN})
  add_executable(test_${name} ${G_FILES})
  set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(test_${name} PRIVATE zirk_gui_test_main ${G_LIBS} Qt6::Test)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS gui TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
