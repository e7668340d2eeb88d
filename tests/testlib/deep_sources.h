#pragma once
// Orvel sources that check but are too deep for Python.

#include <cstddef>
#include <string>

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

}  // namespace testing_support
