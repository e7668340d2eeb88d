/*
 * Compares names by Unicode scalar value and reads dotted names for the checker. The suggestion
 * path collects the environment keys directly under one module, prefers a match that differs only
 * in ASCII case, then falls back to the smallest edit distance under a length-based limit. The
 * other two entry points look at the case of a segment's first character to tell module-like names
 * from the rest. Nothing here keeps state between calls, and a negative answer is `nullopt`.
 */
#include "types/names.h"

#include <algorithm>
#include <array>

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace types {

namespace {

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    support::unicode::Decoded d = support::unicode::decode_utf8(s, pos);
    out.push_back(d.cp);
    // A malformed sequence counts as one replacement character per byte.
    pos += d.valid ? d.len : 1;
  }
  return out;
}

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  support::unicode::Decoded d = support::unicode::decode_utf8(s, 0);
  return d.cp;
}

// Compares byte by byte, so non-ASCII letters must match exactly.
bool equal_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

unsigned levenshtein(std::string_view a, std::string_view b) {
  std::vector<char32_t> x = scalars(a);
  std::vector<char32_t> y = scalars(b);
  std::vector<unsigned> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // One row serves as the whole table: `diag` holds the previous row's value at j - 1, which
    // `row[j - 1]` has already lost. For `get` and `got` only the middle substitution costs,
    // giving 1.
    unsigned diag = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      unsigned up = row[j];
      unsigned cost = x[i - 1] == y[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[y.size()];
}

std::optional<std::string> closest_member(std::string_view module, std::string_view member,
                                          const Env& env) {
  std::vector<std::string_view> candidates;
  for (const auto& [key, scheme] : env) {
    std::string_view k = key;
    // The length test comes first so that `k[module.size()]` stays in range and the member is
    // never empty.
    if (k.size() <= module.size() || k.substr(0, module.size()) != module ||
        k[module.size()] != '.') {
      continue;
    }
    std::string_view rest = k.substr(module.size() + 1);
    // For module `A`, the key `A.B.c` belongs to a deeper module and is skipped.
    if (rest.find('.') != std::string_view::npos) continue;
    candidates.push_back(rest);
  }
  // The environment is a hash map: sorting makes the choice among equals stable.
  std::sort(candidates.begin(), candidates.end());

  // Runs before the distance search because case changes count as edits: `LENGTH` is 6 away from
  // `length`, beyond the limit of 2.
  for (std::string_view c : candidates)
    if (equal_ascii_fold(c, member)) return std::string(c);

  std::optional<std::string_view> best;
  unsigned best_distance = 0;
  for (std::string_view c : candidates) {
    unsigned d = levenshtein(member, c);
    // The strict `<` keeps the earliest of equally close candidates in sorted order.
    if (!best || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;

  std::size_t u = scalars(member).size();
  std::size_t v = scalars(*best).size();
  // Lengths 4 and 5 allow 2 edits, length 12 allows 4.
  std::size_t threshold = std::max<std::size_t>(2, std::max(u, v) / 3);
  if (best_distance <= threshold) return std::string(*best);
  // Accepts a truncated name beyond the limit: `fold` and `foldBack` are 4 apart with a limit of
  // 2. Only the closest candidate gets this chance.
  if (u >= 3 && v >= 3 && (best->starts_with(member) || member.starts_with(*best))) {
    return std::string(*best);
  }
  return std::nullopt;
}

std::optional<std::string> qualified_name(const parser::ast::Expr& expr) {
  const auto* field = std::get_if<parser::ast::ExprKind::Field>(&expr.kind);
  if (!field || !field->expr) return std::nullopt;
  const auto* object = std::get_if<parser::ast::ExprKind::Var>(&field->expr->kind);
  if (!object) return std::nullopt;
  std::optional<char32_t> c = first_char(object->name);
  if (!c || !support::unicode::is_uppercase(*c)) return std::nullopt;
  return object->name + "." + field->name;
}

std::optional<std::string> undecidable_extern_segment(const std::vector<std::string>& segments) {
  if (segments.size() < 3) return std::nullopt;
  static constexpr std::array<std::string_view, 17> kBuiltinTypes = {
      "int",    "str",     "set",       "bool",      "list",      "dict",
      "type",   "float",   "bytes",     "tuple",     "range",     "slice",
      "object", "complex", "bytearray", "frozenset", "memoryview"};
  if (std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), segments.front()) !=
      kBuiltinTypes.end())
    return std::nullopt;
  // Skips the first and last segments: `os.path.join` yields `path`, while `a.B.c` yields nothing.
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    std::optional<char32_t> c = first_char(segments[i]);
    if (!c) continue;
    if ((*c >= 'a' && *c <= 'z') || support::unicode::is_lowercase(*c)) return segments[i];
  }
  return std::nullopt;
}

}  // namespace types
