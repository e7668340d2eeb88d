#pragma once
// The one place the compiler's version lives.

#include <string_view>

namespace orvel {

inline constexpr std::string_view kVersionLine = "orvel 0.8.1";

}  // namespace orvel
