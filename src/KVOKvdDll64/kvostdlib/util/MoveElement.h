#pragma once

// Moves one element of a vector-like container to another position.
//
// The element at `from` is taken out and put at `to`; the elements between
// the two places shift by one toward `from`'s old place, everything else
// keeps its place. Both indexes must address existing elements: the move
// never grows the container, so "the end" is not a valid destination.
// Fails with std::out_of_range before anything changes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {

template <class Container>
void MoveElement(Container& container, std::uint64_t from, std::uint64_t to) {
    const auto size = static_cast<std::uint64_t>(container.size());
    if (from >= size) BOOST_THROW_EXCEPTION(std::out_of_range("Source index out of range"));
    // The misspelling is the text callers and logs have always seen.
    if (to >= size) BOOST_THROW_EXCEPTION(std::out_of_range("Destinatin index out of range"));
    if (from == to) return;

    const auto first = std::begin(container);
    const auto f = first + static_cast<std::ptrdiff_t>(from);
    const auto t = first + static_cast<std::ptrdiff_t>(to);
    if (from < to)
        std::rotate(f, f + 1, t + 1);
    else
        std::rotate(t, f, f + 1);
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
