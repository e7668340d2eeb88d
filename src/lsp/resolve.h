#pragma once
// Name resolution for the language server, over the syntax tree alone:
// `definitions` lists what a module defines at its top level, and `walk` runs
// a scope-aware pass that records every use of a name with what it refers to,
// every qualified use `M.x`, every use of a type name and every local binder.
// The position queries and `find_references` answer from those lists. Every
// query borrows the module, recomputes from scratch and never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"

namespace lsp::resolve {

using lexer::token::Span;

enum class DefKind : uint8_t {
  Value,        // a top-level `let` name or a member of a nested module
  Constructor,  // a constructor of a sum type or a case of an active pattern
  Type,         // a sum, extern or opaque type
  Record,       // a record type
  Extern,       // an extern value
  Measure,      // a unit of measure
  Module,       // an imported module
};

// One top-level definition; a nested module's member is named "M.x".
struct Symbol {
  std::string name;
  Span span;
  DefKind kind = DefKind::Value;

  friend bool operator==(const Symbol&, const Symbol&) = default;
};

struct TargetCases {
  // Bound by a local binder, identified by the span of the binder's name.
  struct Local {
    Span span;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // Bound by no enclosing scope: a top-level name, a constructor, a built-in,
  // or a name defined nowhere. A top-level value may be bound more than
  // once; `binding` is the binder (the name's span, or an extern's) of the
  // binding in force where the name is used, none for names that no value
  // binding of the module defines.
  struct Global {
    std::string name;
    std::optional<Span> binding = std::nullopt;
    friend bool operator==(const Global&, const Global&) = default;
  };
};

using TargetVariant = std::variant<TargetCases::Local, TargetCases::Global>;

// What a use of a name refers to (`Target::Local` or `Target::Global`).
struct Target : TargetCases, TargetVariant {
  using TargetVariant::TargetVariant;
  Target() = default;
};

inline bool operator==(const Target& a, const Target& b) {
  return static_cast<const TargetVariant&>(a) == static_cast<const TargetVariant&>(b);
}

struct Reference {
  Target target;
  Span span;  // the use

  friend bool operator==(const Reference&, const Reference&) = default;
};

// A qualified use `M.x`; the span covers the whole occurrence.
struct QualRef {
  std::string module;
  std::string name;
  Span span;
  // The type name of a record literal or record pattern, not a value or a
  // constructor.
  bool type_name = false;

  friend bool operator==(const QualRef&, const QualRef&) = default;
};

// A use of a type name as written (it may contain "."), with the name's span.
struct TypeRef {
  std::string name;
  Span span;

  friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

// Names bound by one scope, each with the span of its binder.
using Scope = std::unordered_map<std::string, Span>;

// The state of one walk. The walk keeps its own work list instead of
// recursing, so arbitrarily long operator chains and elif ladders are safe.
class Resolver {
 public:
  std::vector<Scope> scopes;    // innermost last; empty before and after a walk
  std::vector<Reference> refs;  // every use of a name, in walk order
  std::vector<Span> defs;       // every local binder, in the order entered
  std::vector<QualRef> quals;   // every qualified use, in walk order
  std::vector<TypeRef> types;   // every use of a type name, in walk order
  // The field names of record patterns written as the shorthand `T { a }`,
  // where the field's name is also the binder of the variable `a`.
  std::vector<Span> puns;
  // The unit after each numeric literal with one, from `<` to `>`: unit
  // expressions keep no spans of their own, so the measure names in them
  // are read off the text (see measures.h).
  std::vector<Span> units;
  // Inside a nested module: its name and the members its bindings so far
  // define, with the binder in force, which a bare name not bound locally
  // refers to (as "M.x"), as the checker binds it.
  std::string module_name;
  std::unordered_map<std::string, Span> module_members;
  // The module's top-level value bindings (lets and externs): for each name,
  // the item index and binder of each, in source order. A use sees those of
  // the items before `view`, the last of a name being in force, and the
  // names in `own` (a function's own name, the members of its recursive
  // group), as the checker does; a name used before any binding of it refers
  // to its last, as the checker links recursive groups.
  std::unordered_map<std::string, std::vector<std::pair<size_t, Span>>> top_bindings;
  size_t view = 0;
  std::unordered_map<std::string, Span> own;

