#pragma once
// `types::Infer`: the inference state of one module check. It holds the
// substitution of type, unit, numeric-kind and effect variables, the
// comparison-constrained variables, the module's declaration tables, what is
// collected on the way (hover types, decode sites, holes, pending field
// accesses, types that need ordering) and the one fresh-variable counter.
// This header declares the state with unification, application of the
// substitution, schemes (generalise, instantiate, refresh), the comparison
// and hashing constraints, and the rules over expressions, bindings, patterns, records,
// computation expressions, active patterns, exhaustiveness and codecs.
//
// Usage (the module checker, item by item on one state):
//   Infer inf; inf.decls = std::move(decls); inf.record_types = collecting;
//   auto b = inf.infer_binding(let, env);        // names and schemes, or an error
//   auto g = inf.infer_mutual_group(members, env);
//   auto t = inf.infer_expr(expr, env);          // a top-level expression
//   Status s = inf.settle_pending_fields();      // after every item that succeeded

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"
#include "support/result.h"
#include "types/async_values.h"
#include "types/codec.h"
#include "types/decls.h"
#include "types/errors.h"
#include "types/exhaustive.h"
#include "types/hole_index.h"
#include "types/id_map.h"
#include "types/ty.h"

namespace types {

// Success or the first type error.
using Status = support::Result<std::monostate, TypeError>;
inline Status ok_status() { return std::monostate{}; }

// A field access whose receiver was still an unbound variable while several
// records declare the field; settled when the outermost binding in progress
// completes, or at the end of the top-level item (settle_pending_fields).
struct PendingField {
  std::string field{};
  Ty receiver{};
  Ty result{};
  lexer::token::Span span{};
};

// A typed hole met during inference, with the environment at the hole.
struct HoleSite {
  lexer::token::Span span{};
  std::optional<std::string> name{};
  Ty ty{};
  Env env{};
};

// Copies of the five substitution tables and the hashing marks, taken before
// a trial unification.
struct SubstSnapshot {
  IdMap<Ty> ty_subst;
  std::unordered_map<uint32_t, Unit> unit_subst;
  IdMap<NumRef> num_subst;
  std::unordered_set<uint32_t> ord_vars;
  std::unordered_map<uint32_t, Effect> eff_subst;
  std::unordered_map<uint32_t, HashUse> hash_vars;
};

// What a declared type's fields say about one property of any instance of
// it (Python can hash it; it has a JSON form): how many declarations down a
// part that breaks the property lies, and how far down each type parameter
// is met where it counts. Instances of the type, however deep its
// declarations nest, are judged from these (see shapes.h).
struct DeclShape {
  static constexpr uint32_t kNever = UINT32_MAX;
  uint32_t breaks = kNever;
  std::vector<std::pair<uint32_t, uint32_t>> params;  // (parameter, depth)
};

struct Infer {
  // ---- state, in declaration order; every field starts at its module-check value ----
  // Mutable, as the kind and effect tables below: following a chain of
  // variable links may shorten it (which changes no resolution); see head.
  mutable IdMap<Ty> ty_subst;
  std::unordered_map<uint32_t, Unit> unit_subst;
  // Mutable so that following a chain of kind or effect links may shorten
  // it (which changes no resolution); see follow_kind and Applier::eff.
  mutable IdMap<NumRef> num_subst;
  std::unordered_set<uint32_t> ord_vars;
  std::set<std::string> ord_types;
  // Variables whose values Python hashes, with the first such use: a bound
  // one passes its mark on, generalisation keeps the marks of the quantified.
  std::unordered_map<uint32_t, HashUse> hash_vars;
  mutable std::unordered_map<uint32_t, Effect> eff_subst;
  Effect current_effect;
  Decls decls;
  std::vector<PendingField> pending_fields;
  std::vector<std::pair<lexer::token::Span, Ty>> expr_types;
  // The hover records of the items before a checkpoint, in order and before
  // `expr_types`: shared, unchanged, by every check that resumes there.
  std::vector<std::shared_ptr<const std::vector<std::pair<lexer::token::Span, Ty>>>>
      expr_type_blocks;
  // With `record_for_lowering` alone: the integer literals (and `**`
  // operations) whose type is a fresh numeric kind, by that kind's id; a
  // record of their type would keep a node alive for each literal until the
  // end of the check. The others' types are in `lowering_types`.
  std::vector<std::pair<parser::ast::NodeId, uint32_t>> int_literal_kinds;
  std::vector<std::pair<parser::ast::NodeId, Ty>> lowering_types;
  // With `record_for_lowering` alone: what decides the float versions of
  // bindings. A binding whose quantified number kinds reach a literal, a
  // numeric built-in or another such binding gets a version per combination
  // of those kinds that some use needs at `float`, built as floats from the
  // start (see `Scheme::literal_kinds`).
  //
  // A read of such a binding (or of `List.sumBy` / `Seq.sumBy`, under
  // `NumberVersions::kBuiltin`): the binding's key (the serial of a binding
  // of this module, or `NumberVersions::kImported` with the index of an
  // entry of `imported_versions`; the values of `NumberVersions`), how many
  // literal kinds it has and, for those this use shows, the place of the kind
  // and the number type of this use (a `Num` of the instance's kind, or the
  // built-in's result type); the others stand at `int`. A read of one name
  // of a wide pattern shows only that name's kinds.
  static constexpr uint32_t kBuiltinVersionKey = UINT32_MAX;
  static constexpr uint32_t kImportedVersion = uint32_t{1} << 31;
  struct VersionRead {
    parser::ast::NodeId node = 0;
    lexer::token::Span span;
    uint32_t key = 0;
    uint32_t width = 0;
    std::vector<std::pair<uint32_t, Ty>> kinds;
  };
  std::vector<VersionRead> version_reads;
  // The versioned bindings of imported modules: (module, key there).
  std::vector<std::pair<std::string, uint32_t>> imported_versions;
  // Reads of a function binding by its own name inside its body (or its
  // group's), before it is generalised: by the serial of that binding.
  std::unordered_map<uint32_t, std::vector<std::pair<parser::ast::NodeId, lexer::token::Span>>>
      self_reads;
  // The function bindings whose bodies are being inferred: their
  // placeholder's node, with the serial of each.
  std::vector<const void*> self_names;
  std::unordered_map<const void*, uint32_t> self_serials;
  void enter_self(const void* node, uint32_t serial) {
    self_names.push_back(node);
    self_serials.emplace(node, serial);
  }
  void leave_selves(std::size_t keep) {
    for (std::size_t i = keep; i < self_names.size(); ++i) self_serials.erase(self_names[i]);
    self_names.resize(keep);
  }
  uint32_t next_binding_serial = 0;
  // Every binding that has literal kinds: its body's node, its target's and
  // body's spans, its serial and its kinds.
  struct VersionedBinding {
    parser::ast::NodeId node = 0;
    lexer::token::Span span;
    lexer::token::Span body;
    uint32_t key = 0;
    std::vector<uint32_t> kinds;
    // The name it binds (a pattern's first).
    std::string name;
    // The other kinds its body reaches (those of the bindings around it
    // among them), as they stood when it was generalised.
    std::vector<uint32_t> outer;
  };
  std::vector<VersionedBinding> versioned_bindings;
  // Where a body's literals and reads begin in the lists above.
  struct BodyMarks {
    std::size_t literals = 0;
    std::size_t reads = 0;
  };
  BodyMarks body_marks() const { return BodyMarks{int_literal_kinds.size(), version_reads.size()}; }
  // Notes the read `e` of a value of `scheme`, instantiated as `t`.
  void note_version_read(const parser::ast::Expr& e, const Scheme& scheme, const Ty& t);
  // Notes a read of a function binding by its own name before generalisation.
  void note_self_read(const parser::ast::Expr& e, const Scheme& scheme);
  // The number kinds that the literals and reads recorded since `from` have.
  std::unordered_set<uint32_t> reached_kinds(BodyMarks from) const;
  // Fills `scheme.literal_kinds` of the binding `b` (serial `serial`) from
  // the kinds its body reaches.
  void note_literal_kinds(const parser::ast::LetBinding& b, Scheme& scheme,
                          const std::unordered_set<uint32_t>& reached, uint32_t serial);
  // Every `Decode.auto` with its instantiated type; its codec is found once
  // the check has settled the type.
  struct DecodeSite {
    parser::ast::NodeId node = 0;
    lexer::token::Span span;
    Ty ty;
  };
  std::vector<DecodeSite> decode_sites;
  // Every use of a `Set` or `Map` member with its instantiated type: Python
  // hashes the elements and keys, which the end of the check verifies.
  std::vector<std::pair<lexer::token::Span, Ty>> hash_sites;
  // Every value `Encode.auto` encodes, with its type, by the use that brings
  // it there (the member itself, or a function whose scheme passes its
  // parameter on): judged at the end of the check for a JSON form.
  std::vector<std::pair<lexer::token::Span, Ty>> json_sites;
  // The first site of the outermost binding in progress: the quantified
  // variables of a binding can only occur in the sites made since.
  std::size_t json_item_start = 0;
  // Marks in `s` the quantified variables that a site since
  // `json_item_start` still holds.
  void note_json_vars(Scheme& s) const;
  // The error for a site whose value has no JSON form, naming the part that
  // has none; nothing when it has one (a type variable counts as having one:
  // a generic site is judged at each use).
  std::optional<TypeError> unencodable(const Ty& t, lexer::token::Span span) const;
  std::vector<HoleSite> holes;
  // With `record_for_lowering`: the expressions and bound names whose type
  // may be `Async`, which the lowering shares where they are kept.
  AsyncValues async_values;
  // The expansions of operator sections, compositions and computation
  // expressions of user builders, by the node expanded: a node checked again
  // is checked through the same expansion, and the lowering lowers the nodes
  // the check saw.
  std::unordered_map<parser::ast::NodeId, std::shared_ptr<const parser::ast::Expr>> expansions;
  // `node`'s expansion: the one kept, or `expand()`'s, kept.
  const parser::ast::Expr& expansion(const parser::ast::Expr& node,
                                     const std::function<parser::ast::Expr()>& expand);
  std::unordered_set<std::string> expanding;
  uint64_t let_depth = 0;
  uint32_t next_id = 5;
  bool record_types = false;
  // Records what the lowering reads of the types and nothing else (with
  // `record_types` off): the kinds of integer literals and of reads whose
  // number kind is left open, the types of `**`, the values that may be
  // `Async` and the types of callees.
  bool record_for_lowering = false;
  // With `record_for_lowering`: the types of names and field reads, by
  // node, which the lowering asks how many arguments a function value takes.
  std::vector<std::pair<parser::ast::NodeId, Ty>> callee_types;
  // With `record_for_lowering`: the type of the head (`head`) or an argument
  // of an application that is not a name or field read (those are recorded
  // where they are read).
  void note_callee(const parser::ast::Expr& e, const Ty& t, bool head);
  // Reads taken out of `callee_types` by `settle_callee_reads`, each with its
  // place among all the reads: those whose shape can no longer change, and
  // the place of each read still in `callee_types` that was looked at.
  std::vector<CalleeShape> settled_callees;
  std::vector<std::size_t> settled_callee_places;
  std::vector<std::size_t> unsettled_callee_places;
  std::size_t callee_reads_looked_at = 0;
  // Between top-level items: settles the reads recorded since the last call
  // whose chain of results already ends in something other than a variable
  // (bindings are never undone there), so that their types are not kept
  // alive to the end of the check; the others wait for the end.
  void settle_callee_reads();
  bool suffix_star = false;
  // Off while trial unifications that are undone run, so that undoing them
  // leaves the kind and effect tables exactly as they were (links are not
  // shortened).
  bool shorten_links = true;
  // While set, called once just before the first binding of a variable whose
  // id is below `watch_from`: until then no type made before the watch began
  // applies differently.
  uint32_t watch_from = 0;
  std::function<void()> before_old_binding;
  void note_binding(uint32_t v) {
    if (v >= watch_from || !before_old_binding) return;
    std::function<void()> call = std::move(before_old_binding);
    before_old_binding = nullptr;
    call();
  }

