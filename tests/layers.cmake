# Fails when a folder includes a floor above it: the foundation (gui/) and
# the account's interfaces include no window, the conversations include no
# service window, and no window or plug-in includes the main window; the
# tests of the conversation windows and of the foundation build no main
# window either. Run as cmake -DTOP=<source> -P layers.cmake.
set(_rules
  "gui|mainwindow/|services/|conversations/"
  "account|mainwindow/|services/|conversations/|gui/"
  "conversations|mainwindow/|services/"
  "services|mainwindow/"
  "plugins|mainwindow/|services/|conversations/"
  "tests/conversations|mainwindow/"
  "tests/gui|mainwindow/|conversations/")
set(_wrong "")
foreach(_rule ${_rules})
  string(REPLACE "|" ";" _parts "${_rule}")
  list(POP_FRONT _parts _folder)
  list(JOIN _parts "|" _above)
  file(GLOB_RECURSE _files "${TOP}/${_folder}/*.h" "${TOP}/${_folder}/*.cpp")
  foreach(_file ${_files})
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${_above})")
    foreach(_line ${_lines})
      file(RELATIVE_PATH _rel "${TOP}" "${_file}")
      string(APPEND _wrong "  ${_rel}: ${_line}\n")
    endforeach()
  endforeach()
endforeach()
if(_wrong)
  message(FATAL_ERROR "includes that reach a floor above:\n${_wrong}")
endif()
