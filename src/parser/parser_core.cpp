// The parser's cursor, its two entry points, doc comments and the dispatch of
// top-level items.

#include <string>
#include <utility>

#include "parser/parser.h"
#include "parser/parser_state.h"
#include "support/overloaded.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;
using lexer::token::Token;

namespace {

std::vector<Token> with_eof(std::vector<Token> tokens) {
  // The lexer always ends its list with Eof; a list built elsewhere without
  // one gets one, so that the cursor always has a last token to rest on.
  if (tokens.empty() || tokens.back().kind() != Kind::Eof) {
    // The added Eof has an empty span at the end of the last token: a list ending at offset 40
    // gets 40 to 40, an empty list 0 to 0.
    uint64_t end = tokens.empty() ? 0 : tokens.back().span.end;
    tokens.emplace_back();  // a default token is Eof
    tokens.back().span = Span{end, end};
  }
  return tokens;
}

}  // namespace

// The cursor reads through `toks_`, which points into the buffer of `owned_`. That list must not
// grow or be replaced while parsing goes on.
Parser::Parser(std::vector<Token> tokens) : owned_(with_eof(std::move(tokens))) {
  toks_ = owned_.data();
  count_ = owned_.size();
}

// Reads the caller's list in place when it already ends with Eof, so that list must outlive the
// parser; otherwise a completed copy is kept in `owned_`. Nesting starts from the depth passed in
// instead of zero.
Parser::Parser(const std::vector<Token>& hole_tokens, uint32_t nesting)
    : nesting_(nesting), in_hole_(true) {
  if (hole_tokens.empty() || hole_tokens.back().kind() != Kind::Eof) {
    owned_ = with_eof(hole_tokens);
    toks_ = owned_.data();
    count_ = owned_.size();
  } else {
    toks_ = hole_tokens.data();
    count_ = hole_tokens.size();
  }
}

// ---- cursor ----

std::string Parser::bump_text() {
  // The text is copied out before the cursor moves on, since it belongs to the token being left.
  std::string text(toks_[pc_].tok.text());
  bump();
  return text;
}

bool Parser::expected(std::string_view what) {
  fail(error("expected " + std::string(what)));
  return false;
}

// Only builds the error; the caller hands it to fail(). An error from habit() replaces the message
// entirely. Otherwise the current token is appended, so "expected a pattern" becomes "expected a
// pattern, found ..." and messages passed in should not describe the token themselves.
ParseError Parser::error(std::string_view message) const {
  if (std::optional<ParseError> habit_error = habit(message)) return std::move(*habit_error);
  std::string text(message);
  text += ", found ";
  text += describe(cur());
  return ParseError{std::move(text), cur().span};
}

// On a mismatch the token is not consumed, so the error points at it. `what` must read well after
// "expected ".
std::string Parser::parse_ident(std::string_view what) {
  if (!at(Kind::Ident)) return fail(error("expected " + std::string(what)));
  return bump_text();
}

std::string Parser::parse_upper_ident(std::string_view what) {
  if (!at(Kind::Ident) || !is_upper(cur().tok.text())) {
    return fail(error("expected " + std::string(what)));
  }
  return bump_text();
}

ParseError Parser::too_deep_error() const {
  return ParseError{"nesting is too deep (more than " + std::to_string(kMaxNesting) +
                        " levels) — bind inner parts with `let` to flatten it",
                    cur().span};
}

// A token without a position of its own is placed relative to the last line head: with the head at
// column 5 and offset 100, a token at offset 108 is at column 13. This needs `last_line_head_` to
// index a token whose `line_start` is set, on the same line as the current one. With no head
// recorded the result is empty.
std::optional<lexer::token::LineStart> Parser::current_position() const {
  const Token& token = cur();
  if (token.line_start) return token.line_start;
  if (!last_line_head_) return std::nullopt;
  const Token& head = toks_[*last_line_head_];
  return lexer::token::LineStart{
      head.line_start->line,
      head.line_start->column + static_cast<uint32_t>(token.span.start - head.span.start)};
}

// ---- doc comments and items ----

std::optional<std::string> Parser::collect_docs() {
  std::optional<std::string> doc;
  while (at(Kind::DocComment)) {
    if (doc) {
      *doc += '\n';
      *doc += bump_text();
    } else {
      doc = bump_text();
    }
    while (at(Kind::Newline)) bump();
  }
  return doc;
}

