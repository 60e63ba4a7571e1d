# Checks the include lines of the sources against the layers of the tree:
#
#   - only the program's wiring (main) and the simulator itself include the
#     simulated instrument ("simulator/..."): product code and the platform
#     stand-ins know nothing of it;
#   - the instrument cores (kvostd/core) include nothing of the workflows
#     above them;
#   - the portable code (kvostd) includes nothing of the windows (view), and
#     of the Qt code (kvoqt) only the controller connection's accessors (from
#     kvostd/core/com_core_impl) and the Qt-free nice-numbers header.
#
#   cmake -DOZU_SOURCE_DIR=<src> -P OzuIncludeRules.cmake
#
# Prints one line per offending include and fails when there is any.

if(NOT OZU_SOURCE_DIR)
  message(FATAL_ERROR "OzuIncludeRules: OZU_SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE sources RELATIVE "${OZU_SOURCE_DIR}" "${OZU_SOURCE_DIR}/*.h" "${OZU_SOURCE_DIR}/*.cpp")
set(offences)
foreach(source IN LISTS sources)
  file(STRINGS "${OZU_SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    set(rule "")
    if(included MATCHES "^simulator/" AND NOT source MATCHES "^(simulator|main)/")
      set(rule "only main and the simulator include the simulator")
    elseif(source MATCHES "^kvostd/core/" AND included MATCHES "^kvostd/workflow/")
      set(rule "the cores include nothing of the workflows")
    elseif(source MATCHES "^kvostd/" AND included MATCHES "^view/")
      set(rule "the portable code includes nothing of the windows")
    elseif(source MATCHES "^kvostd/" AND included MATCHES "^kvoqt/"
           AND NOT included STREQUAL "kvoqt/util/nice_numbers.h"
           AND NOT (source MATCHES "^kvostd/core/com_core_impl\\.(h|cpp)$" AND included MATCHES "^kvoqt/com/"))
      set(rule "the portable code includes of the Qt code only the controller connection and the nice numbers")
    endif()
    if(rule)
      list(APPEND offences "${source}: #include \"${included}\" (${rule})")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "Includes across the layers of the tree:\n${text}")
endif()
