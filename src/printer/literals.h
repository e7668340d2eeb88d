#pragma once
// Canonical spellings of literal values, shared by the syntax printer and by
// anything else that must write source text back: quoted strings, f-string
// literal text, and floats in the shortest form that reads back exactly.

#include <string>
#include <string_view>

namespace printer {

// A double-quoted literal; `"`, `\`, newline and tab are escaped, every other
// character (control characters included) is written unchanged.
std::string print_string(std::string_view text);

// Appends the literal text of an f-string part: escaped like print_string,
// with `{` and `}` doubled.
void append_fstring_literal(std::string& out, std::string_view text);

// The shortest decimal text that reads back to the same 64-bit value: plain
// notation with at least one fraction digit when the magnitude is 0 or in
// [1e-4, 1e16), otherwise exponent notation ("1e16", "2.5e-7").
std::string print_float(double value);

}  // namespace printer