void attach_doc(ast::Item& item, std::optional<std::string> doc) {
  // An item without a doc comment is left untouched.
  if (!doc) return;
  // For the four kinds named here the exact overload is preferred to the generic one, which does
  // nothing for the rest.
  std::visit(support::overloaded{
                 [&](ast::Item::Type& t) { t.doc = std::move(doc); },
                 [&](ast::Item::Extern& e) { e.doc = std::move(doc); },
                 [&](ast::LetBinding& b) { b.doc = std::move(doc); },
                 [&](ast::Item::ActivePattern& a) { a.doc = std::move(doc); },
                 [](auto&) {},
             },
             static_cast<ast::ItemVariant&>(item));
}

// Chooses the form by lookahead alone and leaves the opening tokens for the chosen method to
// consume. parse_recover relies on an unmoved cursor to tell that an item failed at its very first
// token.
ast::Item Parser::parse_item() {
  switch (cur().kind()) {
    case Kind::Ident:
      // `opaque` is an ordinary identifier unless `type` follows; otherwise it falls through to
      // the expression case.
      if (cur().tok.text() == "opaque" && peek().kind() == Kind::Type) return parse_opaque_type();
      break;
    case Kind::Let:
      // `let (|` opens an active pattern, while `let (a, b)` is a binding with a tuple target, so
      // the token after the parenthesis has to be checked too.
      if (peek().kind() == Kind::LParen && peek3().kind() == Kind::Bar) {
        return parse_active_pattern();
      } else {
        return ast::Item(parse_let_binding());
      }
    case Kind::Type: return parse_type_decl();
    case Kind::Measure: return parse_measure();
    case Kind::Extern:
      if (peek().kind() == Kind::Type) return parse_extern_type();
      if (peek().kind() == Kind::Import) return parse_extern_import();
      return parse_extern_value();
    case Kind::Module: return parse_module();
    case Kind::Import: return parse_import();
    case Kind::Indent:
      // Lines indented with no block opened above them (see the lexer's
      // layout): reported at their first line, and skipped as one.
      return fail(ParseError{"expected an item, found " + describe(cur()) +
                                 " — no line above it opens a block; restore the line that "
                                 "should open it, or unindent these lines",
                             cur().span});
    default: break;
  }
  ORVEL_PTRY(expr, parse_expr());
  return ast::Item(std::move(expr));
}

// ---- entry points ----

namespace {

// Programs have about one top-level item per 25 tokens; reserving a little
// more saves moving every item while the list grows.
size_t estimated_items(size_t tokens) { return tokens / 16 + 4; }

}  // namespace

support::Result<ast::Module, ParseError> parse(std::vector<Token> tokens) {
  // Read before the list is moved into the parser, after which its size is no longer reliable.
  const size_t token_count = tokens.size();
  Parser p(std::move(tokens));
  ast::Module module;
  module.items.reserve(estimated_items(token_count));
  while (p.at(Kind::Newline)) p.bump();
  while (!p.at(Kind::Eof)) {
    std::optional<std::string> doc = p.collect_docs();
    // Doc comments at the end of the source have no item to belong to and are dropped; without
    // this check parse_item would report an error at Eof.
    if (p.at(Kind::Eof)) break;
    // The item is built in its place in the list; a failed parse discards
    // the whole module.
    module.items.push_back(p.parse_item());
    if (p.failed()) return support::err(p.take_error());
    attach_doc(module.items.back(), std::move(doc));
    while (p.at(Kind::Newline)) p.bump();
  }
  return module;
}

