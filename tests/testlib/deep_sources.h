#pragma once
// Orvel sources that check but are too deep for Python or need too many
// number versions, and declarations whose written types are too deep or too
// long to check.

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

// `depth` local functions nested in one another, each used at its caller's
// kind and at a float. With `reads` "kind", each reads a number of the kind
// of the function around it (so its versions differ in each version of that
// one); with "name", each reads a parameter of the outermost function (so it
// cannot be defined once outside it).
inline std::string nested_versions(std::size_t depth, const std::string& reads) {
  auto pad = [](std::size_t level) { return std::string(4 * level, ' '); };
  std::string src = "let f0 s x0 =\n";
  for (std::size_t d = 1; d < depth; ++d) {
    src += pad(d) + "let f" + std::to_string(d) + " x" + std::to_string(d) + " =\n";
    if (reads == "kind") src += pad(d + 1) + "let _ = x" + std::to_string(d - 1) + " + 1\n";
    if (reads == "name") src += pad(d + 1) + "let _ = s\n";
  }
  src += pad(depth) + "x" + std::to_string(depth - 1) + " + 1\n";
  for (std::size_t d = depth - 1; d > 0; --d) {
    src += pad(d) + "let _ = f" + std::to_string(d) + " 1.5\n" + pad(d) + "f" + std::to_string(d) +
           " x" + std::to_string(d - 1) + "\n";
  }
  return src + "print (f0 \"\" 1, f0 \"\" 2.5)\n";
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
