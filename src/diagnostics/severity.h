#pragma once
// The severity of a rendered diagnostic. The command-line tools render errors
// as Error and unfilled typed holes as Note; Warning exists for completeness.

#include <string_view>

namespace diagnostics {

enum class Severity { Error, Warning, Note };

// "error", "warning" or "note": the first word of a rendered diagnostic.
constexpr std::string_view label(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  return "error";
}

}  // namespace diagnostics
