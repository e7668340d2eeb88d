/*
 * Builds the checker's diagnostic texts: type errors pair theirs with the caller's span, while a
 * hole's text comes from its own fields and omits its span.
 */
#include "types/errors.h"

#include "types/show.h"

namespace types {

TypeError mismatch(const Ty& expected, const Ty& found, lexer::token::Span span) {
  auto [expected_text, found_text] = show_pair(expected, found);
  return TypeError{"type mismatch: expected " + expected_text + ", found " + found_text, span};
}

// A namespace-scope const is internal by default; the header's earlier `extern` declaration gives
// this one external linkage.
const char* const kUnitOverflowMessage =
    "unit exponent overflow: an exponent of a unit of measure leaves the range "
    "-2147483648..2147483647";

TypeError unit_overflow(lexer::token::Span span) { return TypeError{kUnitOverflowMessage, span}; }

namespace {

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  // The separator precedes each item but the first, so an empty list yields an empty string.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string Hole::message(const Hole& hole) {
  std::string out = hole.name ? "hole `?" + *hole.name + "` has type `" + hole.ty + "`"
                              : "hole `?` has type `" + hole.ty + "`";
  // An empty list drops its label too: with refinements alone, the type is followed directly by
  // "or:".
  if (!hole.fits.empty()) out += " \u2014 try: " + join(hole.fits, ", ");
  if (!hole.refinements.empty()) out += " \u2014 or: " + join(hole.refinements, ", ");
  return out;
}

}  // namespace types
