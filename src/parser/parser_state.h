#pragma once
// The parsing state shared by every grammar file of the parser: the token
// list, the cursor, the offside frames of computation-expression items and the
// nesting counter that bounds recursion. Each grammar area (items, bindings,
// expressions, patterns, computation expressions, types, declarations) adds
// its methods in its own .cpp file; the entry points are in parser.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/token.h"
#include "parser/ast/ast.h"
#include "parser/describe.h"
#include "parser/parse_error.h"
#include "parser/parser.h"

namespace parser {

// A failed parsing step returns this; it converts to an empty value of the
// step's result type, which the caller never looks at (see Parser::failed).
struct Failed {
  template <class T>
  operator T() const {  // NOLINT: implicit on purpose
    return T();
  }
};

// Runs a step and binds its value to `var`, or returns at once when the step
// failed. The value is returned directly (no wrapper), so building a node
// moves it only where it goes.
#define ORVEL_PTRY(var, expr) \
  auto var = (expr);          \
  if (failed()) return Failed()

// Runs a step that reports success as a bool (expect) and returns at once
// when it failed.
#define ORVEL_PCHECK(expr)        \
  do {                            \
    if (!(expr)) return Failed{}; \
  } while (0)

// First capacities of the lists the grammar builds: most lists of several
// elements (tuples, list literals, arms, statements, fields) stay within the
// first, and parameter and argument lists within the second, so that a list
// is usually allocated once instead of growing 1, 2, 4.
inline constexpr size_t kListReserve = 4;
inline constexpr size_t kShortListReserve = 2;

// A finished list keeps only the room its elements take: the tree lives
// through checking and lowering, and the spare room of its many short lists
// was a fifth of its size.
template <class T>
void fit(std::vector<T>& list) {
  if (list.capacity() != list.size()) list.shrink_to_fit();
}

// One computation-expression item being parsed: what the offside rule needs
// to decide whether a token starting a physical line still belongs to it.
struct CeFrame {
  // "let!", "let", "return!", "return", "yield!", "yield", "do!", "for", or
  // "expression" for a bare expression item.
  std::string_view label;
  uint32_t column = 0;  // byte column of the item's first token
  uint32_t depth = 0;   // bracket depth of the tokens directly inside the braces
  uint32_t line = 0;    // line of the item's first token
};

namespace detail {

// The operator levels of expressions, folded by precedence climbing
// (parse_expr.cpp); the pending operators and operands of every active call
// share one pair of stacks in the parser.
enum class OpClass : uint8_t { Pipe, Compose, Binary, Compare, Not, Try, Neg };

struct OpInfo {
  OpClass cls;
  ast::BinOp op = ast::BinOp::Add;  // Binary and Compare
  uint8_t prec = 0;
  bool right = false;     // right-associative
  bool backward = false;  // `<|`, `<<`
};

struct PendingOp {
  OpInfo info;
  uint64_t start;  // for a prefix operator, its own token's start
};

struct Operand {
  std::unique_ptr<ast::Expr> expr;
  uint64_t start;  // where the operand's first token starts (a prefix operator's included)
};

// A parenthesis being read by parse_pipe: where it opened and the tuple
// elements before the current one.
struct OpenParen {
  uint64_t start;
  std::vector<ast::Expr> elems;
};

// One operator expression being read by parse_pipe (the whole expression, or
// an element inside parentheses): its part of the operator and operand
// stacks, the application being built, its open parenthesis and, inside
// parentheses, the targets of the assignments it is the value of.
struct Nest {
  size_t op_base = 0;
  size_t operand_base = 0;
  uint64_t expr_start = 0;     // before any prefix operator
  uint64_t operand_start = 0;  // the current operand's head, after its prefixes
  bool allow_not = true;
  bool in_ce = false;
  std::optional<lexer::token::LineStart> head_pos;  // of the operand's head, inside a CE
  std::optional<ast::Expr> func;                    // the application so far
  std::optional<OpenParen> paren;
  std::vector<Operand> targets;  // of `<-`, waiting for their values
};

}  // namespace detail

// Every parsing operation starts at the current token, leaves the cursor on
// the first token it did not consume and returns what it built. The first
// syntax error is recorded in the parser (`fail`); from then on every
// operation returns at once with an empty value, up to the entry point, which
// reports the recorded error.
class Parser {
 public:
  using Token = lexer::token::Token;
  using Kind = lexer::token::Kind;

