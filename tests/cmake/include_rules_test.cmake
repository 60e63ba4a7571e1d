# The include check, run over small trees of its own: each case is one file
# with one include line, and whether the check refuses it.
#
#   cmake -DOZU_INCLUDE_RULES=<OzuIncludeRules.cmake> -DOZU_WORK_DIR=<folder> -P include_rules_test.cmake

set(cases
  "view/x.cpp|simulator/world.h|refused"
  "platform/camera_grabber/x.cpp|simulator/cameras.h|refused"
  "kvostd/camera/x.cpp|simulator/cameras/device_table.h|refused"
  "kvowin32/camera/x.cpp|simulator/cameras.h|refused"
  "application/x.cpp|simulator/controller.h|refused"
  "main/x.cpp|simulator/simulated_instrument.h|allowed"
  "simulator/cameras/x.cpp|simulator/world.h|allowed"
  "kvostd/core/x.h|kvostd/workflow/stop_flag.h|refused"
  "kvostd/workflow/x.h|kvostd/core/stage_core.h|allowed"
  "kvostd/core/x.h|kvostd/app_framework/state_machine_wrapper.h|allowed"
  "kvostd/spectroscopy/x.cpp|view/widget.h|refused"
  "kvostd/spectroscopy/x.cpp|kvoqt/plot/histogram_qt.h|refused"
  "kvostd/spectroscopy/x.cpp|kvoqt/util/nice_numbers.h|allowed"
  "kvostd/core/com_core_impl.h|kvoqt/com/stage.h|allowed"
  "kvostd/core/stage_core.h|kvoqt/com/stage.h|refused"
  "kvoqt/ui/x.cpp|kvostd/workflow/stop_flag.h|allowed")

set(failures)
set(index 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 source)
  list(GET parts 1 included)
  list(GET parts 2 expected)
  set(tree "${OZU_WORK_DIR}/include_rules_${index}")
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${source}" "#pragma once\n\n#include <string>\n#include \"${included}\"\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOZU_SOURCE_DIR=${tree}" -P "${OZU_INCLUDE_RULES}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${tree}")
  if(expected STREQUAL "refused")
    if(result EQUAL 0 OR NOT output MATCHES "${source}: #include \"${included}\"")
      list(APPEND failures "${source} including ${included} was not refused: ${output}")
    endif()
  elseif(NOT result EQUAL 0)
    list(APPEND failures "${source} including ${included} was refused: ${output}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
