#pragma once

// Two-way mapping between an enumeration and the plain values that stand for
// it in files and at the library's interface.
//
// Built once from a list of pairs and never changed, so lookups from any
// number of threads only read. The forward map keeps the first pair of each
// enumerator; the reverse map is then built from the forward map in
// ascending enumerator order and keeps the first enumerator of each value.
// A value (or enumerator) without a mapping fails with CNoMappingException
// carrying the lookup's own out-of-range error as nested exception.

#include <exception>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/util/NoMappingException.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

template <class E, class V>
class BiMapper {
public:
    BiMapper(std::initializer_list<std::pair<E, V>> pairs) {
        for (const auto& pair : pairs) forward_.emplace(pair.first, pair.second);
        for (const auto& [e, v] : forward_) reverse_.emplace(v, e);
    }

    // The throw sits in each lookup itself, so that the report names the
    // lookup that failed.
    V map(E e) const {
        try {
            return tolvo::crt::map_at(forward_, e);
        } catch (const std::out_of_range&) {
            BOOST_THROW_EXCEPTION(CNoMappingException() << boost::errinfo_nested_exception(boost::current_exception()));
        }
    }

    E map(V v) const {
        try {
            return tolvo::crt::map_at(reverse_, v);
        } catch (const std::out_of_range&) {
            BOOST_THROW_EXCEPTION(CNoMappingException() << boost::errinfo_nested_exception(boost::current_exception()));
        }
    }

private:
    std::map<E, V> forward_;
    std::map<V, E> reverse_;
};

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
