# Checks that the sources save whole files only through the writers that
# replace a file whole or not at all (kvostd/util/replace_file and, in the kvd
# library, kvostdlib/util/ReplaceFile): a file truncated and then written in
# place is lost when the save fails half-way (a full disk, a crash).
#
# Refused, outside comments:
#   - std::ofstream (it truncates the file it opens), and streams or open()
#     calls asked to truncate (ios::trunc, O_TRUNC);
#   - fopen() for writing ("w");
#   - pugixml's save_file, OpenCV's imwrite, QCustomPlot's savePng and its
#     kin, a QFile opened to truncate.
# The allow-list below names the files that may (the writers themselves, and
# anything that is no whole-file save, such as a log or a device), with the
# reason.
#
#   cmake -DOZU_SOURCE_DIR=<src> -P OzuWholeFileSaves.cmake
#
# Prints one line per offending line and fails when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT OZU_SOURCE_DIR)
  message(FATAL_ERROR "OzuWholeFileSaves: OZU_SOURCE_DIR is not set")
endif()

set(allowed
  # The writer: it writes straight into a device or pipe, which holds no file.
  "kvostd/util/replace_file.cpp")

set(rules
  "ofstream|std::ofstream truncates the file it opens"
  "ios(_base)?::trunc|a stream that truncates"
  "O_TRUNC|open() with O_TRUNC"
  "fopen *\\([^)]*\"w|fopen() for writing"
  "save_file *\\(|pugixml's save_file writes in place"
  "imwrite *\\(|OpenCV's imwrite writes in place"
  "save(Png|Jpg|Bmp|Pdf|Rastered) *\\(|QCustomPlot saves in place"
  "(QFile|QIODevice)::Truncate|a QFile that truncates")

set(patterns)
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_BACK parts)
  list(JOIN parts "|" pattern)
  list(APPEND patterns "${pattern}")
endforeach()
list(JOIN patterns "|" any_pattern)

file(GLOB_RECURSE sources RELATIVE "${OZU_SOURCE_DIR}" "${OZU_SOURCE_DIR}/*.h" "${OZU_SOURCE_DIR}/*.cpp")
set(offences)
foreach(source IN LISTS sources)
  if(source IN_LIST allowed)
    continue()
  endif()
  file(STRINGS "${OZU_SOURCE_DIR}/${source}" lines REGEX "${any_pattern}")
  foreach(line IN LISTS lines)
    # What follows // is a comment (no source line here puts // in a string).
    string(REGEX REPLACE "//.*$" "" code "${line}")
    foreach(rule IN LISTS rules)
      string(REPLACE "|" ";" parts "${rule}")
      list(POP_BACK parts reason)
      list(JOIN parts "|" pattern)
      if(code MATCHES "${pattern}")
        string(STRIP "${code}" shown)
        list(APPEND offences "${source}: ${shown} (${reason}: save through the writer that replaces files whole)")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "Files written in place:\n${text}")
endif()