  // A parser over its own token list (which must end with Eof).
  explicit Parser(std::vector<Token> tokens);
  // A parser over the tokens of an f-string hole, owned by the enclosing
  // parser's token; it continues the enclosing parser's nesting count.
  Parser(const std::vector<Token>& hole_tokens, uint32_t nesting);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- cursor (parser_core.cpp) ----
  const Token& cur() const { return toks_[pc_]; }
  const Token& peek() const { return toks_[clamp(pc_ + 1)]; }
  const Token& peek3() const { return toks_[clamp(pc_ + 2)]; }
  const Token& peek4() const { return toks_[clamp(pc_ + 3)]; }
  bool at(Kind k) const { return cur().kind() == k; }
  bool at_ident(std::string_view text) const { return at(Kind::Ident) && cur().tok.text() == text; }
  size_t pc() const { return pc_; }
  // The token list the parser owns, emptied but with its capacity; the
  // parser must not be used after.
  std::vector<Token> take_spent_tokens() {
    owned_.clear();
    toks_ = nullptr;
    count_ = 0;
    return std::move(owned_);
  }
  // Consumes the current token (never moves past the final Eof).
  const Token& bump() {
    const Token& token = toks_[pc_];
    if (token.line_start) last_line_head_ = pc_;
    if (pc_ + 1 < count_) ++pc_;
    return token;
  }
  // Consumes the current token (Ident, Str, DocComment) and returns its text,
  // moved out of the token list when the parser owns it: a consumed token's
  // text is never read again.
  std::string bump_text();
  bool eat(Kind k) {
    if (!at(k)) return false;
    bump();
    return true;
  }
  // Consumes a token of kind `k`, or records the located error "expected
  // {what}" and returns false.
  bool expect(Kind k, std::string_view what) {
    if (eat(k)) return true;
    return expected(what);
  }
  bool expected(std::string_view what);
  // A located error at the current token: "{message}, found {description}";
  // where a habit of another language begins, that habit's error instead.
  ParseError error(std::string_view message) const;
  // Records the first error of the parse; the step returns the result.
  Failed fail(ParseError e) {
    if (!error_) error_ = std::move(e);
    return Failed{};
  }
  bool failed() const { return error_.has_value(); }
  // The recorded error, which is cleared (for resynchronising after it).
  ParseError take_error() {
    ParseError e = std::move(*error_);
    error_.reset();
    return e;
  }
  uint64_t start() const { return cur().span.start; }
  // End of the last consumed token (0 before anything was consumed).
  uint64_t last_end() const { return pc_ == 0 ? 0 : toks_[pc_ - 1].span.end; }
  lexer::token::Span span_from(uint64_t start) const { return {start, last_end()}; }
  template <class K>
  ast::Expr mk(K&& kind, uint64_t start) const {
    return ast::Expr(std::forward<K>(kind), span_from(start));
  }
  std::string parse_ident(std::string_view what);
  std::string parse_upper_ident(std::string_view what);

  // ---- items and bindings (parser_core.cpp, parse_binding.cpp) ----
  std::optional<std::string> collect_docs();
  ast::Item parse_item();
  ast::LetBinding parse_let_binding();
  std::pair<ast::Pattern, lexer::token::Span> parse_binding_target();
  ast::Param parse_param();
  bool at_param_start() const {
    return at(Kind::Ident) || at(Kind::LParen) || at(Kind::Underscore);
  }
  ast::Item parse_active_pattern();

  // ---- expressions (parse_expr.cpp, parse_atom.cpp) ----
  ast::Expr parse_expr();
  void parse_assignments(ast::Expr& value, uint64_t start);
  // Every operator level from the pipes down to `**`, by precedence climbing.
  ast::Expr parse_pipe();
  // `.name` field accesses after an atom that starts at `start`.
  void parse_fields(ast::Expr& expr, uint64_t start);
  ast::Expr parse_if_rest(uint64_t start);
  // `then` after the condition `cond`.
  bool expect_then(const ast::Expr& cond);
  ast::Expr parse_match();
  ast::Expr parse_lambda();
  ast::Expr parse_block();
  ast::Expr parse_block_or_expr();
  ast::Expr parse_record_literal(std::string type_name, lexer::token::Span type_span,
                                 uint64_t start);