  // ---- fresh variables ----
  uint32_t fresh_id() { return next_id++; }
  Ty fresh_var() { return var(fresh_id()); }

  // ---- snapshots ----
  SubstSnapshot subst_snapshot() const;
  void subst_restore(const SubstSnapshot& snap);

  // ---- applying the substitution ----
  Ty apply(const Ty& t) const;
  // As apply; `overflowed` is set when some unit exponent left the int32 range.
  Ty apply(const Ty& t, bool& overflowed) const;
  // Applies the substitution to every type of `types` in place; for many
  // types under one substitution (the hover records at the end of a check).
  // Each binding reached is applied once and stored back applied, which
  // changes no later application's result and makes later ones cheaper.
  void apply_all(std::vector<Ty>& types);
  Unit apply_unit(const Unit& u) const;
  Effect apply_eff(const Effect& e) const;

  // ---- numeric kinds ----
  // Follows links from `kind` to a decision (Int or Float) or an undecided root (Var).
  NumRef resolve_kind(uint32_t kind) const;
  // The numeric-kind merge: false when one side is decided int and the other float.
  bool merge_kinds(const NumRef& left, const NumRef& right);

  // ---- unification ----
  // `a` is the expected type, `b` the type found.
  Status unify(const Ty& a, const Ty& b, lexer::token::Span span);
  bool unify_unit(const Unit& u1, const Unit& u2);
  bool solve_unit(const Unit& q);
  bool unify_eff(const Effect& a, const Effect& b);
  // Whether `e` applies to a row with two unbound variables or more, or with
  // a label and a variable; found without applying it in full.
  bool eff_is_wide(const Effect& e) const;

