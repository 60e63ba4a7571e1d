#pragma once

// Readable type names for log lines: "class ozu_test::toy_sm",
// "struct ozu_test::toy_sm::start_e".
//
// g++ gives typeid names in their mangled form, and whether a type was
// declared with "class" or "struct" cannot be read off the type at all. The
// caller therefore says which keyword the type's role calls for (a state
// machine is a class, its states and events are structs, whatever keyword the
// code uses) and the helper adds it in front of the demangled qualified name.
// Each (keyword, type) pair is demangled once, on first use, from any thread.
//
// These names serve log lines only. A type name that is written into a file
// is a literal string in the code: the demangler's spelling of templates and
// anonymous namespaces is the compiler's, not a stable format.

#include <string>
#include <typeinfo>

namespace kelvora::kvostd::util {

enum class type_keyword { class_type, struct_type };

// The demangled form of a mangled type name ("N8ozu_test6toy_smE" gives
// "ozu_test::toy_sm"). A text the demangler cannot read gives "unknown type",
// so that a mangled name never reaches a log.
std::string demangled_type_name(const char* mangled);

// "class " or "struct " followed by the demangled name of the type.
std::string keyword_type_name(type_keyword keyword, const std::type_info& type);

template <type_keyword Keyword, class T>
const std::string& type_name() {
    static const std::string name = keyword_type_name(Keyword, typeid(T));
    return name;
}

template <class T>
const std::string& class_type_name() {
    return type_name<type_keyword::class_type, T>();
}

template <class T>
const std::string& struct_type_name() {
    return type_name<type_keyword::struct_type, T>();
}

}  // namespace kelvora::kvostd::util