  // ---- patterns (parse_pattern.cpp) ----
  ast::Pattern parse_pattern();
  ast::Pattern parse_pattern_app();
  ast::Pattern parse_atom_pattern();
  std::string maybe_qualify_ctor(std::string name);
  ast::Pattern parse_record_pattern_body(std::string type_name, lexer::token::Span type_span);

  // ---- computation expressions (parse_ce.cpp) ----
  ast::Expr parse_ce(ast::CeBuilder builder, uint64_t start);
  ast::CeItem parse_ce_item(uint32_t depth);
  const std::vector<CeFrame>& frames() const { return frames_; }

  // ---- types and units (parse_type.cpp) ----
  ast::TypeExpr parse_type();
  ast::TypeExpr parse_type_atom();
  std::pair<std::string, lexer::token::Span> parse_type_name();
  // A unit of measure is written right after a numeric literal: `9.81<m>`.
  bool unit_follows() const { return at(Kind::Lt) && cur().span.start == last_end(); }
  ast::Expr maybe_unit(ast::ExprKind literal, uint64_t start);
  ast::UnitExpr parse_unit_body();
  std::pair<std::string, int32_t> parse_unit_factor(int32_t sign);

  // ---- declarations (parse_decl.cpp) ----
  // The name, the type parameters and `=` of a type declaration.
  bool parse_type_head(ast::Item::Type& decl);
  ast::Item parse_type_decl();
  ast::Item parse_opaque_type();
  ast::Item parse_extern_type();
  ast::Item parse_extern_import();
  ast::Item parse_extern_value();
  ast::Item parse_measure();
  ast::Item parse_module();
  ast::Item parse_import();
  ast::VariantDecl parse_variant();
  std::vector<ast::FieldDecl> parse_record_decl_fields();
  std::vector<std::pair<std::string, ast::ExternArg>> parse_extern_kwargs();

  // The deepest nesting of expressions, patterns, types, blocks and
  // computation-expression items accepted before the parser gives up with a
  // syntax error instead of risking the stack. A level costs a few kilobytes
  // of stack (several times that in sanitizer builds), so the limit keeps the
  // whole descent within a few megabytes everywhere.
  static constexpr uint32_t kMaxNesting = 256;

 private:
  size_t clamp(size_t i) const { return i < count_ ? i : count_ - 1; }

  // Counts one level of recursion for the lifetime of the guard; `too_deep`
  // tells whether the limit is passed.
  // A guard that does not count shares the level of the guard around it.
  class NestGuard {
   public:
    explicit NestGuard(Parser& p, bool counts = true)
        : p_(p), counts_(counts), outer_start_(p.level_start_) {
      if (!counts_) return;
      ++p_.nesting_;
      p_.level_start_ = p_.pc_;
    }
    ~NestGuard() {
      if (!counts_) return;
      --p_.nesting_;
      p_.level_start_ = outer_start_;
    }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
    bool too_deep() const { return p_.nesting_ > kMaxNesting; }

   private:
    Parser& p_;
    bool counts_;
    size_t outer_start_;
  };
  ParseError too_deep_error() const;

  // ---- habits of other languages (habits.cpp) ----
  std::optional<ParseError> habit(std::string_view message) const;
  // The first token of the physical line of token `at`.
  size_t line_head(size_t at) const;
  bool expect_else(uint64_t start, uint64_t keyword);
  std::optional<ParseError> deeper_last_line(size_t let_at, size_t end) const;
  // The text of token `at` when it alone ends the statement, else an ellipsis.
  std::string value_text(size_t at) const;

  // Line and byte column of the current token: its own line start, or that of
  // the nearest earlier token that begins a line plus the byte distance; none
  // when no token up to it begins a line.
  std::optional<lexer::token::LineStart> current_position() const;

  // Offside test of the current token as an application argument inside a
  // computation expression (`head` is the position of the application's first
  // token): true to take it as an argument, false to end the application; an
  // error when it is indented as a continuation but not far enough.
  bool offside_accepts(const std::optional<lexer::token::LineStart>& head);

