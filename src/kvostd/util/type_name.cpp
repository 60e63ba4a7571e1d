#include "kvostd/util/type_name.h"

#include <boost/core/demangle.hpp>

namespace kelvora::kvostd::util {

std::string demangled_type_name(const char* mangled) {
    // demangle_alloc gives null where boost::core::demangle would hand back
    // the mangled text unchanged.
    boost::core::scoped_demangled_name demangled(mangled);
    if (demangled.get() == nullptr) return "unknown type";
    return demangled.get();
}

std::string keyword_type_name(type_keyword keyword, const std::type_info& type) {
    const char* prefix = keyword == type_keyword::class_type ? "class " : "struct ";
    return prefix + demangled_type_name(type.name());
}

}  // namespace kelvora::kvostd::util
