#include "printer/literals.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace printer {

namespace {

void append_escaped(std::string& out, std::string_view text, bool fstring) {
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        // A carriage return written as itself would read back as a line feed.
        out += "\\r";
        break;
      case '{':
        out += fstring ? "{{" : "{";
        break;
      case '}':
        out += fstring ? "}}" : "}";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string print_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, false);
  out += '"';
  return out;
}

void append_fstring_literal(std::string& out, std::string_view text) {
  append_escaped(out, text, true);
}

std::string print_float(double value) {
  std::string out;
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return out + "nan";
  // No finite literal is infinite; this one reads back as infinity, which is
  // what an overlarge literal such as 1e400 became.
  if (std::isinf(value)) return out + "1e309";
  if (magnitude == 0) return out + "0.0";

  // Shortest round-trip digits with their decimal exponent: d.ddd e±x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

}  // namespace printer
