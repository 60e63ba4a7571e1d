#pragma once

// One typed parameter value as settings are written in a kvd header: a type
// letter, an opening bracket, the value and "]".
//
//   B[1]       a flag, held as the int 0 or 1
//   L[-7]      a 32-bit int
//   I[...]     a 64-bit int
//   D[50]      a double, written like printf "%g"
//   V[1,2,3]   three doubles x, y and z
//   S[text]    a text, as it is
//
// A value whose type tag is none of these is written "?[0]". Reading
// (`Parse`) is lenient in one way the header format relies on: a text that
// starts with a known letter but lacks the brackets is accepted and leaves
// the value as it was. An empty text between the brackets reads as 0 (or as
// the vector 0, 0, 0). Numbers are written and read in the classic locale.

#include <cstdint>
#include <string>
#include <variant>

#include "kvostdlib/math/Vector3D.h"

namespace kelvora {
namespace kvovexalib {
namespace fx {

class CParfileValue {
public:
    enum Type : int {
        kBool = 1,    // B
        kLong = 2,    // L
        kInt64 = 3,   // I
        kDouble = 4,  // D
        kVector = 5,  // V
        kString = 6,  // S
    };

    // The number in the form its type gives it: a 32-bit int for B and L, a
    // 64-bit int for I, a double for D.
    using Number = std::variant<std::int32_t, std::int64_t, double>;

    explicit CParfileValue(int type) : type_(type) {}

    int GetType() const { return type_; }
    void SetType(int type) { type_ = type; }

    const Number& GetNumber() const { return number_; }
    const kvostdlib::math::CVector3D& GetVector() const { return vector_; }
    const std::string& GetText() const { return text_; }

    // Each stores the value and sets the matching type.
    void SetBool(bool value);
    void SetLong(std::int32_t value);
    void SetInt64(std::int64_t value);
    void SetDouble(double value);
    void SetVector(const kvostdlib::math::CVector3D& value);
    void SetText(const std::string& value);

    // The text form, "B[1]" ... "?[0]".
    std::string ToString() const;

    // Reads a text form:
    //   shorter than three characters, or an unknown type letter: false,
    //     nothing changes;
    //   no "[" after the letter, or no "]" at the end: true, nothing changes;
    //   else the value and its type are stored: true.
    // A value that does not convert throws: boost::bad_lexical_cast (B, L, I,
    // D) or std::invalid_argument "invalid stod argument" and std::out_of_range
    // "stod argument out of range" (a part of V). Three or more parts make a
    // vector from the first three; fewer give 0, 0, 0.
    bool Parse(const std::string& text);

private:
    kvostdlib::math::CVector3D vector_;
    std::string text_;
    Number number_ = std::int32_t{0};
    int type_;
};

}  // namespace fx
}  // namespace kvovexalib
}  // namespace kelvora
