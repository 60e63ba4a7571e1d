# Writes the source that defines git_commit() (application/build_identification.h):
#
#   cmake -DOZU_SOURCE_DIR=<tree> -DOZU_GIT=<git program> -DOZU_OUTPUT=<file.cpp>
#         -P cmake/OzuGitCommit.cmake
#
# The text is the short hash of the checked-out commit, with "-dirty" when a
# tracked file differs from it, or "unknown" when there is no git program,
# the tree has no ".git" of its own (a copy of the sources, even one lying
# inside another clone) or git fails (a tree it refuses to read). Untracked
# files do not count: the build tree lies inside the source tree.
#
# The build runs this at every build. The file is rewritten only when the
# text changed, so a build after a commit compiles this one file and links;
# nothing else is rebuilt.

set(commit "unknown")
# Variables a calling git (a hook, a rebase's exec) may have set would point
# git at another repository than the tree's own.
unset(ENV{GIT_DIR})
unset(ENV{GIT_WORK_TREE})
unset(ENV{GIT_INDEX_FILE})
if(OZU_GIT AND EXISTS "${OZU_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${OZU_GIT}" --no-optional-locks rev-parse --short HEAD
    WORKING_DIRECTORY "${OZU_SOURCE_DIR}"
    RESULT_VARIABLE hash_status OUTPUT_VARIABLE hash ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(hash_status EQUAL 0 AND hash MATCHES "^[0-9a-f]+$")
    # --no-optional-locks: a build must never hold the index lock while the
    # developer commits.
    execute_process(
      COMMAND "${OZU_GIT}" --no-optional-locks status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${OZU_SOURCE_DIR}"
      RESULT_VARIABLE status_status OUTPUT_VARIABLE changes ERROR_QUIET)
    if(status_status EQUAL 0)
      set(commit "${hash}")
      if(NOT changes STREQUAL "")
        string(APPEND commit "-dirty")
      endif()
    endif()
  endif()
endif()

set(content "// Generated at build time by cmake/OzuGitCommit.cmake; do not edit.
#include \"application/build_identification.h\"

namespace kelvora::my_ozu::application {

const std::string& git_commit() {
    static const std::string text = \"${commit}\";
    return text;
}

}  // namespace kelvora::my_ozu::application
")

set(old "")
if(EXISTS "${OZU_OUTPUT}")
  file(READ "${OZU_OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OZU_OUTPUT}" "${content}")
endif()