  enum class UnitSolve : uint8_t { Solved, Failed, Overflow };
  // As unify_unit / solve_unit, telling an exponent overflow apart from a failure.
  UnitSolve unify_unit_checked(const Unit& u1, const Unit& u2);
  UnitSolve solve_unit_checked(const Unit& q);

  // ---- schemes ----
  Scheme generalize(const Env& env, const Ty& ty) const;
  // With `use`, the use of a name: a scheme whose variables Python hashes
  // gets a hash site there, judged at the end like a `Set` member's.
  Ty instantiate(const Scheme& scheme, const lexer::token::Span* use = nullptr);
  Scheme refresh_scheme(const Scheme& scheme);

  // ---- comparison constraints ----
  // What one comparison check has looked at, each once: the declared-type
  // instances (by their text, or when big by the type itself, whose text is
  // cut) and, from the first big part on, the parts by node (held, so that
  // no address is reused meanwhile).
  struct OrdSeen {
    std::unordered_set<std::string> instances;
    std::vector<Ty> big_instances;
    std::unordered_set<const void*> parts;
    std::vector<Ty> held;
  };
  Status require_ord(const Ty& t, lexer::token::Span span);
  Status require_ord_rec(const Ty& t, lexer::token::Span span, OrdSeen& seen);
  // The same for a type already applied (but for merged variables kept).
  Status require_ord_parts(const Ty& applied, lexer::token::Span span, OrdSeen& seen);
  std::vector<Ty> ord_field_types(const std::string& name, const std::vector<Ty>& args) const;

  // ---- hashing constraints (hashing.cpp) ----
  // Marks the variables of `t` (applied) where Python would hash them: `t`
  // itself, tuple items and declared types' fields, not inside a list, a set
  // or a map (which cannot be hashed at all; the hash sites report those).
  void require_hash(const Ty& t, HashUse use);
  // require_hash on the element and key type of every `Set` and `Map` in the
  // type of a member's use (a fresh instance, which needs no applying).
  void require_hash_members(const Ty& t);
  // The hashing shape of a declared type (a sum type, a record or a carried
  // type), worked out with every declared type it reaches on first use.
  const DeclShape& hash_shape(const std::string& name) const;
  bool hash_declared(const std::string& name) const;
  // The first part of `t` (applied) that Python cannot hash: a `List`, `Set`
  // or `Map`, directly or inside a tuple or a declared type's fields.
  std::optional<Ty> unhashable_part(const Ty& t) const;
  mutable std::unordered_map<std::string, DeclShape> hash_shapes;

  // ---- expressions (infer_expr*.cpp) ----
  // Every rule infers its parts in a fixed source order (which decides the
  // first error reported and the numbering of fresh variables) and stops at
  // the first error. `env` is never changed as seen by the caller: scopes work
  // on copies, which are cheap (types::Env is persistent).

  // The type of `expr`; records (span, type) in `expr_types` while
  // `record_types` is on. Long operator, application and pipe chains are
  // walked without native recursion; other nesting beyond kMaxExprDepth is
  // reported instead of exhausting the stack.
  support::Result<Ty, TypeError> infer_expr(const parser::ast::Expr& expr, Env& env);
  // The dispatch over the expression kinds (called by infer_expr only).
  support::Result<Ty, TypeError> infer_expr_inner(const parser::ast::Expr& expr, Env& env);
  // `current_effect` becomes its union with `effect`.
  void perform(const Effect& effect);

  static constexpr uint32_t kMaxExprDepth = 1000;
  // A variable is never bound to a type nested deeper than this (a pipeline
  // of thousands of wrapping stages, thousands of nested `try`): such types
  // are reported instead of being walked ever more deeply at every step.
  static constexpr uint32_t kMaxTypeDepth = 1000;
  static TypeError type_too_deep(lexer::token::Span span);