  // Appends the scope's binder spans to `defs` (in source order) and enters it.
  void push_scope(Scope scope);
  void pop_scope();

  void walk_expr(const parser::ast::Expr& expr);
  // The uses in a pattern: constructors and record type names.
  void walk_pattern(const parser::ast::Pattern& pattern);
  void walk_type(const parser::ast::TypeExpr& type);

 private:
  // One step of the walk; a node's steps are queued in order and run last in,
  // first out, so they are pushed onto the work list reversed.
  struct WalkExpr {
    const parser::ast::Expr* expr;
  };
  struct WalkCeItems {  // an item list, in a scope of its own
    const std::vector<parser::ast::CeItem>* items;
  };
  struct WalkArmPattern {
    const parser::ast::Pattern* pattern;
  };
  struct PushParams {  // the names of the parameter patterns
    const std::vector<parser::ast::Param>* params;
  };
  struct PushArmScope {  // pattern_vars of a match arm's pattern
    const parser::ast::Pattern* pattern;
  };
  struct PushForScope {  // the bound names of a `for` pattern
    const parser::ast::Pattern* pattern;
  };
  struct PushEmpty {};
  struct Pop {};
  struct BindLetTarget {  // a block `let`'s names, into the innermost scope
    const parser::ast::LetBinding* binding;
  };
  struct BindCePattern {  // a `let!` or `let` item's names, into the innermost scope
    const parser::ast::Pattern* pattern;
  };
  // A local function's own name, visible in its parameters' scope and body;
  // its binder is recorded when the block binds it.
  struct PushSelf {
    const parser::ast::LetBinding* binding;
  };
  using Task = std::variant<WalkExpr, WalkCeItems, WalkArmPattern, PushParams, PushArmScope,
                            PushForScope, PushEmpty, Pop, BindLetTarget, BindCePattern, PushSelf>;

  void run(Task task);
  void step(const Task& task);
  void visit_expr(const parser::ast::Expr& expr);
  void visit_ce_items(const std::vector<parser::ast::CeItem>& items);
  void lookup(const std::string& name, Span span);
  // Binds `name` in the innermost scope and records the binder.
  void bind(std::string_view name, Span span);
  void record_type_name(const std::string& name, Span span);

 public:
  // What a binding pattern says beyond the names it binds: the variables of
  // an or-pattern's later alternatives are uses of the first alternative's
  // binders (they are one variable), and shorthand record fields are puns.
  void note_binding_pattern(const parser::ast::Pattern& pattern);

 private:

  std::vector<Task> work_;
  std::vector<Task> pending_;  // one node's tasks in order, before reversal onto work_
};

// The top-level definitions, in item order.
std::vector<Symbol> definitions(const parser::ast::Module& module);

// The resolver after walking every item.
Resolver walk(const std::vector<parser::ast::Item>& items);
// The same over the items [first, last) of `items`: a part of a module walks
// as it does within the whole, the bindings of the items around it in force.
Resolver walk(const std::vector<parser::ast::Item>& items, size_t first, size_t last);
// The items [first, last) alone, for the names they use: a top-level name
// refers to no binding in particular.
Resolver walk(const parser::ast::Item* first, const parser::ast::Item* last);

// The binder a top-level symbol gives a use of its name: its span for a
// value or an extern, none for a type, constructor, measure or module.
std::optional<Span> binding_of(const Symbol& symbol);
// The target as the module means it: a global value name given without a
// binding means its last binding, as an importer's `M.x` does.
Target with_binding(const std::vector<Symbol>& symbols, Target target);

std::vector<Reference> references(const parser::ast::Module& module);

// A module walked once with its top-level definitions, for a caller that
// asks several questions of one module: the queries below that take it
// answer as their module forms do, without walking again.
struct Walked {
  explicit Walked(const parser::ast::Module& module);

