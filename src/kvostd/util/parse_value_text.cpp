/*
 * Turns typed text into a value in the base unit in one left-to-right pass of a cursor. The first
 * number, operator, second number, prefix and unit text are read in that order, each step starting
 * where the one before stopped. A step that finds nothing leaves its characters to the next one.
 * Only when the whole input is read is the scaling prefix chosen.
 */
#include "kvostd/util/parse_value_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "kvostd/util/ascii.h"

namespace kelvora::kvostd::util::up {

namespace {

constexpr std::string_view micro_sign = "\xC2\xB5";
constexpr std::string_view degree_sign = "\xC2\xB0";
constexpr std::string_view operators = "+-*/^";
constexpr std::string_view prefix_letters = "YZEPTGMkdcmunpfazy";

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Case-insensitive comparison of the text at `pos` with a lowercase word.
bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
    // substr throws when pos is beyond the end, so pos may be at most text.size().
    return util::starts_with_ignoring_ascii_case(text.substr(pos), word);
}

// A position that only moves forward. The text is not owned and must outlive the cursor; peek
// needs at_end to be false.
class cursor {
public:
    explicit cursor(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    std::string_view rest() const { return text_.substr(pos_); }
    void advance(std::size_t count) { pos_ += count; }

    // The next character that is not white space is "/".
    bool slash_follows(std::size_t offset) const {
        std::size_t i = pos_ + offset;
        while (i < text_.size() && is_blank(text_[i])) ++i;
        return i < text_.size() && text_[i] == '/';
    }

    // A real number: optional sign; digits with an optional point (".5" and
    // "5." count) and an optional exponent, where an "e" without digits is
    // left to what follows; or "nan", "nan(...)", "inf", "infinity" in any
    // letter case. Nothing is consumed when there is no number.
    bool number(double& value) {
        const std::string_view text = rest();
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }

        const std::size_t digits_begin = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        const bool integer_digits = i > digits_begin;

        // Words are tried only when no digit was read, and after the sign: "-inf" is matched here
        // as "inf".
        if (!integer_digits) {
            if (word_at(text, i, "nan")) {
                std::size_t end = i + 3;
                if (end < text.size() && text[end] == '(') {
                    const std::size_t close = text.find(')', end + 1);
                    // An unclosed "nan(" is refused as a whole, not read as "nan" with a stray
                    // bracket.
                    if (close == std::string_view::npos) return false;
                    end = close + 1;
                }
                value = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
                advance(end);
                return true;
            }
            if (word_at(text, i, "inf")) {
                std::size_t end = i + 3;
                if (word_at(text, end, "inity")) end += 5;
                value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
                advance(end);
                return true;
            }
        }

        bool fraction_digits = false;
        if (i < text.size() && text[i] == '.') {
            const std::size_t fraction_begin = ++i;
            while (i < text.size() && is_digit(text[i])) ++i;
            fraction_digits = i > fraction_begin;
        }
        if (!integer_digits && !fraction_digits) return false;

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            const std::size_t exponent_digits = j;
            while (j < text.size() && is_digit(text[j])) ++j;
            // "5e3m" moves i past the 3, while "5em" leaves it before the e.
            if (j > exponent_digits) i = j;
        }

        // The sign stays out because std::from_chars accepts no leading plus; a minus is applied
        // to the result below.
        const std::string_view magnitude = text.substr(digits_begin, i - digits_begin);
        double parsed = 0.0;
        const auto result = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), parsed);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small for a double reads as zero; too large is no number.
            if (overflows(magnitude)) return false;
            parsed = 0.0;
        } else if (result.ec != std::errc() || result.ptr != magnitude.data() + magnitude.size()) {
            return false;
        }
        value = negative ? -parsed : parsed;
        advance(i);
        return true;
    }