  // ---- arithmetic (arithmetic.cpp) ----
  // The numeric kind and unit of an operand; a type variable becomes a number
  // of open kind with a unit variable of its own; "expected int, found {}".
  support::Result<std::pair<NumRef, Unit>, TypeError> expect_num(const Ty& ty,
                                                                 lexer::token::Span span);
  Ty num_ty(const NumRef& kind, const Unit& unit) const;
  // The String.concat hint in place of `rejection` for `+` on a string operand.
  TypeError string_concat_hint(parser::ast::BinOp op, const Ty& operand,
                               const TypeError& rejection) const;

  // ---- bindings, recursive groups, holes (infer_binding*.cpp, holes.cpp) ----
  struct BindingResult {
    std::vector<std::pair<std::string, Scheme>> names;  // in pattern order
    Effect effect;                                      // what the binding performs, applied
  };
  // One `let` binding, top-level or local. When it is the outermost binding in
  // progress it settles the deferred field accesses before generalising.
  support::Result<BindingResult, TypeError> infer_binding(const parser::ast::LetBinding& binding,
                                                          const Env& env);

  // A member's outcome before its finishing step: its function type and the
  // effect its body performed, or its first error.
  using MemberOutcome = support::Result<std::pair<Ty, Effect>, TypeError>;
  struct GroupMember {
    std::string name;  // the target's name ("" when it is not a plain name)
    support::Result<Scheme, TypeError> scheme;
  };
  // A recursive group of top-level function bindings, members in source
  // order: placeholders, every body, then each member finished. Does not
  // settle deferred field accesses (see settle_pending_fields).
  std::vector<GroupMember> infer_mutual_group(
      const std::vector<const parser::ast::LetBinding*>& members, const Env& env);
  // The finishing step of one member: passes an error on; otherwise the
  // `pure` check, the hover record and generalisation against `env` (the
  // environment without the group's placeholders).
  GroupMember finish_group_member(const parser::ast::LetBinding& binding, MemberOutcome outcome,
                                  const Env& env);

  // Settles every deferred field access recorded so far, in the order
  // recorded, and empties the list; the first failure is returned and the
  // rest are dropped. infer_binding calls it when an outermost binding
  // completes; the module checker calls it after every other top-level item
  // that succeeded (expressions, recursive groups, active patterns), so that
  // no access is left unjudged at the end of its item.
  Status settle_pending_fields();
  // ---- the value restriction (value_restriction.cpp) ----
  // A function, a literal, a name, a constructor applied to values, an
  // operator on values, or a list, tuple or record of values: evaluating it
  // calls nothing.
  bool is_syntactic_value(const parser::ast::Expr& e) const;
  // The restriction of a computed value's scheme `s`: leaves quantified only
  // the type and unit variables that occur in covariant positions (never to
  // the left of an arrow) and no number kind. The others are remembered in
  // `call_fixed_vars`, `call_fixed_units` and `call_fixed_kinds`, so the
  // first use of the binding fixes them.
  void restrict_computed(Scheme& s);
  // The same for one name bound by a pattern from a computed value: it keeps
  // quantified only what the restriction of the whole value's scheme `whole`
  // (already restricted) keeps, whatever its own type shows.
  void restrict_computed_part(Scheme& part, const Scheme& whole);
  // The name that `e` reads (its head, for a call) when its scheme holds a
  // number kind, or (unless `kinds_only`) a type or unit variable, that the
  // restriction left to its first use.
  std::optional<std::string> call_fixed_name(const parser::ast::Expr& e, const Env& env,
                                             bool kinds_only) const;
  // Adds to `e`, an error of applying `func` to `arg`, why it failed when the
  // function is a name whose type the value restriction left to its first
  // use, or, for a clash of number kinds, when the argument reads a name
  // whose kind its first use fixed.
  TypeError note_fixed_call(const parser::ast::Expr& func, const parser::ast::Expr& arg,
                            bool kind_clash, const Env& env, TypeError e) const;
  // Adds to `e`, a clash of number kinds between `operands`, why it failed
  // when one of them reads a name whose kind its first use fixed.
  TypeError note_fixed_kind(std::initializer_list<const parser::ast::Expr*> operands,
                            const Env& env, TypeError e) const;
  std::unordered_set<uint32_t> call_fixed_vars;
  std::unordered_set<uint32_t> call_fixed_kinds;
  std::unordered_set<uint32_t> call_fixed_units;
  // Counts the unifications that failed on a clash of number kinds: a
  // caller compares it around a step to tell such a failure from others.
  uint64_t kind_clashes = 0;
  // The first top-level binding (or binding of a nested module) whose type
  // still holds a variable that was never generalised (a computed value's
  // restricted variable, or any variable of a `let mut` cell): importers
  // would each fix it their own way. None when every such variable is fixed
  // by now.
  std::optional<TypeError> first_unfixed_binding(const std::vector<parser::ast::Item>& items,
                                                 const Env& env) const;
  // Decides as `int` the numeric kinds, and as dimensionless the units, that
  // the module's top-level `let mut` cells still leave open, and as `int` the
  // kinds and as dimensionless the restricted units that its top-level
  // computed values leave open: the module's own code holds such a value as
  // a plain int, and importers must not each take it for a number (or a
  // unit) of their own.
  void settle_cell_kinds(const std::vector<parser::ast::Item>& items, const Env& env);

  // Drops the deferred field accesses of an item that failed: its error is
  // already reported, and its accesses must not be charged to the next item.
  void discard_pending_fields() { pending_fields.clear(); }