  const parser::ast::Module* module;
  Resolver resolver;
  std::vector<Symbol> symbols;
};

// What `symbol_at` chooses among, offered to `offer(span, target)` in order:
// the uses, the local binders, the top-level definitions, and the member
// names of qualified uses `M.x` of a nested module M that defines x.
// `resolver` and `symbols` are the module's walk and definitions.
template <class Offer>
void offer_symbols(const parser::ast::Module& module, const Resolver& resolver,
                   const std::vector<Symbol>& symbols, Offer&& offer);

// What stands at a byte offset: the shortest containing span among the uses,
// the local binders and the top-level definitions.
std::optional<std::pair<Span, Target>> symbol_at(const parser::ast::Module& module,
                                                 uint64_t offset);
std::optional<std::pair<Span, Target>> symbol_at(const Walked& walked, uint64_t offset);
// The type name at a byte offset, uses first, then the name of a type item.
std::optional<TypeRef> type_at(const parser::ast::Module& module, uint64_t offset);
std::optional<TypeRef> type_at(const Walked& walked, uint64_t offset);
std::optional<QualRef> qualified_at(const parser::ast::Module& module, uint64_t offset);
std::optional<QualRef> qualified_at(const Walked& walked, uint64_t offset);

// The member name of a qualified use: the last characters of its span.
Span member_span(const QualRef& ref);

// The spans of the uses of `target`, with its declaration when asked, sorted
// by start and end without duplicates.
std::vector<Span> find_references(const parser::ast::Module& module, const Target& target,
                                  bool include_declaration);
std::vector<Span> find_references(const Walked& walked, const Target& target,
                                  bool include_declaration);
// The spans of the uses of the type `name`, in walk order; declarations excluded.
std::vector<Span> type_use_references(const parser::ast::Module& module, std::string_view name);
std::vector<Span> type_use_references(const Walked& walked, std::string_view name);

// Adds the names the pattern binds, with their name spans, to `scope`: an
// as-pattern's own name before its inner names, an or-pattern's first
// alternative only; a repeated name keeps its last span.
void pattern_vars(const parser::ast::Pattern& pattern, Scope& scope);
// The names a binding's target binds, ordered by span start.
std::vector<std::pair<std::string, Span>> let_target_vars(const parser::ast::LetBinding& binding);

// ---- template definitions ----

// The names of the module's nested modules, and the last binder of each of
// its values.
std::unordered_set<std::string_view> nested_modules(const parser::ast::Module& module);
std::unordered_map<std::string_view, Span> last_values(const std::vector<Symbol>& symbols);

template <class Offer>
void offer_symbols(const parser::ast::Module& module, const Resolver& resolver,
                   const std::vector<Symbol>& symbols, Offer&& offer) {
  for (const Reference& ref : resolver.refs) offer(ref.span, ref.target);
  // A binder resolves to itself.
  for (Span def : resolver.defs) offer(def, Target(Target::Local{def}));
  for (const Symbol& symbol : symbols)
    offer(symbol.span, Target(Target::Global{symbol.name, binding_of(symbol)}));
  // `M.x` of a nested module M: the member name stands for the member's last
  // binding. Found by name, so that many qualified uses of many members cost
  // their sum.
  const std::unordered_set<std::string_view> nested = nested_modules(module);
  if (nested.empty()) return;
  const std::unordered_map<std::string_view, Span> values = last_values(symbols);
  std::string name;
  for (const QualRef& qual : resolver.quals) {
    if (qual.type_name || !nested.count(qual.module)) continue;
    name.assign(qual.module).append(".").append(qual.name);
    auto last = values.find(name);
    if (last != values.end()) offer(member_span(qual), Target(Target::Global{name, last->second}));
  }
}

}  // namespace lsp::resolve