private:
    // Decides, for a number text out of the double range, whether its
    // magnitude is above 1 (overflow) or below (underflow).
    static bool overflows(std::string_view magnitude) {
        // Adds the decimal position of the first significant digit to the exponent: "123e400"
        // gives 2 + 400 = 402, an overflow, and "0.001e-400" gives -3 - 400 = -403, an underflow.
        std::size_t i = 0;
        long long order = -1;  // decimal position of the first significant digit
        bool found = false;
        long long integer_digits = 0;
        while (i < magnitude.size() && is_digit(magnitude[i])) {
            if (found || magnitude[i] != '0') {
                found = true;
                ++integer_digits;
            }
            ++i;
        }
        if (found) {
            order = integer_digits - 1;
        } else if (i < magnitude.size() && magnitude[i] == '.') {
            ++i;
            long long zeros = 0;
            while (i < magnitude.size() && magnitude[i] == '0') {
                ++zeros;
                ++i;
            }
            order = -(zeros + 1);
        }
        const std::size_t e = magnitude.find_first_of("eE");
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::size_t j = e + 1;
            const bool negative = j < magnitude.size() && magnitude[j] == '-';
            if (j < magnitude.size() && (magnitude[j] == '+' || magnitude[j] == '-')) ++j;
            // The bound keeps a long run of exponent digits within long long: the value cannot
            // pass 9,999,999,999.
            for (; j < magnitude.size() && exponent < 1'000'000'000; ++j)
                exponent = exponent * 10 + (magnitude[j] - '0');
            if (negative) exponent = -exponent;
        }
        return order + exponent >= 0;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_unscaled_unit(const std::string& unit) {
    return unit.empty() || unit == "%" || unit == degree_sign || unit == std::string(degree_sign) + "C";
}

}  // namespace

parse_result parse_value_text(const std::string& input, const std::string& unit, unit_prefix current) {
    cursor in(input);

    in.skip_blanks();
    double number = 0.0;
    if (!in.number(number)) return {false, 0.0, current};

    in.skip_blanks();
    char operation = 0;
    // The operator is taken before the second number is tried, so "5--3" is 5 minus -3 and gives
    // 8.
    if (!in.at_end() && operators.find(in.peek()) != std::string_view::npos) {
        operation = in.peek();
        in.advance(1);
    }

    in.skip_blanks();
    double operand = 0.0;
    const bool has_operand = in.number(operand);

    in.skip_blanks();
    std::string prefix_text;
    if (in.rest().substr(0, micro_sign.size()) == micro_sign) {
        prefix_text = micro_sign;
        // In "mm/s" the first m is followed by another m and becomes the prefix, leaving "m/s"; in
        // "m/s" the slash keeps the m in the unit.
        in.advance(micro_sign.size());
    } else if (!in.at_end() && in.peek() != '\0' && prefix_letters.find(in.peek()) != std::string_view::npos &&
               !in.slash_follows(1)) {
        prefix_text = in.peek();
        in.advance(1);
    }

    std::string unit_text;
    // Without the cast, a byte such as 0xC2 would be negative where char is signed and pass as
    // ASCII. Blanks are dropped, so "N / m" matches the unit "N/m".
    while (!in.at_end() && static_cast<unsigned char>(in.peek()) < 0x80) {
        if (!is_blank(in.peek())) unit_text.push_back(in.peek());
        in.advance(1);
    }
    const bool complete = in.at_end();

    unit_prefix prefix = current;
    double value = number;
    // When unreadable bytes remain, the operation is dropped along with the unit: "5*2 m²" gives 5
    // in the current prefix.
    if (complete) {
        // This case must come first: "5 px" was split into p and x above, and would otherwise be
        // scaled by the prefix p. A lone "m" in a field in m also ends here, unless the field
        // shows that prefix already; then no case applies and current stays.
        if (is_unscaled_unit(unit) ||
            (!prefix_text.empty() && unit_text.empty() && prefix_text == unit && prefix_symbol(current) != unit) ||
            prefix_text + unit_text == "px") {
            prefix = none;
        } else if (unit_text == unit ||
                   (!prefix_text.empty() && prefix_text != unit && prefix_text + unit_text != unit)) {
            // In a field in N, both "5 nN" and "5 n" get here. A bare "5" does not and keeps the
            // current prefix, as does "5 mol" in a field in mol, whose m was split off as a
            // prefix.
            prefix = prefix_from_symbol(prefix_text);
        }

        if (has_operand) {
            switch (operation) {
                case '*':
                    value = operand * number;
                    break;
                case '+':
                    value = operand + number;
                    break;
                case '-':
                    value = number - operand;
                    break;
                case '/':
                    value = number / operand;
                    break;
                case '^':
                    value = std::pow(number, operand);
                    break;
                // Two numbers without an operator, as in "5 3", keep the first.
                default:
                    break;
            }
        }
    }
    // The prefix scales the finished result, not each number: "5/2 n" is 2.5 times the factor of
    // n.
    return {true, value * prefix_factor(prefix), prefix};
}

}  // namespace kelvora::kvostd::util::up
