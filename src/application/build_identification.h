#pragma once

// What build of the program runs: the session logs these texts at its start
// and the windows show the version, so a log or a screenshot names the code
// that produced it.
//
// git_commit() is the short hash of the commit the program was built from,
// with "-dirty" appended when tracked files differed from that commit, or
// "unknown" when the sources were built without git or outside a clone. It
// is stamped in at build time, not at configure time, so it follows every
// commit; only one small generated source is rewritten, and only when the
// text changes.

#include <string>

namespace kelvora::my_ozu::application {

// "1.3.3.4".
const std::string& version();
// "HEAD".
const std::string& git_branch();
const std::string& git_commit();

}  // namespace kelvora::my_ozu::application
