#pragma once

// Root of the library's exception types.
//
// Every failure below the exported functions is an exception thrown with
// BOOST_THROW_EXCEPTION, so that it carries its throw location and can take
// error-information records (file name, version, errno ...). The library's own
// types are empty structs: their meaning lies in the type and in the attached
// records, and each export turns a caught one into its Boost diagnostic report.
//
// Throwing, everywhere below the exports:
//   BOOST_THROW_EXCEPTION(CKVOFileBadContentException() << tag_filename(name));
//   BOOST_THROW_EXCEPTION(std::runtime_error("Empty section name not allowed"));
// Only the standard library's own range and parse failures whose texts must
// read like the Microsoft runtime's (tolvo/crt_texts.h) are thrown plainly;
// the exports store those as bare what() text.
//
// Every derivation in the tree is virtual, so that an object always holds
// exactly one std::exception and one boost::exception subobject and a catch
// by either base is never ambiguous.

#include <exception>

#include <boost/exception/exception.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {

struct CKVOException : virtual std::exception, virtual boost::exception {
    ~CKVOException() override = default;

    // libstdc++'s default would be "std::exception"; the reports that callers
    // compare against read "Unknown exception".
    const char* what() const noexcept override { return "Unknown exception"; }
};

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
