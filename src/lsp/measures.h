#pragma once
// Units of measure as names: a `measure` item declares one, and every unit
// written after a numeric literal or in a derived measure uses some. The
// tree keeps no spans inside units, so the names are read off the text of
// the spans that the tree does keep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"

namespace lsp {

struct MeasureName {
  std::string name;
  lexer::token::Span span;
  bool declaration = false;  // the name of a `measure` item
};

// Every measure name written in the module, in source order. `units` are
// the resolver's unit spans of numeric literals.
std::vector<MeasureName> measure_names(const parser::ast::Module& module,
                                       const std::vector<lexer::token::Span>& units,
                                       std::string_view text);

// The measure name whose span holds the offset.
std::optional<MeasureName> measure_at(const std::vector<MeasureName>& names, uint64_t offset);

// The first `measure` item named so.
const parser::ast::Item::Measure* measure_item(const parser::ast::Module& module,
                                               std::string_view name);

}  // namespace lsp