  // generalize() with the same result, for the bindings of the module being
  // checked: the free variables of the module-level environment are kept up
  // to date as variables are bound, so only the entries a scope adds on top
  // of it are looked at, instead of every open top-level entry per binding.
  //
  // A binding may quantify as many variables of one kind as `allowance`
  // (quantifier_allowance); beyond, those of that kind are made one (see
  // narrow_quantifiers).
  struct Allowance {
    std::size_t limit = 0;
    // The binding whose variables are counted: named when kinds made one
    // are later used as float (narrowed_kind_errors).
    const parser::ast::LetBinding* binding = nullptr;
  };
  Scheme generalize_scoped(const Env& env, const Ty& ty, Allowance allowance);
  // What the binding `b` may quantify: kMaxQuantified, or the expressions
  // and pattern parts of its source (parameters and body) plus the widest
  // scheme its body instantiated, when that is more. A type quantifies no
  // more than its source writes out or copies; only taking a generic value
  // twice (a pair of it and itself) doubles what it copies. The count is of
  // the source's parts, not its bytes: the names a program uses never change
  // what it means.
  static constexpr std::size_t kMaxQuantified = 64;
  Allowance quantifier_allowance(const parser::ast::LetBinding& b) const;
  // The most variables of one kind that a scheme instantiated since the
  // binding (or group) in progress began quantifies.
  std::size_t widest_instance = 0;
  // The expressions and pattern parts checked since the binding (or group)
  // in progress began, its inner bindings included.
  std::size_t binding_parts = 0;
  // Number kinds that stand for several made one (narrow_quantifiers): the
  // binding's own, and each instance of them. Any of them used as float at
  // the end would turn every number it stands for to float, where the
  // binding generalised in full would turn one: that is refused, naming the
  // binding (narrowed_kind_errors).
  struct NarrowedKind {
    uint32_t kind = 0;
    std::size_t origin = 0;  // into narrowed_origins
    lexer::token::Span at{};
  };
  struct NarrowedOrigin {
    std::string name;
    lexer::token::Span at{};
    std::size_t count = 0;  // how many were made one
    std::size_t allowance = 0;
    MergedVars::What what = MergedVars::What::NumberKinds;
  };
  std::vector<NarrowedKind> narrowed_kinds;
  std::vector<NarrowedOrigin> narrowed_origins;
  // While any kind is watched: where each kind was bound to float, so that
  // a refusal placed at a binding's definition can point at the use.
  std::unordered_map<uint32_t, lexer::token::Span> float_bound_at;
  // The expression whose unification or arithmetic binds kinds now.
  lexer::token::Span kind_site_{};
  // That place for the kind `k` (found along its links), or nullopt.
  std::optional<lexer::token::Span> float_use_of(uint32_t k) const;
  // Type and effect variables that stand for several made one (the
  // representative, each instance of it, and each variable bound while a
  // unification went through one of them already bound), by id: the index
  // into narrowed_origins plus one, 0 for none. A unification that goes
  // through a bound one and fails is refused naming the binding; a number
  // kind it binds is watched as in narrowed_kinds.
  std::vector<uint32_t> merged_vars;
  std::size_t merged_origin(uint32_t v) const {
    return v < merged_vars.size() ? merged_vars[v] : 0;
  }
  void watch_merged(uint32_t v, std::size_t origin);
  // The origin (plus one) of a merged effect variable, bound, that `row`
  // reaches through the substitution, or 0: the note that an effect error
  // ends with when a merged row may be its cause.
  std::size_t merged_in_row(const Effect& row) const;
  std::string merged_effect_note(const Effect& row) const;
  // The note that a refusal of a type taken from type variables made one
  // (the origin at `origin`) ends with.
  std::string merged_type_note(std::size_t origin) const;
  // `r` with that note, when it is a refusal and the origin plus one is not 0.
  Status with_merged_note(Status r, std::size_t origin_plus_one) const;
  // The variables bound through a merged one already bound (see unify_at)
  // since the item in progress began, with what each was bound to: a type
  // taken from such a binding no longer shows the variable (types are
  // applied as they are passed on), so a unification that fails on it, or
  // binds a number kind to float beside it, is judged against these.
  struct MergedBound {
    std::size_t origin = 0;
    Ty to;
  };
  std::vector<MergedBound> merged_bound;
  // The origin (plus one) of the last of them bound to a number, or 0.
  std::size_t merged_numeric_ = 0;
  void begin_item() {
    merged_bound.clear();
    merged_numeric_ = 0;
  }
  // "`p6` has 128 type variables, … using it here at `here` and elsewhere at
  // `elsewhere` needs them apart …" for the origin at `origin`.
  std::string merged_message(std::size_t origin, const std::string& here,
                             const std::string& elsewhere) const;
  // The records of what the scheme `s` quantifies that stands for several
  // made one, for an importer; and their entry into this check's tables.
  QuantList<MergedVars> merged_of_scheme(const Scheme& s) const;
  void enter_merged(const Scheme& s);
  // A development check: when set, every generalize_scoped result is compared
  // with generalize() and a difference aborts as a broken invariant.
  bool verify_generalize = false;
  // Makes `env` the module-level environment that generalize_scoped compares
  // against (infer_binding and infer_mutual_group do so when the checker calls them).
  void use_module_env(const Env& env);
  // Enters `name` into a module-level environment. When `env` is the one
  // registered last (and unchanged since but through this call), its free
  // variables stay known, so the next use_module_env need not compare maps;
  // and the registered copy is let go first, so that the insertion changes
  // the map in place instead of copying the nodes the copy shares.
  void enter_module_name(Env& env, std::string name, Scheme scheme);

  // Names of `env` whose schemes fit a hole of type `t` (at most 6, best first).
  std::vector<std::string> hole_fits(const Env& env, const Ty& t);
  // `f ?` / `f ? ?` applications that would fit (at most 4), leaving out `exclude`.
  std::vector<std::string> hole_refinements(const Env& env, const Ty& t,
                                            const std::vector<std::string>& exclude);
  // The same through an index of candidates built once for many holes;
  // `env` must be one of the environments it was built from.
  std::vector<std::string> hole_fits(const HoleIndex& index, const Env& env, const Ty& t);
  std::vector<std::string> hole_refinements(const HoleIndex& index, const Env& env, const Ty& t,
                                            const std::vector<std::string>& exclude);
  // ---- end of expressions, bindings and holes ----

