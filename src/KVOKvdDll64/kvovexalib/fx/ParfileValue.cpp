/*
 * Converts one typed value to and from its bracketed text form. The object keeps three separate
 * stores, a number, a vector and a text, and the type tag alone decides which of them ToString
 * writes. A setter fills one store and sets the tag, leaving the other two with their earlier
 * content. Parse fills a store first and changes the tag last, so a conversion that throws leaves
 * the value as it was.
 */
#include "kvovexalib/fx/ParfileValue.h"

#include <string_view>
#include <vector>

#include "kvostdlib/string/NumberText.h"
#include "kvostdlib/string/TextTools.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace fx {

namespace {

namespace text = kvostdlib::string;

// The number in its own form; a type that does not match the held form (a
// value whose type was changed after it was set) still writes a number.
std::string NumberText(const CParfileValue::Number& number) {
    if (const auto* l = std::get_if<std::int32_t>(&number)) return std::to_string(*l);
    if (const auto* i = std::get_if<std::int64_t>(&number)) return std::to_string(*i);
    // With both int forms ruled out, double is the one alternative left and std::get cannot throw.
    // A further alternative in Number would need its own branch above this line.
    return text::FormatDouble(std::get<double>(number));
}

// An empty text is 0 for every number type.
template <class Integer>
Integer ParseInteger(std::string_view digits) {
    return digits.empty() ? Integer{0} : text::ParseNumber<Integer>(digits);
}

kvostdlib::math::CVector3D ParseVector(std::string_view inner) {
    const std::vector<std::string> parts = text::Split(inner, ",");
    // Must come before the indexing below. An empty inner text also ends here, since it cannot
    // yield three parts.
    if (parts.size() < 3) return {};
    return {tolvo::crt::stod(parts[0]), tolvo::crt::stod(parts[1]), tolvo::crt::stod(parts[2])};
}

}  // namespace

void CParfileValue::SetBool(bool value) {
    // Held as an int so that it shares the number form of L: after SetBool(true) and
    // SetType(kLong) the value is written "L[1]".
    number_ = std::int32_t{value ? 1 : 0};
    type_ = kBool;
}

void CParfileValue::SetLong(std::int32_t value) {
    number_ = value;
    type_ = kLong;
}

void CParfileValue::SetInt64(std::int64_t value) {
    number_ = value;
    type_ = kInt64;
}

void CParfileValue::SetDouble(double value) {
    number_ = value;
    type_ = kDouble;
}

void CParfileValue::SetVector(const kvostdlib::math::CVector3D& value) {
    vector_ = value;
    type_ = kVector;
}

void CParfileValue::SetText(const std::string& value) {
    text_ = value;
    type_ = kString;
}

std::string CParfileValue::ToString() const {
    switch (type_) {
        case kBool:
            return "B[" + NumberText(number_) + "]";
        case kLong:
            return "L[" + NumberText(number_) + "]";
        case kInt64:
            return "I[" + NumberText(number_) + "]";
        case kDouble:
            return "D[" + NumberText(number_) + "]";
        case kVector:
            return "V[" + text::FormatDouble(vector_.x) + "," + text::FormatDouble(vector_.y) + "," +
                   text::FormatDouble(vector_.z) + "]";
        case kString:
            return "S[" + text_ + "]";
        // The constructor and SetType take any int unchecked, so a tag outside 1 to 6 can arrive
        // here. Parse refuses the letter "?", so this text does not read back.
        default:
            return "?[0]";
    }
}

bool CParfileValue::Parse(const std::string& text) {
    // Three is the length of the shortest complete form, such as "S[]", and the substr arithmetic
    // below relies on it.
    if (text.size() < 3) return false;
    int type = 0;
    switch (text.front()) {
        case 'L':
            type = kLong;
            break;
        case 'I':
            type = kInt64;
            break;
        case 'D':
            type = kDouble;
            break;
        case 'B':
            type = kBool;
            break;
        case 'V':
            type = kVector;
            break;
        case 'S':
            type = kString;
            break;
        default:
            return false;
    }
    // Only the local type has been set so far, so the old tag survives too. The result true
    // therefore does not tell a caller that a value was read.
    if (text[1] != '[' || text.back() != ']') return true;

    // For "S[ab]", five characters long, this takes two characters from position 2, "ab"; for
    // "L[]" it takes none.
    const std::string_view inner = std::string_view(text).substr(2, text.size() - 3);
    switch (type) {
        case kBool:
        case kLong:
            number_ = ParseInteger<std::int32_t>(inner);
            break;
        case kInt64:
            number_ = ParseInteger<std::int64_t>(inner);
            break;
        case kDouble:
            number_ = text::ParseDouble(inner, 0.0);
            break;
        case kVector:
            vector_ = ParseVector(inner);
            break;
        case kString:
            // Only the last character was tested as the closing bracket, so "S[a]b]" keeps the
            // text "a]b".
            text_ = std::string(inner);
            break;
    }
    type_ = type;
    return true;
}

}  // namespace fx
}  // namespace kvovexalib
}  // namespace kelvora