Recovered parse_recover(std::vector<Token> tokens, std::vector<ast::Item> items) {
  const size_t token_count = tokens.size();
  Parser p(std::move(tokens));
  Recovered out;
  // Clearing destroys the old items but keeps the capacity, which is the point of passing the list
  // in.
  items.clear();
  out.module.items = std::move(items);
  out.module.items.reserve(estimated_items(token_count));
  while (p.at(Kind::Newline)) p.bump();
  while (!p.at(Kind::Eof)) {
    std::optional<std::string> doc = p.collect_docs();
    if (p.at(Kind::Eof)) break;
    // Remembered so that a failure that consumed nothing can be told apart and the cursor pushed
    // on; otherwise the same token could fail again.
    size_t item_start = p.pc();
    out.module.items.push_back(p.parse_item());
    if (!p.failed()) {
      attach_doc(out.module.items.back(), std::move(doc));
    } else {
      // Removes the placeholder left by the failed parse, so the list holds only items that
      // parsed. Its doc comment is dropped with it.
      out.module.items.pop_back();
      out.errors.push_back(p.take_error());
      // A block that the item could not begin with is skipped whole.
      if (p.pc() == item_start && !p.at(Kind::Indent)) p.bump();
      // Skip to the end of the statement, treating an indented block that
      // opened inside the failed item as part of it.
      int64_t balance = 0;
      // With Indent, Newline, Dedent, Newline ahead, the balance is 1 at the first Newline, which
      // is passed over, and 0 at the second, which ends the skip. If the failure lay inside a
      // block, its Dedent takes the balance below zero, hence the test for `<= 0`.
      while (!p.at(Kind::Eof)) {
        if (p.at(Kind::Newline) && balance <= 0) break;
        if (p.at(Kind::Indent)) ++balance;
        if (p.at(Kind::Dedent)) --balance;
        p.bump();
      }
    }
    while (p.at(Kind::Newline)) p.bump();
  }
  // Has to come last, since it takes the token list the cursor reads from.
  out.spent_tokens = p.take_spent_tokens();
  return out;
}

// ---- small shared queries ----

bool is_upper(std::string_view text) {
  // Empty text and invalid UTF-8 count as not uppercase, and so do `_` and digits. The parser uses
  // this to tell constructors and type names from variables.
  if (text.empty()) return false;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return first >= 'A' && first <= 'Z';
  auto decoded = support::unicode::decode_utf8(text, 0);
  return decoded.valid && support::unicode::is_uppercase(decoded.cp);
}

bool starts_ce_item(const Token& token) {
  switch (token.kind()) {
    case Kind::Let:
    case Kind::Return:
    case Kind::Yield:
    case Kind::Do: return true;
    case Kind::Ident: return token.tok.text() == "for";
    default: return false;
  }
}

// Tuples and records are searched depth first and the first refutable part is reported: `(x, (1,
// y))` gives "a literal pattern". A constructor counts as refutable whatever its type, since only
// the shape is examined. There is no catch-all overload, so a new pattern kind won't compile until
// it is handled here.
std::optional<std::string_view> refutable_shape(const ast::Pattern& pattern) {
  using P = ast::Pattern;
  return std::visit(
      support::overloaded{
          [](const P::Wildcard&) -> std::optional<std::string_view> { return std::nullopt; },
          [](const P::Var&) -> std::optional<std::string_view> { return std::nullopt; },
          [](const P::Int&) -> std::optional<std::string_view> { return "a literal pattern"; },
          [](const P::Str&) -> std::optional<std::string_view> { return "a literal pattern"; },
          [](const P::Bool&) -> std::optional<std::string_view> { return "a literal pattern"; },
          [](const P::Ctor&) -> std::optional<std::string_view> { return "a constructor pattern"; },
          [](const P::Record& r) -> std::optional<std::string_view> {
            for (const auto& field : r.fields) {
              if (auto part = refutable_shape(field.pattern)) return part;
            }
            return std::nullopt;
          },
          [](const P::Tuple& t) -> std::optional<std::string_view> {
            for (const auto& elem : t.elems) {
              if (auto part = refutable_shape(elem)) return part;
            }
            return std::nullopt;
          },
          [](const P::List&) -> std::optional<std::string_view> { return "a list pattern"; },
          [](const P::Or&) -> std::optional<std::string_view> { return "an or-pattern"; },
          [](const P::As&) -> std::optional<std::string_view> { return "an as-pattern"; },
      },
      static_cast<const ast::PatternVariant&>(pattern));
}

// Follows the return side of the right-nested chain built by parse_type: `unit -> int -> unit ->
// string` gives 2. The final result is not a parameter, so `int -> unit` gives 0, and function
// types used as parameters are not searched.
size_t type_unit_param_count(const ast::TypeExpr& type) {
  size_t count = 0;
  const ast::TypeExpr* t = &type;
  while (const auto* fun = std::get_if<ast::TypeExpr::Fun>(t)) {
    const auto* param = std::get_if<ast::TypeExpr::Named>(fun->param.get());
    if (param && param->name == "unit" && param->args.empty()) ++count;
    t = fun->ret.get();
  }
  return count;
}

}  // namespace parser