  // ---- patterns, records, computation expressions (infer-shapes) ----
  // patterns.cpp, records.cpp, ce.cpp. The expression rules dispatch
  // ExprKind::Record to infer_record, ExprKind::RecordUpdate to
  // infer_record_update, a field access that is not a qualified name to
  // infer_field and ExprKind::Ce to infer_ce; `expr` is always the whole node.

  // Checks `pattern` against the type of the matched value, narrowing it by
  // unification, and enters the variables it binds into `env`. Every error
  // of the pattern itself, and every unification, is reported at `span`.
  // A name bound twice in the pattern is an error at its second occurrence.
  Status bind_pattern(const parser::ast::Pattern& pattern, const Ty& expected,
                      lexer::token::Span span, Env& env);
  // The patterns of one parameter list, taken together, bind each name once:
  // else the error at the second occurrence.
  static Status distinct_binders(const std::vector<parser::ast::Param>& params);

  // The record `key` with fresh type parameters: its type and its fields.
  std::pair<Ty, std::vector<std::pair<std::string, Ty>>> instantiate_record(
      const std::string& key);
  // The key of a record name as written; `verb` is "construct" or "match".
  support::Result<std::string, TypeError> resolve_record_tag(const std::string& name,
                                                             lexer::token::Span span,
                                                             std::string_view verb);
  support::Result<std::string, TypeError> record_of_field_on(const Ty& object,
                                                             const std::string& field,
                                                             lexer::token::Span span);
  support::Result<std::string, TypeError> record_of_field(const std::string& field,
                                                          lexer::token::Span span);
  std::vector<std::string> field_owner_tier(const std::string& field) const;
  TypeError ambiguous_field(const std::string& field, const std::vector<std::string>& owners,
                            lexer::token::Span span) const;
  std::string hidden_field_hint(const std::string& field) const;
  support::Result<Ty, TypeError> infer_field(const parser::ast::Expr& object,
                                             const std::string& field, lexer::token::Span span,
                                             Env& env);
  support::Result<Ty, TypeError> infer_record(const parser::ast::Expr& expr, Env& env);
  support::Result<Ty, TypeError> infer_record_update(const parser::ast::Expr& expr, Env& env);
  // Decides the record of one deferred field access, once its binding is done.
  Status settle_pending_field(const PendingField& pending);

  // Computation expressions: the dispatch by builder (`async` also performs
  // {async}; a user-defined builder is desugared and inferred), then the
  // monadic blocks (`async`, `result`, `option`) and `seq`.
  support::Result<Ty, TypeError> infer_ce(const parser::ast::Expr& expr, Env& env);
  support::Result<Ty, TypeError> infer_monad(const std::vector<parser::ast::CeItem>& items,
                                             lexer::token::Span span, const Env& env,
                                             const std::string& type_name, bool has_error);
  // The block's value type once an item set it, or none.
  support::Result<std::optional<Ty>, TypeError> infer_monad_items(
      const std::vector<parser::ast::CeItem>& items, Env& env, const std::string& type_name,
      bool has_error, const Ty& error_ty, bool in_for, lexer::token::Span span);
  Ty monad_ty(const std::string& type_name, bool has_error, const Ty& value,
              const Ty& error_ty) const;
  Status bind_ce_let(const parser::ast::Pattern& pattern, lexer::token::Span pattern_span,
                     const parser::ast::Expr& expr, Env& env);
  support::Result<Ty, TypeError> infer_seq(const std::vector<parser::ast::CeItem>& items,
                                           lexer::token::Span span, const Env& env);
  Status infer_seq_items(const std::vector<parser::ast::CeItem>& items, const Ty& elem,
                         Env& env, lexer::token::Span span);
  Status bind_for_target(const parser::ast::Pattern& pattern, lexer::token::Span pattern_span,
                         const parser::ast::Expr& source, Env& env);
  // ---- end of infer-shapes ----

  // ---- active patterns, exhaustiveness, codecs (matching) ----
  // active_patterns.cpp, exhaustive.cpp, codec_derive.cpp.

  // Types an active-pattern declaration, registers its cases (constructors
  // and `decls.active_patterns`) and enters its function key into `env`.
  Status infer_active_pattern(const parser::ast::Item::ActivePattern& decl, Env& env);
  // Types the use of case `name` in a pattern against `expected`: parameter
  // arguments, the matched value, then the binders, which enter `env`. Every
  // error and unification is at `name_span`.
  Status bind_ap_pattern(const std::string& name, lexer::token::Span name_span,
                         const ApInfo& info, const std::vector<parser::ast::Pattern>& args,
                         const Ty& expected, Env& env);
  // Applies an active pattern's function type to one argument type; its
  // effect joins `current_effect`.
  support::Result<Ty, TypeError> apply_ap_arrow(const Ty& f, const Ty& arg,
                                                lexer::token::Span span,
                                                const std::string& case_name);
  // Whether some constructor pattern inside `p` names an active-pattern case.
  bool pattern_mentions_ap(const parser::ast::Pattern& p) const;

  // Whether the unguarded arms cover every value of `scrutinee`; otherwise
  // the non-exhaustive error with a witness, at `span` (the whole `match`).
  Status check_exhaustive(const Ty& scrutinee, const std::vector<parser::ast::MatchArm>& arms,
                          lexer::token::Span span);
  std::vector<Ty> tag_field_types(const Ty& t, const Tag& tag);
  // The cases of a total active pattern whose every case the head tags name;
  // failing that, of the one total pattern that all head tags are cases of.
  std::optional<std::vector<Tag>> ap_signature(const std::vector<Tag>& heads) const;
  std::string render_witness(const Wit& w, bool parenthesise) const;

