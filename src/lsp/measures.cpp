#include "lsp/measures.h"

#include <algorithm>
#include <variant>

namespace lsp {

namespace ast = parser::ast;
using lexer::token::Span;

namespace {

bool measure_start_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool measure_char(char c) { return measure_start_char(c) || (c >= '0' && c <= '9') || c == '\''; }

// Appends the names in text[from, to); digits, `^`, `/` and spaces between
// them are exponents and operators.
void scan_measure_names(std::string_view text, uint64_t from, uint64_t to, bool declaration,
                        std::vector<MeasureName>& out) {
  if (to > text.size()) to = text.size();
  uint64_t i = from;
  while (i < to) {
    if (!measure_start_char(text[i])) {
      // A number such as the `2` of `s^2` is not a name, nor its tail.
      while (i < to && measure_char(text[i]) && !measure_start_char(text[i])) ++i;
      if (i < to && !measure_char(text[i])) ++i;
      continue;
    }
    const uint64_t start = i;
    while (i < to && measure_char(text[i])) ++i;
    out.push_back({std::string(text.substr(start, i - start)), Span{start, i}, declaration});
    declaration = false;
  }
}

}  // namespace

std::vector<MeasureName> measure_names(const ast::Module& module, const std::vector<Span>& units,
                                       std::string_view text) {
  std::vector<MeasureName> out;
  for (const ast::Item& item : module.items) {
    const auto* measure = std::get_if<ast::Item::Measure>(&item);
    if (!measure) continue;
    // `measure N = kg m / s^2`: the word `measure`, the declared name, then
    // the unit it stands for.
    constexpr std::string_view keyword = "measure";
    uint64_t from = measure->span.start + keyword.size();
    scan_measure_names(text, from, measure->span.end, true, out);
  }
  for (Span unit : units) scan_measure_names(text, unit.start, unit.end, false, out);
  std::stable_sort(out.begin(), out.end(), [](const MeasureName& a, const MeasureName& b) {
    return a.span.start < b.span.start;
  });
  return out;
}

std::optional<MeasureName> measure_at(const std::vector<MeasureName>& names, uint64_t offset) {
  auto it = std::upper_bound(names.begin(), names.end(), offset,
                             [](uint64_t at, const MeasureName& n) { return at < n.span.start; });
  if (it == names.begin()) return std::nullopt;
  --it;
  if (offset < it->span.end) return *it;
  return std::nullopt;
}

const ast::Item::Measure* measure_item(const ast::Module& module, std::string_view name) {
  for (const ast::Item& item : module.items) {
    const auto* measure = std::get_if<ast::Item::Measure>(&item);
    if (measure && measure->name == name) return measure;
  }
  return nullptr;
}

}  // namespace lsp
