#pragma once
// The fixed words of the language server: the built-in constructors and type
// names that completion offers, and the keywords, which completion offers
// and which a new name given to a rename must not be.

#include <array>
#include <string_view>

namespace lsp {

inline constexpr std::array<std::string_view, 4> kBuiltinConstructors = {"Ok", "Error", "Some",
                                                                         "None"};

inline constexpr std::array<std::string_view, 13> kBuiltinTypes = {
    "int", "float", "bool", "string", "unit",   "Result", "Async",
    "Seq", "List",  "Set",  "Map",    "Option", "Decoder"};

// Constructor, type and module names start with an ASCII capital.
inline constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// In the order completion offers them.
inline constexpr std::array<std::string_view, 23> kKeywords = {
    "let",   "mut",    "pure", "type",  "measure", "extern", "if",    "then",
    "else",  "match",  "with", "fun",   "and",     "or",     "not",   "true",
    "false", "return", "in",   "async", "seq",     "result", "option"};

}  // namespace lsp
