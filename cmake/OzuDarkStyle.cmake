# The application's style sheet: the dark sheet of the Debian package
# python3-qdarkstyle with the icons its resource file lists, taken from the
# installed package at configure time (never copied into the repository),
# followed by our own rules.
#
# ozu_dark_style_qrc(<out-var> <rules-file>...) writes a resource file into the
# build tree that holds the sheet as ":qdarkstyle/style.qss" and the icons
# under the paths the sheet refers to, and sets <out-var> to its path; it
# sets <out-var> empty (with a warning) when the package is not installed.

function(ozu_dark_style_qrc out)
  set(rules ${ARGN})
  find_path(OZU_QDARKSTYLE_DIR NAMES darkstyle.qss darkstyle.qrc
    PATHS /usr/lib/python3/dist-packages /usr/local/lib/python3/dist-packages
    PATH_SUFFIXES qdarkstyle/dark
    NO_DEFAULT_PATH)
  if(NOT OZU_QDARKSTYLE_DIR OR NOT EXISTS "${OZU_QDARKSTYLE_DIR}/darkstyle.qrc")
    message(WARNING "python3-qdarkstyle is not installed: OZU is built without its style sheet")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${OZU_QDARKSTYLE_DIR}/darkstyle.qss" "${OZU_QDARKSTYLE_DIR}/darkstyle.qrc" ${rules})

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/dark_style")
  file(MAKE_DIRECTORY "${dir}")

  # The sheet, rewritten only when its text changes.
  file(READ "${OZU_QDARKSTYLE_DIR}/darkstyle.qss" sheet)
  set(own_rules "")
  foreach(rules_file IN LISTS rules)
    file(READ "${rules_file}" one_file_rules)
    string(APPEND own_rules "${one_file_rules}")
  endforeach()
  file(WRITE "${dir}/style.qss.new" "${sheet}\n${own_rules}")
  file(COPY_FILE "${dir}/style.qss.new" "${dir}/style.qss" ONLY_IF_DIFFERENT)

  # Every file of the package's resource file except its sheet, under the
  # same prefix and name, read from the package folder.
  file(STRINGS "${OZU_QDARKSTYLE_DIR}/darkstyle.qrc" lines)
  set(body "")
  set(block "")
  foreach(line IN LISTS lines)
    if(line MATCHES "<qresource prefix=\"([^\"]*)\">")
      set(prefix "${CMAKE_MATCH_1}")
      set(block "")
    elseif(line MATCHES "</qresource>")
      if(block)
        string(APPEND body "  <qresource prefix=\"/${prefix}\">\n${block}  </qresource>\n")
      endif()
    elseif(line MATCHES "<file>([^<]+)</file>")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "\\.qss$")
        string(APPEND block "    <file alias=\"${name}\">${OZU_QDARKSTYLE_DIR}/${name}</file>\n")
      endif()
    endif()
  endforeach()
  string(APPEND body "  <qresource prefix=\"/qdarkstyle\">\n    <file alias=\"style.qss\">${dir}/style.qss</file>\n  </qresource>\n")
  file(WRITE "${dir}/qdarkstyle.qrc.new" "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n${body}</RCC>\n")
  file(COPY_FILE "${dir}/qdarkstyle.qrc.new" "${dir}/qdarkstyle.qrc" ONLY_IF_DIFFERENT)
  set(${out} "${dir}/qdarkstyle.qrc" PARENT_SCOPE)
endfunction()
