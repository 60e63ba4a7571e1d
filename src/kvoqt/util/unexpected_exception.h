#pragma once

// The way a window hands an exception it cannot answer itself to the
// application's default exception handler (its notify override): the
// exception is raised again from a call queued on the application object,
// so that it leaves exactly one plain event dispatch, never a Qt signal's
// frames or a dialog's handler.
//
// Tests replace the sink to see what was reported. GUI thread only.

#include <exception>
#include <functional>

namespace kelvora::kvoqt::util {

using unexpected_exception_sink = std::function<void(std::exception_ptr)>;

// A null pointer is ignored.
void report_unexpected_exception(std::exception_ptr error);

// Returns the sink replaced; an empty one restores the default (the queued
// rethrow on the application object).
unexpected_exception_sink set_unexpected_exception_sink(unexpected_exception_sink sink);

}  // namespace kelvora::kvoqt::util