  // The JSON codec of `t`, or the message saying why it has none (the caller
  // locates it at the site). Records and sum types enter `named` under their
  // printed type and stand as Ref; `stack` guards recursion (empty per site).
  support::Result<Codec, std::string> codec_of(const Ty& t, lexer::token::Span span,
                                               std::map<std::string, Codec>& named,
                                               std::vector<std::string>& stack);
  support::Result<std::vector<Ty>, std::string> ctor_payloads(const std::string& ctor,
                                                              const Ty& t,
                                                              lexer::token::Span span);
  support::Result<std::string, std::string> record_surface_tag(const std::string& record) const;
  // ---- end of matching ----

 private:
  // Reads the head of a type once the substitution is final.
  friend class AsyncValues;
  // bind_pattern without the check for names bound twice (done once, for the
  // whole pattern).
  Status bind_subpattern(const parser::ast::Pattern& pattern, const Ty& expected,
                         lexer::token::Span span, Env& env);

  enum class VarKind : uint8_t { Type, Unit, Num, Eff };
  struct Mask;
  class Applier;

  // Bindings made while a unification is in progress are logged, so that an
  // error can print the types as they stood when the failing call began.
  // Every binding is also reported to note_bound_* (generalisation cache).
  void bind_ty(uint32_t v, Ty t);
  void bind_unit(uint32_t v, Unit u);
  void bind_num(uint32_t v, NumRef n);
  void bind_eff(uint32_t v, Effect e);
  Ty apply_before(const Ty& t, std::size_t mark) const;
  // `t` applied except through bound variables that stand for several made
  // one, when it reaches any (nullopt otherwise): a binding that keeps them
  // still shows where its parts came from, so a later clash with another
  // copy is told as theirs (see unify_at).
  std::optional<Ty> apply_keeping_merged(const Ty& t) const;
  Status after_bind_var(uint32_t v, const Ty& t, lexer::token::Span span);
  Ty head(const Ty& t) const;
  // The last binding on the chain of variable links from `v` (a type that is
  // not a variable, or an unbound variable); null when `v` is unbound.
  const Ty* follow_ty(uint32_t v) const;
  Status unify_at(const Ty& a, const Ty& b, lexer::token::Span span);
  Status unify_numeric(const Ty& ah, const Ty& bh, lexer::token::Span span);
  Status bind_var(uint32_t v, const Ty& other, bool var_on_left, lexer::token::Span span);

  // What is known of a long row (one of a recursive group's), by the list of
  // variables its copies share (held here, so that no other list takes its
  // address): how many of its first variables are bound, which spares
  // eff_is_wide a walk over them as the group's members are checked one by
  // one; and a variable bound to the row as it stands, with the row's
  // labels, which the next lone variable bound to that row is bound to
  // instead. Bindings are never undone but by subst_restore, which drops it;
  // trial unifications, which are undone, record nothing here.
  struct WideRow {
    std::shared_ptr<const std::vector<uint32_t>> ids;
    std::size_t bound_prefix = 0;
    LabelSet labels;
    uint32_t bound_as = 0;  // none while 0 (no variable has that id)
  };
  // Rows shorter than this are looked at in full.
  static constexpr std::size_t kLongRow = 8;
  mutable std::unordered_map<const std::vector<uint32_t>*, WideRow> wide_rows_;
  WideRow& wide_row(const std::shared_ptr<const std::vector<uint32_t>>& ids) const;
  // Up to two distinct unbound variables a row reaches, and whether it
  // reaches a label: two variables, or one and a label, show it wide.
  struct EffReach {
    uint32_t w[2] = {0, 0};
    uint8_t n = 0;
    bool label = false;
    void add(uint32_t v) {
      if (n == 0 || (n == 1 && v != w[0])) w[n++] = v;
    }
    void merge(const EffReach& o) {
      for (uint8_t i = 0; i < o.n; ++i) add(o.w[i]);
      label = label || o.label;
    }
    bool wide() const { return n >= 2 || (n >= 1 && label); }
  };
  // By bound variable: what showed the row bound to it wide. It holds while
  // its variables stay unbound (they stay reachable: bindings are only added,
  // or replaced by their application). A group's rows reach one another, so
  // eff_is_wide would otherwise walk the group on every call of a member.
  // Dropped by subst_restore; trial unifications record nothing.
  mutable std::vector<EffReach> eff_reach_;
  // What eff_reach_ keeps for `v` while it holds (null when it does not).
  const EffReach* wide_reach(uint32_t v) const;
  // Adds to `into` the unbound variables of `row` and what eff_reach_ shows
  // for its bound ones, stopping once `into` or `all` is wide.
  void look_at_row(const Effect& row, EffReach& into, EffReach& all) const;

  std::vector<std::pair<VarKind, uint32_t>> trail_;
  uint32_t unify_depth_ = 0;
  // The pairs of nodes that the unification in progress has taken on, from
  // the first pair of big ones on (with the nodes held, so that no address
  // is reused meanwhile): a pair of parts shared within the two types is
  // unified once.
  std::set<std::pair<const void*, const void*>> unify_seen_;
  std::vector<Ty> unify_held_;
  // Which unification made each kind and effect binding (0: none in
  // progress), by id: a binding made by the unification in progress may be
  // undone or masked, so no path is shortened across one.
  uint32_t unify_serial_ = 0;
  std::vector<uint32_t> link_serial_;
  void note_link_serial(uint32_t v);
  bool old_link(uint32_t v) const {
    return unify_depth_ == 0 || v >= link_serial_.size() || link_serial_[v] != unify_serial_;
  }
  // The kind that `kind` resolves to (as resolve_kind, or as an applier with
  // `mask`); a path of several links is shortened on the way, so that long
  // chains (a list literal's elements, a sum's terms) cost their length once.
  NumRef follow_kind(uint32_t kind, const Mask* mask) const;

