#pragma once

// Running a piece of work and telling a person what went wrong.
//
// RunWithErrorReport runs `work` and catches everything it throws. The file
// exceptions with a text of their own (open, version, bad content, wrong head
// file, save, write-protected) go to the error reporter, which stands in for
// a message box; everything else becomes a message record (3, "", text, 0) on
// the process-wide message signal:
//   other CKVOFileException  "CKVOFileException: " + GetMessageText()
//   std::ios_base::failure   its what()
//   anything else            its Boost diagnostic report
// The library connects nothing to the signal; hosts and tests may.

#include <functional>
#include <string>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

using MessageSignal = tolvo::sigslot_unorderedslots::signal<void(int, const std::string&, const std::string&, int)>;

// The message signal; created on first use and kept for the whole process.
MessageSignal& GetMessageSignal();

// Shows one finished text to a person. The default writes it to standard
// error.
using ErrorReporter = std::function<void(const std::string& text)>;

// Installs `reporter` (an empty function restores the default) and returns the
// one it replaces, so that a caller can put it back.
ErrorReporter SetErrorReporter(ErrorReporter reporter);

void RunWithErrorReport(const std::function<void()>& work);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
