#include "lsp/edit_splice.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <variant>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/line_breaks.h"

namespace lsp {

namespace ast = parser::ast;
using lexer::token::Span;

namespace {

uint64_t splice_anchor(const ast::Item& item) {
  return std::visit([](const auto& alternative) { return alternative.span.start; },
                    static_cast<const ast::ItemVariant&>(item));
}

// The start of the line that holds `offset`: after the nearest line break
// before it, of whichever kind. An offset between the two bytes of CR LF is
// on the carriage return's line. Only the line itself is read.
uint64_t line_start_of(std::string_view text, uint64_t offset) {
  for (uint64_t at = std::min<uint64_t>(offset, text.size()); at > 0; --at)
    if (support::is_line_break(text, at - 1)) return at;
  return 0;
}

// Whether the line starting at `start` is a doc comment line.
bool doc_line(std::string_view text, uint64_t start) {
  return start + 1 < text.size() && text[start] == '#' && text[start + 1] == '#';
}

// The length of the longest common prefix, compared a block at a time.
size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr size_t kBlock = 4096;
  const size_t n = std::min(a.size(), b.size());
  size_t at = 0;
  while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

// The length of the longest common suffix, at most `limit`.
size_t common_suffix(std::string_view a, std::string_view b, size_t limit) {
  constexpr size_t kBlock = 4096;
  size_t at = 0;
  while (at + kBlock <= limit &&
         std::memcmp(a.data() + a.size() - at - kBlock, b.data() + b.size() - at - kBlock,
                     kBlock) == 0)
    at += kBlock;
  while (at < limit && a[a.size() - 1 - at] == b[b.size() - 1 - at]) ++at;
  return at;
}

// How many items the search for the values an edit may retype looks at
// before it gives up: then every item may be retyped.
constexpr size_t kReachBudget = 512;

bool value_item(const ast::Item& item) {
  return std::holds_alternative<ast::LetBinding>(item) || std::holds_alternative<ast::Expr>(item);
}

// Whether a binding's type may keep variables that a use fixes: a computed
// value (an alias of another value included), a mutable one, or anything
// but a function, a literal, a type or an extern. A function or a literal is
// generalised where it stands.
bool fixed_by_first_use(const ast::Item& item) {
  const auto* let = std::get_if<ast::LetBinding>(&item);
  if (!let) return !std::holds_alternative<ast::Item::Extern>(item) &&
                   !std::holds_alternative<ast::Item::Type>(item);
  if (let->mutable_) return true;
  if (!let->params.empty()) return false;
  using K = ast::ExprKind;
  const auto& kind = static_cast<const ast::ExprKindVariant&>(let->body.kind);
  return !(std::holds_alternative<K::Lambda>(kind) || std::holds_alternative<K::Int>(kind) ||
           std::holds_alternative<K::Float>(kind) || std::holds_alternative<K::Str>(kind) ||
           std::holds_alternative<K::Bool>(kind) || std::holds_alternative<K::Unit>(kind));
}

// The top-level names an item uses (resolved to no local binder), plain or
// as members of nested modules.
template <class Use>
void names_used(const ast::Item& item, Use&& use) {
  const resolve::Resolver walked = resolve::walk(&item, &item + 1);
  for (const resolve::Reference& ref : walked.refs)
    if (const auto* global = std::get_if<resolve::Target::Global>(&ref.target)) use(global->name);
  for (const resolve::QualRef& qual : walked.quals) use(qual.module + "." + qual.name);
  for (const resolve::TypeRef& type : walked.types) use(type.name);
}

// The names an item defines at the top level.
template <class Define>
void names_defined(const ast::Item& item, Define&& define) {
  if (const auto* let = std::get_if<ast::LetBinding>(&item))
    for (auto& [name, span] : resolve::let_target_vars(*let)) define(name);
}

}  // namespace

TreeOutline outline_of(const ast::Module& module, std::string_view text) {
  TreeOutline outline;
  outline.starts.reserve(module.items.size());
  for (const ast::Item& item : module.items) {
    uint64_t start = line_start_of(text, std::min<uint64_t>(splice_anchor(item), text.size()));
    // The doc comment lines above an item belong to it.
    while (start > 0) {
      const uint64_t above = line_start_of(text, start - 1);
      if (!doc_line(text, above)) break;
      start = above;
    }
    if (!outline.starts.empty()) start = std::max(start, outline.starts.back());
    outline.starts.push_back(start);
  }
  outline.symbols = resolve::definitions(module);
  outline.symbol_items.reserve(outline.symbols.size());
  for (const resolve::Symbol& symbol : outline.symbols) {
    const size_t item = item_at(outline, symbol.span.start);
    outline.symbol_items.push_back(item);
    std::vector<size_t>& items = outline.defining[symbol.name];
    if (items.empty() || items.back() != item) items.push_back(item);
  }
  return outline;
}

std::pair<size_t, size_t> item_group(const TreeOutline& outline, size_t item) {
  size_t first = item;
  size_t last = item + 1;
  while (first > 0 && outline.starts[first - 1] == outline.starts[item]) --first;
  while (last < outline.starts.size() && outline.starts[last] == outline.starts[item]) ++last;
  return {first, last};
}

size_t item_at(const TreeOutline& outline, uint64_t offset) {
  auto after = std::upper_bound(outline.starts.begin(), outline.starts.end(), offset);
  if (after == outline.starts.begin()) return 0;
  return static_cast<size_t>(after - outline.starts.begin()) - 1;
}

std::optional<uint64_t> EditSplice::to_old(uint64_t offset) const {
  if (offset < old_begin) return offset;
  if (offset >= new_end) return offset - new_end + old_end;
  return std::nullopt;
}

std::optional<Span> EditSplice::to_new(Span span) const {
  if (span.end <= old_begin && span.start < old_begin) return span;
  if (span.start >= old_end)
    return Span{span.start - old_end + new_end, span.end - old_end + new_end};
  return std::nullopt;
}

std::optional<EditSplice> splice_edit(const ast::Module& old_tree, const TreeOutline& outline,
                                      std::string_view old_text, std::string_view new_text) {
  const std::vector<ast::Item>& old_items = old_tree.items;
  const size_t n = old_items.size();
  if (n == 0 || outline.starts.size() != n) return std::nullopt;
  // The changed lines: whole lines, so that the lines after them keep their
  // characters and only move. A carriage return that ends the common prefix
  // may be a line break in one text and the first half of CR LF in the
  // other: its line is changed.
  size_t same = common_prefix(old_text, new_text);
  if (same > 0 && old_text[same - 1] == '\r') --same;
  const uint64_t prefix = line_start_of(old_text, same);
  const size_t limit = std::min(old_text.size(), new_text.size()) - prefix;
  uint64_t old_changed_end = old_text.size() - common_suffix(old_text, new_text, limit);
  if (old_changed_end > 0 && !support::is_line_break(old_text, old_changed_end - 1)) {
    const size_t newline = support::find_line_break(old_text, old_changed_end);
    old_changed_end = newline == old_text.size() ? old_text.size() : newline + 1;
  }
  const int64_t delta =
      static_cast<int64_t>(new_text.size()) - static_cast<int64_t>(old_text.size());
  auto boundary = [&](size_t item) -> uint64_t {
    return item == 0 ? 0 : item < n ? outline.starts[item] : old_text.size();
  };

  // The items the changed lines touch, with one item on either side: a line
  // typed at the margin may continue the item above, and its parse may
  // differ from the old one where the item below begins.
  const size_t first_touched = item_at(outline, prefix);
  const size_t last_touched =
      old_changed_end > prefix ? item_at(outline, old_changed_end - 1) : first_touched;
  // Items that share a line go together (`let a = 1 let b = 2`).
  const size_t first_line = item_group(outline, first_touched).first;
  const bool leading_margin = first_line > 0;
  const size_t lo = leading_margin ? item_group(outline, first_line - 1).first : 0;
  const bool trailing_margin = last_touched + 1 < n;
  // One past the last item parsed.
  const size_t hi = trailing_margin ? item_group(outline, last_touched + 1).second : n;
  const uint64_t begin = boundary(lo);
  const uint64_t old_end = boundary(hi);
  const uint64_t new_end = static_cast<uint64_t>(static_cast<int64_t>(old_end) + delta);
  if (new_end < begin || new_end > new_text.size()) return std::nullopt;

  // The new text of those items, lexed and parsed alone: from an item's
  // first line the lexer starts as it does at the top of a file. Errors
  // there are those of the whole text when the items after them come out as
  // before: items that failed are left out of both trees alike.
  lexer::LexOutput lexed = lexer::Lexer::over_lines(new_text, begin, new_end).run();
  // Lines that an unclosed bracket reaches into: no item there can be the
  // old one, whatever it parses to.
  std::unordered_set<uint64_t> bracketed_lines;
  if (!lexed.errors.empty())
    for (const lexer::token::Token& token : lexed.tokens)
      if (token.depth > 0) bracketed_lines.insert(token.span.start);
  // Where each statement at the margin begins, after the first: an item
  // ends before the next of them. Text that failed to parse lies between an
  // item's end and the next item, in the old item's lines.
  std::vector<uint64_t> statements;
  {
    int64_t balance = 0;
    for (size_t i = 0; i + 1 < lexed.tokens.size(); ++i) {
      const lexer::token::Kind kind = lexed.tokens[i].kind();
      if (kind == lexer::token::Kind::Indent) ++balance;
      if (kind == lexer::token::Kind::Dedent) --balance;
      if (kind == lexer::token::Kind::Newline && balance <= 0)
        statements.push_back(lexed.tokens[i + 1].span.start);
    }
  }
  // The first line after an item's statement: its tokens end before it.
  auto line_after = [&](const ast::Item& item) -> uint64_t {
    auto next = std::upper_bound(statements.begin(), statements.end(), splice_anchor(item));
    return next == statements.end() ? new_text.size() : line_start_of(new_text, *next);
  };
  parser::Recovered parsed = parser::parse_recover(std::move(lexed.tokens));
  std::vector<ast::Item>& parsed_items = parsed.module.items;

  // The items at either end that came out as before are not replaced; the
  // margins must, or the items around them may have changed too.
  size_t lead = 0;
  while (lead < parsed_items.size() && lo + lead < hi &&
         (boundary(lo + lead + 1) <= prefix || line_after(old_items[lo + lead]) <= prefix) &&
         parsed_items[lead] == old_items[lo + lead])
    ++lead;
  if (leading_margin && lead == 0) return std::nullopt;
  size_t trail = 0;
  while (trail + lead < parsed_items.size() && hi - trail > lo + lead &&
         boundary(hi - trail - 1) >= old_changed_end) {
    const ast::Item& now = parsed_items[parsed_items.size() - 1 - trail];
    const ast::Item& before = old_items[hi - 1 - trail];
    const int64_t moved = static_cast<int64_t>(splice_anchor(before)) + delta;
    if (static_cast<int64_t>(splice_anchor(now)) != moved) break;
    if (bracketed_lines.count(splice_anchor(now))) break;
    if (!ast::equal_ignoring_spans(now, before)) break;
    ++trail;
  }
  if (trailing_margin && trail == 0) return std::nullopt;
  // What is replaced begins and ends where a line of items does.
  while (lead > 0 && lo + lead < n && outline.starts[lo + lead] == outline.starts[lo + lead - 1])
    --lead;
  while (trail > 0 && hi - trail > 0 && hi - trail < n &&
         outline.starts[hi - trail] == outline.starts[hi - trail - 1])
    --trail;

  // Where the new items begin and the kept ones resume, the lexer of the
  // whole text must be as it is at the top of a file: at the margin, outside
  // any block. A text that does not parse may hold items on indented lines.
  const uint64_t margin = lexer::Lexer::margin(new_text);
  auto at_margin = [&](uint64_t line) {
    return lexer::Lexer::margin(new_text.substr(line)) == margin;
  };
  if (begin > 0 && !at_margin(begin)) return std::nullopt;
  if (trail > 0 && !at_margin(static_cast<uint64_t>(
                       static_cast<int64_t>(boundary(hi - trail)) + delta)))
    return std::nullopt;

  EditSplice splice;
  splice.first = lo + lead;
  splice.last = hi - trail;
  // Lines that failed to parse after the last item kept before the edit
  // belong to its lines in the outline, but may parse now.
  splice.old_begin = boundary(splice.first);
  if (splice.old_begin > prefix) splice.old_begin = line_after(old_items[splice.first - 1]);
  splice.old_end = boundary(splice.last);
  splice.new_end = static_cast<uint64_t>(static_cast<int64_t>(splice.old_end) + delta);
  splice.changed.items.reserve(parsed_items.size() - lead - trail);
  for (size_t i = lead; i + trail < parsed_items.size(); ++i)
    splice.changed.items.push_back(std::move(parsed_items[i]));

  splice.values_only = true;
  auto note = [&](const ast::Item& item) {
    splice.values_only = splice.values_only && value_item(item);
    names_defined(item, [&](const std::string& name) { splice.defined.insert(name); });
  };
  for (size_t i = splice.first; i < splice.last; ++i) note(old_items[i]);
  for (const ast::Item& item : splice.changed.items) note(item);
  // The values whose types the edited items may fix: those they reach,
  // directly or through the items they use, that a use can fix. A function
  // that uses such a value carries its open type along.
  std::unordered_set<std::string> seen;
  std::unordered_set<size_t> visited;
  std::deque<std::string> names;
  auto use = [&](const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  for (size_t i = splice.first; i < splice.last; ++i) names_used(old_items[i], use);
  for (const ast::Item& item : splice.changed.items) names_used(item, use);
  while (!names.empty() && !splice.retypes_unknown) {
    const std::string name = std::move(names.front());
    names.pop_front();
    auto defining = outline.defining.find(name);
    if (defining == outline.defining.end()) continue;
    for (size_t item : defining->second) {
      if (item >= splice.first && item < splice.last) continue;  // defined by the edit
      if (fixed_by_first_use(old_items[item])) splice.fixed_by_use.insert(name);
      if (!visited.insert(item).second) continue;
      if (visited.size() > kReachBudget) {
        splice.retypes_unknown = true;
        break;
      }
      names_used(old_items[item], use);
    }
  }
  return splice;
}

bool edit_may_retype(const ast::Module& old_tree, const TreeOutline& outline,
                     const EditSplice& splice, std::pair<size_t, size_t> items, size_t budget) {
  if (!splice.values_only || splice.retypes_unknown) return true;
  if (items.first < splice.last && splice.first < items.second) return true;
  std::unordered_set<std::string> seen;
  std::unordered_set<size_t> visited;
  for (size_t item = items.first; item < items.second; ++item) visited.insert(item);
  std::deque<std::string> names;
  auto use = [&](const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  // The items' own names: a value whose first use was edited is retyped.
  for (size_t i = 0; i < outline.symbols.size(); ++i)
    if (outline.symbol_items[i] >= items.first && outline.symbol_items[i] < items.second)
      use(outline.symbols[i].name);
  for (size_t item = items.first; item < items.second; ++item)
    names_used(old_tree.items[item], use);
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (splice.defined.count(name) || splice.fixed_by_use.count(name)) return true;
    auto defining = outline.defining.find(name);
    if (defining == outline.defining.end()) continue;
    for (size_t other : defining->second) {
      if (other >= splice.first && other < splice.last) return true;
      if (!visited.insert(other).second) continue;
      if (visited.size() > budget) return true;
      names_used(old_tree.items[other], use);
    }
  }
  return false;
}

}  // namespace lsp
