#pragma once
// The fold rewrite: a `List.fold`, `Seq.fold`, `Set.fold` or `Map.fold` call
// whose folder builds up a list, map or set accumulator (or a tuple of them,
// which may carry plain values such as a counter beside them) becomes a
// `for` loop that keeps each accumulator component in a Python variable (a
// slot) and updates it in place. Planning reads the call's folder, initial value and collection
// and either declines or yields a `FoldPlan` that points into the syntax
// tree; `Lowerer::emit_fold_loop` turns the plan into statements.
//
// The name walks at the end (free names, binders of one Python scope, the
// expressions of computation-expression items) also serve the decoder
// specialisation and the rest of the lowering. They never recurse along long
// operator, application or pipe chains, so deep trees are safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_pattern.h"

namespace lowering::fold_loop {

// One in-place update read from a call chain; the operands point into the
// syntax tree.
struct SlotOp {
  struct MapAdd {  // Map.add key value receiver
    const parser::ast::Expr* key = nullptr;
    const parser::ast::Expr* value = nullptr;
  };
  struct MapRemove {  // Map.remove key receiver
    const parser::ast::Expr* key = nullptr;
  };
  struct Append {  // List.concat receiver [item]
    const parser::ast::Expr* item = nullptr;
  };
  struct Extend {  // List.concat receiver items
    const parser::ast::Expr* items = nullptr;
  };
  struct SetAdd {  // Set.add item receiver
    const parser::ast::Expr* item = nullptr;
  };
  struct SetRemove {  // Set.remove item receiver
    const parser::ast::Expr* item = nullptr;
  };
  // Set.union receiver other, Map.union receiver other: `update` in place,
  // which keeps the receiver's entries first and lets `other`'s values win.
  struct Union {
    const parser::ast::Expr* other = nullptr;
    bool map = false;
  };
  // String.concat receiver piece, or an f-string whose first part is a hole
  // holding the receiver: the piece is the rest of the f-string.
  struct StrAppend {
    const parser::ast::Expr* piece = nullptr;  // String.concat
    const parser::ast::Expr* fstr = nullptr;   // the whole f-string
  };
  // Map.add key (List.concat (Map.findOr key [] receiver) [item]) receiver,
  // or with `Set.add item (Map.findOr key Set.empty receiver)`: the group at
  // `key` gets `item`, the list or set grown in place where the loop made
  // every group of the map (see `groups_owned`). The group may also be a
  // variable (`List.concat l [item]`), which is the map's own group only
  // where `match Map.tryFind key receiver` binds it by `Some l`.
  struct GroupAppend {
    const parser::ast::Expr* key = nullptr;
    const parser::ast::Expr* item = nullptr;
    const parser::ast::Expr* value = nullptr;  // the whole new group, as `Map.add` stores it
    bool set = false;                          // a set grown by `add`, not a list
    const std::string* bound = nullptr;        // the group's variable, when not `Map.findOr`
  };
  // List.concat [item] receiver, the receiver a chain of such calls on the
  // slot itself: the loop keeps the list back to front and appends `item`.
  struct Prepend {
    const parser::ast::Expr* item = nullptr;
  };
  using Node = std::variant<MapAdd, MapRemove, Append, Extend, SetAdd, SetRemove, StrAppend, Union,
                            GroupAppend, Prepend>;
  Node node;
};

// The Python constructor that an operation fixes for its slot: "dict",
// "list" or "set"; "str" for a string built up piece by piece, which the
// loop keeps as a list of pieces joined once after it (so that the loop
// stays linear wherever it runs, module level included); "reversed list"
// for a list built in front, which the loop keeps back to front and turns
// once after it (see `FoldPlan::turned`).
std::string_view slot_ctor(const SlotOp& op);
inline constexpr std::string_view kTurnedCtor = "reversed list";

// One operand of a slot's chain: the operation it belongs to (an index into
// `SlotPlan::ops`, `kBase` for the base or `kValue` for the value of a value
// slot) and which of its operands (1 for the value of a `Map.add`, 0 for
// every other).
struct OperandRef {
  static constexpr std::size_t kBase = static_cast<std::size_t>(-1);
  static constexpr std::size_t kValue = kBase - 1;
  std::size_t op = kBase;
  unsigned which = 0;
};

// The effect of one tail leaf on one slot: first rebound to `base` when
// present (a fresh list, map or set), then the operations in order, from the
// innermost call of the chain out. No base and no operations leave the slot
// unchanged. `order` lists the operands in the order the calls of the chain
// evaluate them (each call's arguments left to right, a piped argument
// first), which is not the order of the updates: `Map.add k2 v2 (Map.add k1
// v1 m)` computes k2 and v2 before k1 and v1.
//
// A value slot (a number kept beside the collections, say) has no chain: it
// is rebound to `value`, when present, after the leaf's updates.
struct SlotPlan {
  std::vector<SlotOp> ops;
  const parser::ast::Expr* base = nullptr;
  std::vector<OperandRef> order;
  const parser::ast::Expr* value = nullptr;
};

// How a slot's initial value is bound before the loop.
struct InitKind {
  struct Fresh {};  // not a variable: bound as it is
  struct Copied {   // a variable updated in place: copied through the constructor
    std::string ctor;
  };
  struct Shared {};  // a variable never updated in place: bound as it is
  using Node = std::variant<Fresh, Copied, Shared>;
  Node node;
};

// The number versions that a named folder's body is lowered in: those of
// the scope that binds it (the first `chain_depth` entries of
// `Lowerer::version_chain` and `kinds_depth` of `Lowerer::float_kinds`),
// then, for a folder with versions, the one that the call reads: `mask`,
// with the literal kinds that it makes floats.
struct BodyVersions {
  std::size_t chain_depth = 0;
  std::size_t kinds_depth = 0;
  std::optional<std::string> mask;
  std::vector<uint32_t> float_kinds;
};

// The plan of one rewritten call. It borrows the expressions and the pattern
// from the syntax tree of the call and of the folder.
struct FoldPlan {
  std::vector<std::string> slots;  // source names, in order
  std::string acc_name;
  std::vector<const parser::ast::Expr*> inits;  // one per slot
  std::vector<InitKind> copies;                 // one per slot
  Locals outer_locals;  // for the initial values and the collection
  Locals body_locals;   // for the step body
  // The folder's parameters after the accumulator: the element, or the key
  // and the value of a `Map.fold`, whose loop runs over the map's items.
  std::vector<const parser::ast::Pattern*> elements;
  bool entries = false;
  const parser::ast::Expr* list = nullptr;
  const parser::ast::Expr* body = nullptr;  // the step body
  bool single = true;
  std::vector<bool> joined;  // one per slot: a string kept as a list of pieces
  std::vector<bool> turned;  // one per slot: a list built in front, kept back to front
  // One per slot of a tuple: a value slot, which the step rebinds to any
  // value (empty when there is none).
  std::vector<bool> values;
  // Slots and element names that the caller can see: the loop gives them
  // fresh Python names, so that it neither hides nor overwrites the caller's.
  NameSet renamed;
  // Absent for a lambda, whose body is lowered in the caller's versions.
  std::optional<BodyVersions> versions;
  // Whether groups (`SlotOp::GroupAppend`) are extended in place; otherwise
  // each stores its new list as `Map.add` does.
  bool groups_in_place = false;
};

using ApUses = std::unordered_map<std::string, ApUse>;

// ---- Planning (fold_loop_plan.cpp) ----

// The tuple-accumulator form `match acc: case (a, b): step`: the slot names
// and the single arm, whose body is the step body.
struct TupleShape {
  std::vector<std::string> slots;
  const parser::ast::MatchArm* arm = nullptr;
};
std::optional<TupleShape> tuple_destructure(const parser::ast::Expr& body,
                                            std::string_view acc_name);
// The names of a tuple pattern of plain, pairwise different variables: the
// slots of an accumulator destructured by a match arm or by the folder's
// parameter itself (`fun (a, b) x -> step`, which means the same).
std::optional<std::vector<std::string>> tuple_slots(const parser::ast::Pattern& pattern);

// A list literal, `Map.empty`, `Set.empty`, a string literal or a variable.
bool is_allowed_init(const parser::ast::Expr& expr);

std::optional<SlotPlan> classify_slot(const parser::ast::Expr& expr, std::string_view slot);
// `values` marks the value slots of a tuple (see `FoldPlan::values`); empty
// when there is none.
std::optional<std::vector<SlotPlan>> classify_leaf(const parser::ast::Expr& leaf,
                                                   const std::vector<std::string>& slots,
                                                   std::string_view acc_name, bool single,
                                                   const std::vector<bool>& values = {});

bool validate_fold_tail(const parser::ast::Expr& expr, const std::vector<std::string>& slots,
                        std::string_view acc_name, bool single, const NameSet& sensitive,
                        const ApUses& ap_uses, const std::vector<bool>& values = {});
bool validate_leaf(const parser::ast::Expr& leaf, const std::vector<std::string>& slots,
                   std::string_view acc_name, bool single, const NameSet& sensitive,
                   const std::vector<bool>& values = {});
// Whether `expr` may be evaluated while the slots are live: it reads a
// sensitive name only as the last argument of a read-only library query.
bool value_ok(const parser::ast::Expr& expr, const NameSet& sensitive);
// Whether any variable occurrence anywhere in `expr` names one of `names`.
bool mentions_sensitive(const parser::ast::Expr& expr, const NameSet& names);
// Library calls that read a collection given as their last argument, and
// keep no reference to it.
bool is_read_only_query(const parser::ast::Expr& head, std::size_t args);
// Whether argument `index` of a call of `head` with `args` arguments is a
// function that the library calls before it returns and does not keep: a
// closure passed there cannot see a later update of what it reads.
bool is_immediate_callback(const parser::ast::Expr& head, std::size_t args, std::size_t index);

// The constructor that the tail leaves fix for each slot (none for a slot
// that no leaf updates in place); nullopt when a leaf is not classifiable or
// two leaves disagree.
std::optional<std::vector<std::optional<std::string>>> slot_ctors(
    const parser::ast::Expr& body, const std::vector<std::string>& slots,
    std::string_view acc_name, bool single, const std::vector<bool>& values = {});

// Whether the step body reads the slot at `slot`, a list built in front,
// only where its tail leaves build on it or leave it as it is: a list kept
// back to front must not be read in any other way, not even by a query.
bool builds_only_in_front(const parser::ast::Expr& body, const std::vector<std::string>& slots,
                          std::string_view acc_name, bool single, const std::vector<bool>& values,
                          std::size_t slot);

// Why the fold whose folder has parameters `params` and body `body` and
// whose initial value is `init` keeps copying its accumulator, for a fold
// that builds a collection the loop rewrite handles; nullopt for any other
// fold. `fold` is the qualified name of the call.
std::optional<std::string> fold_copy_note(std::string_view fold,
                                          const std::vector<parser::ast::Param>& params,
                                          const parser::ast::Expr& body,
                                          const parser::ast::Expr& init, const ApUses& ap_uses);

// Whether a match arm's pattern names an active-pattern case at its top level
// (directly or as an alternative of an or-pattern).
bool arm_uses_active_pattern(const parser::ast::Pattern& pattern, const ApUses& ap_uses);

// An `Int`, `Float`, `Str`, `Bool`, `Name` or `None`, or an attribute chain
// over one of these: safe to evaluate more than once and late.
bool is_simple(const python_emitter::PyExpr& expr);

// ---- Accumulators of self tail calls (tail_accumulators.cpp) ----

// For each parameter of the function `binding` binds (its source name
// `name`): whether the loop that its self tail calls become may update the
// map or set that the parameter holds in place. It may when the body reads
// the parameter only through read-only queries (closures included that the
// library calls at once), as the receiver of a `Map.add`, `Map.remove`,
// `Set.add` or `Set.remove` chain, or returns it, or reads it in any way at
// an exit (a tail leaf that does not call the function again): then nothing
// but the parameter holds the object that the loop made while it changes.
std::vector<bool> updatable_params(const parser::ast::LetBinding& binding, std::string_view name);
// For a parameter at `position` that is a tuple pattern of variables, or a
// variable that the body, a `match` of one arm without a guard, takes apart
// into variables and reads nowhere else, what `updatable_params` tells of
// each of its parts; nullopt for any other.
std::optional<std::vector<bool>> updatable_components(const parser::ast::LetBinding& binding,
                                                       std::string_view name,
                                                       std::size_t position);
// The parameters of `binding` that are maps of lists or sets whose self tail
// calls grow one group each (`Map.add k (List.concat (Map.findOr k [] m) [x])
// m`, or `Set.add x (Map.findOr k Set.empty m)`) and that the body reads
// nowhere else: the loop may grow the groups it made in place.
std::vector<bool> grouped_params(const parser::ast::LetBinding& binding, std::string_view name);
// A key that calls nothing, so that computing it once stands for computing it
// twice: literals, variables, field reads, operators and tuples of those.
bool is_pure_key(const parser::ast::Expr& key);

// ---- Name walks (fold_loop_names.cpp) ----

// Adds every name that `expr` uses and that neither `bound` nor a binder
// inside `expr` binds (the target of `x <- e` counts as a use).
void collect_free(const parser::ast::Expr& expr, const NameSet& bound, NameSet& out);
void collect_free_ce_items(const std::vector<parser::ast::CeItem>& items, const NameSet& bound,
                           NameSet& out);
// Adds the names bound inside `expr` in its own Python scope: match-arm
// patterns and block `let` targets, not entering lambdas, operator sections,
// computation expressions or the bodies of local functions.
void collect_frame_binders(const parser::ast::Expr& expr, NameSet& out);
// Appends the item's expressions: a `for` gives its source and then the
// expressions of its body items.
void ce_item_exprs(const parser::ast::CeItem& item, std::vector<const parser::ast::Expr*>& out);
// The `for` target of a `_`, a variable or a tuple of such; nullopt for any
// other pattern.
// `renamed` gives the Python names of variables spelt apart from their own.
std::optional<python_emitter::PyForTarget> loop_target(const parser::ast::Pattern& pattern,
                                                       const NameMap* renamed = nullptr);

}  // namespace lowering::fold_loop
