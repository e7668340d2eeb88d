/*
 * Turns match patterns and for-targets into Python source text by appending to a caller-owned
 * string. One visitor walks the pattern tree, recursing on the call stack for sub-patterns, and
 * hands embedded value expressions to the expression printer. A flag passed down the recursion
 * tells an as-pattern whether its position needs parentheses. The functions returning a string
 * wrap the appending ones with a fresh buffer.
 */
#include "python_emitter/print_expr.h"
#include "support/overloaded.h"

namespace python_emitter {

namespace {

using support::overloaded;

// `first` belongs to the caller, so several calls can share one comma state: an empty list prints
// nothing and leaves the flag set, and the next call then starts without a separator.
template <class Item, class F>
void append_joined(std::string& out, const std::vector<Item>& items, bool& first, F&& each) {
  for (const Item& item : items) {
    if (!first) out += ", ";
    first = false;
    each(item);
  }
}

// An as-pattern is parenthesised only as an alternative of an or-pattern or as
// the inner pattern of another as-pattern; everything else prints bare.
void append_pattern_in(std::string& out, const PyPattern& p, bool as_needs_parens) {
  // Used for positions delimited by brackets and commas, where a bare `x as y` cannot be misread,
  // so the flag is false.
  auto sub = [&](const PyPattern& s) { append_pattern_in(out, s, false); };
  std::visit(overloaded{
                 [&](const PyPattern::Wildcard&) { out += '_'; },
                 [&](const PyPattern::Capture& n) { out += n.name; },
                 [&](const PyPattern::Value& n) { append_expr(out, n.value, 0); },
                 [&](const PyPattern::Class& n) {
                   out += n.name;
                   out += '(';
                   bool first = true;
                   append_joined(out, n.args, first, sub);
                   out += ')';
                 },
                 [&](const PyPattern::ClassKw& n) {
                   out += n.name;
                   out += '(';
                   bool first = true;
                   append_joined(out, n.kwargs, first, [&](const auto& kw) {
                     out += kw.first;
                     out += '=';
                     sub(kw.second);
                   });
                   out += ')';
                 },
                 [&](const PyPattern::Tuple& n) {
                   out += '(';
                   bool first = true;
                   append_joined(out, n.elements, first, sub);
                   out += ')';
                 },
                 [&](const PyPattern::Sequence& n) {
                   out += '[';
                   bool first = true;
                   append_joined(out, n.prefix, first, sub);
                   // The starred rest sits between the two lists and shares their flag. Prefix
                   // `a`, rest `r` and suffix `b` give `[a, *r, b]`; with both lists empty the
                   // result is `[*r]`.
                   if (n.rest) {
                     if (!first) out += ", ";
                     first = false;
                     out += '*';
                     out += *n.rest;
                   }
                   append_joined(out, n.suffix, first, sub);
                   out += ']';
                 },
                 [&](const PyPattern::Or& n) {
                   // Alternatives pass true because `as` binds looser than `|`: without
                   // parentheses, `(1 as x) | 2` would not parse as intended.
                   for (std::size_t i = 0; i < n.alternatives.size(); ++i) {
                     if (i > 0) out += " | ";
                     append_pattern_in(out, n.alternatives[i], true);
                   }
                 },
                 [&](const PyPattern::As& n) {
                   if (as_needs_parens) out += '(';
                   append_pattern_in(out, *n.pattern, true);
                   out += " as ";
                   out += n.name;
                   if (as_needs_parens) out += ')';
                 },
             },
             p.node);
}

}  // namespace

void append_pattern(std::string& out, const PyPattern& p) { append_pattern_in(out, p, false); }

std::string pattern(const PyPattern& p) {
  std::string out;
  append_pattern(out, p);
  return out;
}

// A name prints bare and a tuple in parentheses at every level, so nesting survives: `(a, (b,
// c))`. Nested tuples recurse on the call stack.
void append_for_target(std::string& out, const PyForTarget& target) {
  if (const auto* name = std::get_if<PyForTarget::Name>(&target.node)) {
    out += name->name;
    return;
  }
  out += '(';
  bool first = true;
  for (const PyForTarget& element : std::get<PyForTarget::Tuple>(target.node).elements) {
    if (!first) out += ", ";
    first = false;
    append_for_target(out, element);
  }
  out += ')';
}

std::string for_target(const PyForTarget& target) {
  std::string out;
  append_for_target(out, target);
  return out;
}

}  // namespace python_emitter
