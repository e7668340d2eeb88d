#pragma once
// Orvel sources that check but are too deep for Python, and declarations
// whose written types are too deep or too long to check.

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// `let nest u = ...` whose `if` blocks nest 120 deep: more levels of
// indentation than Python accepts, so its lowering fails.
inline std::string too_deep_for_python() {
  std::string src = "let nest u =\n";
  const std::size_t depth = 120;
  for (std::size_t d = 0; d < depth; ++d) src += std::string(4 * (d + 1), ' ') + "if u then\n";
  src += std::string(4 * (depth + 1), ' ') + "1\n";
  for (std::size_t d = depth; d-- > 0;) {
    src += std::string(4 * (d + 1), ' ') + "else\n" + std::string(4 * (d + 2), ' ') + "2\n";
  }
  return src;
}

inline std::string arrows(std::size_t n) {
  std::string s = "int";
  for (std::size_t i = 0; i < n; ++i) s += " -> int";
  return s;
}

// A declaration, with a use after it, whose written type chains `n` arrows
// (which the parser reads without nesting); "this type is nested too deeply
// to check" past 1000. Nested type arguments and tuples meet the parser's
// own nesting limit first.
struct DeepDecl {
  const char* name;
  std::string source;
};
inline std::vector<DeepDecl> deep_declarations(std::size_t n) {
  return {
      {"extern", "extern f: " + arrows(n) + " = g\nlet x = 1\n"},
      {"constructor payload", "type T = C (" + arrows(n) + ") | D\nlet x = D\n"},
      {"record field", "type R = { f: " + arrows(n) + " }\nlet x = 1\n"},
      {"opaque type", "opaque type O = " + arrows(n) + "\nlet x = 1\n"},
  };
}

// `f"{f"{...}"}"` nested `n` deep.
inline std::string nested_fstrings(std::size_t n) {
  std::string s = "let s = ";
  for (std::size_t i = 0; i < n; ++i) s += "f\"{";
  s += "1";
  for (std::size_t i = 0; i < n; ++i) s += "}\"";
  return s + "\n";
}

}  // namespace testing_support