  // A body inside brackets: a lambda's, or one that begins a line of its own
  // (a branch, an arm, the value of a computation-expression `let`). Where it
  // begins (byte column, bracket depth, token index): a line that begins at
  // its column is a second line of a block, which brackets cannot hold. The
  // kind chooses what the error advises instead.
  enum class BodyKind : uint8_t { Function, Value, CeItem };
  struct BracketBody {
    uint32_t column = 0;
    uint32_t depth = 0;
    size_t first = 0;
    BodyKind kind = BodyKind::Value;
  };
  // Registers the body that begins at the current token for the lifetime of
  // the scope, when `open` says so.
  class BodyScope {
   public:
    BodyScope(Parser& p, BodyKind kind, bool open);
    ~BodyScope() {
      if (open_) p_.bracket_bodies_.pop_back();
    }
    BodyScope(const BodyScope&) = delete;
    BodyScope& operator=(const BodyScope&) = delete;

   private:
    Parser& p_;
    bool open_ = false;
  };
  // Whether the current token, inside brackets, begins a line of its own.
  bool body_begins_line() const { return cur().depth > 0 && cur().line_start.has_value(); }
  ParseError bracket_block_error(size_t first, BodyKind kind) const;
  // False, with the error recorded, when the current token begins a line at
  // the column of an enclosing body in the same brackets.
  bool continues_bracket_body();
  // `let y = x + 1 in y * 2`: the `in` of other languages, read as an
  // argument, in the value that begins at token `value_at`.
  std::optional<ParseError> let_in_error(size_t value_at) const;

  ast::Expr parse_expr_head(uint64_t start);
  ast::Expr parse_atom(uint64_t start);
  ast::Expr parse_identifier_atom(uint64_t start);
  ast::Expr parse_paren_atom(uint64_t start);
  // Whether a `(` here opens a group or a tuple (not `()` or a section).
  bool at_paren_group() const;
  ast::Expr parse_list_atom(uint64_t start);
  ast::Expr parse_record_update(uint64_t start);
  ast::Expr parse_fstring(uint64_t start);
  ast::Pattern parse_list_pattern();
  ast::Pattern parse_paren_pattern();
  ast::CeItem parse_for_item(const CeFrame& frame, uint32_t depth);
  bool check_pass_through(const ast::TypeExpr& ty, bool has_receiver,
                          const std::vector<std::pair<std::string, ast::ExternArg>>& kwargs,
                          uint64_t start);

  std::vector<Token> owned_;
  const Token* toks_ = nullptr;
  size_t count_ = 0;
  size_t pc_ = 0;
  // Index of the last consumed token that begins a physical line.
  std::optional<size_t> last_line_head_;
  std::vector<CeFrame> frames_;
  // The `match`es inside brackets being parsed, outermost first. Nothing but
  // the next `case` ends a match's arms there, so a nested one would take the
  // outer one's `case` lines; their columns tell it apart.
  struct BracketMatch {
    uint32_t column = 0;  // where its arms line up (byte column)
    uint32_t depth = 0;   // bracket depth of the `match` keyword
  };
  std::vector<BracketMatch> bracket_matches_;
  std::vector<BracketBody> bracket_bodies_;
  uint32_t nesting_ = 0;
  // Where the innermost counted level began (a token index), and whether the
  // next parse_expr shares that level instead of counting one of its own: an
  // expression that a parenthesis opening that level holds, or a statement of
  // a block, adds no recursion that the level does not already bound (each
  // uncounted call sits directly in a counted one). So the parenthesised or
  // laid-out canonical text of a nest counts as many levels as the nest.
  size_t level_start_ = SIZE_MAX;
  bool shares_level_ = false;
  std::optional<ParseError> error_;
  // A parser of an f-string hole's tokens.
  bool in_hole_ = false;
  // Each parse_pipe call works above the sizes it found, so nested calls
  // reuse this storage instead of allocating their own.
  std::vector<detail::PendingOp> op_stack_;
  std::vector<detail::Operand> operand_stack_;
  std::vector<detail::Nest> nest_stack_;
};

}  // namespace parser
