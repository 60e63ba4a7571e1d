#pragma once

// The process's one binding to the kvd measurement-file library
// (libKVOKvdDll.so): where it is loaded from, the lock its calls run under,
// and the lookup of its exports.
//
// The library keeps one handle table and one last-error flag for the whole
// process and locks neither across a call and its error test. Every caller
// of an export, the readers of kvo_kvd_dll_wrapper as much as any writer,
// therefore holds kvd_library_mutex() across the call and its error test, so
// that an error is reported to the thread whose call caused it.
//
// The library is loaded only from the folder of the running program
// (/proc/self/exe): "libKVOKvdDll.so" there, then "KVOKvdDll" there; never
// from the working directory and never through the system's search path,
// since loading a library runs its code. A loaded library stays loaded until
// the process exits; a failed load is tried again by the next call.

#include <mutex>

#include <boost/dll/shared_library.hpp>

namespace kelvora::kvostd::io {

// The lock of every load and export call (recursive: a call may nest others).
std::recursive_mutex& kvd_library_mutex();

// Loads the library unless it is loaded; whether it is. The caller holds
// kvd_library_mutex().
bool load_kvd_library();

// The library object; empty until load_kvd_library() succeeds.
boost::dll::shared_library& kvd_library();

// The export `name` of the loaded library, typed by its prototype. Throws
// boost::system::system_error when the library lacks it.
template <typename Function>
Function* kvd_library_export(const char* name) {
    return &kvd_library().get<Function>(name);
}

}  // namespace kelvora::kvostd::io

// Binds an export by the prototype of KVOKvdDll.h, e.g.
// `static const auto create = KVOKVD_BIND(CreateKvdFile);` (bound on the
// first call that succeeds, kept for the life of the process).
#define KVOKVD_BIND(export_name) ::kelvora::kvostd::io::kvd_library_export<decltype(::export_name)>(#export_name)
