# The whole-file save check, run over small trees of its own: each case is
# one file with one line, and whether the check refuses it.
#
#   cmake -DOZU_WHOLE_FILE_SAVES=<OzuWholeFileSaves.cmake> -DOZU_WORK_DIR=<folder> -P whole_file_saves_test.cmake

# file @ line @ expected; no case line holds a semicolon, which would split it.
set(cases
  "kvostd/x.cpp@std::ofstream out(path)@refused"
  "KVOKvdDll64/x.cpp@std::ofstream out@refused"
  "kvostd/x.cpp@file.open(path, std::ios::out | std::ios::trunc)@refused"
  "kvostd/x.cpp@const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)@refused"
  "kvostd/x.cpp@FILE* f = std::fopen(path, \"wb\")@refused"
  "kvostd/x.cpp@document.save_file(path.c_str(), \"\\t\")@refused"
  "kvostd/x.cpp@cv::imwrite(path, frame)@refused"
  "kvoqt/x.cpp@plot->savePng(name, 0, 0, 3.0, 100, 96)@refused"
  "kvoqt/x.cpp@file.open(QIODevice::WriteOnly | QIODevice::Truncate)@refused"
  "kvostd/x.cpp@std::ifstream in(path, std::ios::binary)@allowed"
  "kvostd/x.cpp@FILE* f = std::fopen(path, \"rb\")@allowed"
  "kvoqt/x.cpp@buffer.open(QIODevice::WriteOnly)@allowed"
  "kvostd/x.cpp@return replace_file(path, text) // not std::ofstream, which truncates@allowed"
  "kvostd/util/replace_file.cpp@const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC)@allowed")

set(failures)
set(index 0)
foreach(c IN LISTS cases)
  string(REPLACE "@" ";" parts "${c}")
  list(GET parts 0 source)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  set(tree "${OZU_WORK_DIR}/whole_file_saves_${index}")
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${source}" "#include <string>\n\nvoid f() {\n    ${line};\n}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOZU_SOURCE_DIR=${tree}" -P "${OZU_WHOLE_FILE_SAVES}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${tree}")
  if(expected STREQUAL "refused")
    string(REPLACE "\n" " " flat "${output}")
    string(REGEX REPLACE " +" " " flat "${flat}")
    if(result EQUAL 0 OR NOT flat MATCHES "${source}:")
      list(APPEND failures "${source}: \"${line}\" was not refused: ${output}")
    endif()
  elseif(NOT result EQUAL 0)
    list(APPEND failures "${source}: \"${line}\" was refused: ${output}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
