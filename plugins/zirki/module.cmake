# zirk_plugin_module(<name> <sources...>): the plug-in library <name>.so in
# <build>/plugins, the folder beside the program that zirk loads its
# plug-ins from. Its only export is ZIRKPlugin.
function(zirk_plugin_module name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugins/zirki/exports.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugins/zirki/exports.map -Wl,--as-needed)
  # The sanitizers' run-time comes with the program that loads the plug-in.
  if(NOT ZIRK_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