  // ---- expression internals (infer-core) ----
  // The chain rules run without native recursion along their spine; the
  // nodes of the spines in progress are kept on one stack (spines nest).
  support::Result<Ty, TypeError> infer_spine(const parser::ast::Expr& top, Env& env);
  // Steps 2 to 5 of application, once both sides are inferred.
  support::Result<Ty, TypeError> apply_function(const Ty& tf, const Ty& ta,
                                                lexer::token::Span span);
  struct SpineLink {
    const parser::ast::Expr* node;
    const parser::ast::Expr* child;  // inferred before the node finishes
    Ty early;                        // a pipe's function, an `if`'s `then` branch
  };
  std::vector<SpineLink> spine_;
  // `lhs op rhs` for + - * / // %, once the left operand's type `lt` is
  // known: the operands are inferred strictly left to right.
  support::Result<Ty, TypeError> arithmetic_rest(parser::ast::BinOp op,
                                                 const parser::ast::Expr& lhs, const Ty& lt,
                                                 const parser::ast::Expr& rhs,
                                                 lexer::token::Span span, Env& env);
  uint32_t expr_depth_ = 0;  // infer_expr calls in progress

  // The module-level environment last registered and the variables free in
  // it (every kind: ids are unique across kinds), kept exact by note_bound_*.
  struct ModuleFree {
    bool active = false;
    // A copy of the environment registered last, while `holds_env`; once let
    // go, `version` alone identifies it.
    Env env;
    bool holds_env = false;
    uint64_t version = 0;
    std::unordered_set<uint32_t> vars;
    std::size_t subst_size = 0;  // a smaller substitution means a restore: recompute
  };
  ModuleFree module_free_;
  // The same for the scope of the binding generalised last (the module
  // environment plus what its scopes added, all of it open-free of hiding):
  // `vars` are the variables free in the additions. The next binding of the
  // same block extends that scope by the names bound since, so a block of n
  // bindings is generalised in time linear in n.
  struct FreeVarsCache {
    bool active = false;
    Env env;
    uint64_t module_version = 0;
    std::unordered_set<uint32_t> vars;
    std::size_t subst_size = 0;
  };
  struct ScopeFree : FreeVarsCache {
    // `env` extends the group's environment (see GroupFree), not the
    // module's: the group's free variables count too.
    bool over_group = false;
  };
  ScopeFree scope_free_;
  // The same for a recursive group's environment while its bodies are
  // inferred (the module environment plus the members' placeholders), so
  // that a local binding in one member does not re-collect the variables of
  // every placeholder. A scope built on it sets `ScopeFree::over_group`.
  using GroupFree = FreeVarsCache;
  GroupFree group_free_;
  // Registers `group`, the module environment registered last plus a
  // group's placeholders; forgotten again by leave_group.
  void enter_group(const Env& group);
  void leave_group();
  // The type variables of the applied types of decode sites [0, decode_held_sites_).
  std::unordered_set<uint32_t> decode_held_;
  std::size_t decode_held_sites_ = 0;
  std::size_t subst_size() const;
  Scheme generalize_incremental(const Env& env, const Ty& ty);
  // Binds every variable of a kind of which `s` quantifies more than
  // `allowance` to the first of them. Each use of a generic value makes
  // its variables anew, so a pair of a value and itself has twice as many,
  // and a chain of such pairs would have a number that doubles per line:
  // one shared variable keeps the type (and all that walks it) the size of
  // its source, at the cost of some generality. Where that cost would change
  // what a program prints (number kinds made one, then used at float), the
  // program is refused instead (narrowed_kinds); a use of type variables
  // made one at two types is a type error.
  void narrow_quantifiers(const Scheme& s, Allowance allowance);
  // Quantified kinds that stand for several made one, to the origin they
  // came from: each instance of them is watched too.
  std::unordered_map<uint32_t, std::size_t> narrowed_quantified_;
  // After generalisation: a quantified kind that is a watched kind made
  // generic again stands for what it stood for.
  void carry_narrowed_kinds(const Scheme& s);
  // The type variables of `t` that occur in a position other than covariant,
  // and, when `units` is given, its unit variables that do. Within a big
  // type, the parts already walked in the same position are kept in `seen`
  // and not walked again.
  using PartsSeen = std::set<std::pair<const void*, bool>>;
  void collect_contravariant(const Ty& t, bool covariant, std::unordered_set<uint32_t>& out,
                             std::unordered_set<std::string>& visiting,
                             std::unordered_set<uint32_t>* units = nullptr,
                             PartsSeen* seen = nullptr) const;
  // Whether the parameter at `index` of the named type is covariant.
  bool param_covariant(const std::string& name, std::size_t index,
                       std::unordered_set<std::string>& visiting) const;

  // While a unification goes through a merged variable already bound: its
  // origin plus one (0 otherwise), and the span of that unification. Every
  // variable bound meanwhile joins what the merged one stands for.
  std::size_t merge_mode_ = 0;
  lexer::token::Span merge_span_{};
  // The span of the unification in progress, and the two types (applied) of
  // the last mismatch it met.
  lexer::token::Span unify_span_{};
  std::optional<std::pair<Ty, Ty>> last_mismatch_;
  bool merged_error_ = false;
  // The origin (plus one) of a bound merged variable on the chain of
  // variable links from `t`, or 0.
  std::size_t merged_on_chain(const Ty& t) const;
  // The error of a unification that went through a merged variable: the
  // binding, and the two types it would need apart.
  TypeError merged_mismatch(std::size_t origin, const Ty& here, const Ty& elsewhere,
                            lexer::token::Span span) const;
  Status unify_step(const Ty& a, const Ty& b, lexer::token::Span span);
  // Called with each new binding before it is stored (the value already applied).
  void note_bound_ty(uint32_t v, const Ty& t);
  void note_bound_unit(uint32_t v, const Unit& u);
  void note_bound_num(uint32_t v, const NumRef& n);
  void note_bound_eff(uint32_t v, const Effect& e);
  // Forgets the cached free variables (after bindings were undone).
  void forget_free_variables();
};

}  // namespace types
