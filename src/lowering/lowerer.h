#pragma once
// The lowering of one checked module to the body of a Python module. The two
// entry points build a `Lowerer` (the per-module state: tables taken from the
// module's items and from the checker, the runtime functions and imports used
// so far, and the scope state of what is being lowered) and run its three
// passes: the classes of the module's types, every item in source order, and
// the header assembled from what the items used.
//
// Every value-position operation returns a `Lowered` (statements to run
// first, then one expression); every tail-position operation returns
// statements each path of which ends in `return`. The first `LowerError`
// travels unchanged to the entry point.
//
// This folder holds the core. The rewrites that apply only where their
// preconditions hold (fold loops, decoder specialisation, self tail calls,
// ladder and lookup matches, inlined library calls) live in `optimize/`; they
// are `Lowerer` methods and helpers like the rest, in the same library. The
// runtime functions that a module uses are only recorded here: their Python
// definitions are built by the families in src/runtime.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "lowering/captures.h"
#include "lowering/lower_error.h"
#include "lowering/lower_result.h"
#include "lowering/read_later.h"
#include "parser/ast/ast.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_pattern.h"
#include "python_emitter/py_stmt.h"
#include "types/codec.h"
#include "types/errors.h"
#include "types/exports.h"
#include "types/outcome.h"

namespace lowering {

namespace fold_loop {
struct FoldPlan;
struct BodyVersions;
}
namespace decode_spec {
struct Plan;
}
namespace self_tail_call {
struct RecordParam;
}

using python_emitter::PyExpr;
using python_emitter::PyPattern;
using python_emitter::PyStmt;

// The source names that are local at the current point (never their Python
// spellings).
using Locals = std::unordered_set<std::string>;
using NameSet = std::unordered_set<std::string>;
// Whether a name is in view where code is being placed.
using NamePredicate = std::function<bool(const std::string&)>;
// Source name to Python name.
using NameMap = std::unordered_map<std::string, std::string>;

// The result of lowering a project module.
struct LoweredModule {
  Stmts stmts;
  std::vector<std::string> notes;
  bool uses_runtime = false;
  // Per top-level function whose body relies on its callers adapting what
  // they pass: the arity at which it calls each parameter (0: any).
  std::map<std::string, std::vector<unsigned>> param_arities;
};

// The records that a module's imports carry from modules beneath them, keyed
// "Carrier.Name" like an imported record. Of records of one key, the first
// met stands for it: imports in order, each one's listed records before its
// shared table. Looked up on demand: every module of a chain carries the
// records of all beneath it, too many to copy into each importer.
class CarriedRecords {
 public:
  struct Listed {
    std::string carrier;
    std::string name;
    std::vector<std::string> fields;
  };
  void add(std::vector<Listed> listed, std::shared_ptr<const types::CarriedTable> tail);
  // The fields of the record of the key, if one is carried.
  std::optional<std::vector<std::string>> fields(std::string_view key) const;
  // The key of the first carried record that declares the field.
  std::optional<std::string> field_owner(const std::string& field) const;
  // The keys whose record declares the field, each once, but those that
  // `held` tells the importer holds itself; the first `at_most` of them.
  std::vector<std::string> keys_declaring(
      const std::string& field, std::size_t at_most,
      const std::function<bool(const std::string&)>& held = {}) const;
  // Whether some carried record was declared by the module.
  bool carries_from(const std::string& module) const;

 private:
  struct Source {
    std::vector<Listed> listed;
    std::shared_ptr<const types::CarriedTable> tail;
  };
  // The record a key stands for: a listed one or one of a shared table.
  struct Hit {
    const Listed* listed = nullptr;
    const types::ExportedRecord* record = nullptr;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  Hit find(std::string_view carrier, std::string_view name) const;
  std::vector<Source> sources_;
};

// What a project module sees of the modules it imports. Member keys are
// "M.x": the imported module's name as written, a dot and the member.
struct ImportContext {
  std::set<std::string> modules;
  std::map<std::string, unsigned> arities;
  std::set<std::string> nullary_ctors;
  std::set<std::string> singletons;
  std::set<std::string> newtypes;
  std::map<std::string, std::vector<std::string>> record_fields;
  std::map<std::string, std::string> field_owners;
  CarriedRecords carried;
  // The Python module of each imported module (its file stem).
  std::map<std::string, std::string> py_modules;
  // The Python module of every module of the project, for the modules whose
  // records the imports carry (shared by every module's context).
  const std::unordered_map<std::string, std::string>* project_py_modules = nullptr;
  // The members ("M.x") whose Python names their module's classes change.
  std::map<std::string, std::string> value_names;
  // The `param_arities` of each imported module's functions, by member key.
  std::map<std::string, std::vector<unsigned>> param_arities;
  // The `async_payload_slots` of the imported modules' constructors, by member key.
  std::map<std::string, std::vector<bool>> async_ctor_slots;
  // The imported modules' top-level `let mut` variables, by member key.
  std::set<std::string> mutables;
};

// Per constructor declared in `items` with a payload written `Async t`, which
// of its payloads are (an opaque type's constructor has one).
std::map<std::string, std::vector<bool>> async_payload_slots(
    const std::vector<parser::ast::Item>& items);

// What the checker found of the type of a node, as far as calls of function
// values need it: the arrows along the type's chain of results, and whether
// the last result is a type variable (so possibly a function too). Nodes of
// other types are absent.
struct TypeShape {
  unsigned arrows = 0;
  bool open = false;
};

// What the lowering reads of the module's check (`types::LoweringFacts`),
// in tables by node (`parser::ast::NodeId`; pattern binders by theirs).
struct CheckFacts {
  std::unordered_map<parser::ast::NodeId, TypeShape> type_shapes;
  // The integer literals and `**` operations typed `float`.
  std::unordered_set<parser::ast::NodeId> floats;
  // The float versions of bindings (see `types::NumberVersions`), which
  // `types::settle_versions` completes before the module is lowered: the
  // literals whose kind a version decides, with that kind, and the reads and
  // versioned bindings (by their body), by index in `versions`.
  types::NumberVersions versions;
  std::unordered_map<parser::ast::NodeId, uint32_t> version_literals;
  std::unordered_map<parser::ast::NodeId, std::size_t> version_reads;
  std::unordered_map<parser::ast::NodeId, std::size_t> versioned_bindings;
  std::unordered_set<parser::ast::NodeId> async_values;
  std::unordered_set<parser::ast::NodeId> async_binders;
  std::unordered_set<parser::ast::NodeId> async_args;
  std::unordered_map<parser::ast::NodeId, std::shared_ptr<const parser::ast::Expr>> expansions;
};
CheckFacts check_facts(types::LoweringFacts facts);

// How the cases of an active pattern are used at match sites.
struct ApUse {
  std::string py_fn;    // "_ap_" and the case names joined by "_"
  unsigned params = 0;  // parameter arguments written before the scrutinee
  bool total = false;
};

// Where the value of an extern's keyword argument comes from.
struct KwSource {
  struct Literal {
    PyExpr value;
  };
  struct Arg {};
  std::variant<Literal, Arg> source;
};

using KwList = std::vector<std::pair<std::string, KwSource>>;

// A function known by name: its parameters and body, borrowed from a syntax
// tree that outlives the use (the module, the checker's expansions, a tree the
// lowering keeps in `Lowerer::owned_exprs`, or, for a local function, whose
// record ends with its block, the tree being lowered).
struct FnDef {
  const std::vector<parser::ast::Param>* params = nullptr;
  const parser::ast::Expr* body = nullptr;
  // Bound with parameters, so lowered by `lower_binding_as`, whose body
  // calls a parameter at the arity its callers adapt to.
  bool by_params = false;
  // The body of the binding (the lambda of one bound with `fun`), which
  // names its number versions (`CheckFacts::versioned_bindings`), and the
  // depths of `Lowerer::version_chain` and `Lowerer::float_kinds` where it
  // is bound: its body is lowered in those versions and its own.
  const parser::ast::Expr* binding_body = nullptr;
  std::size_t chain_depth = 0;
  std::size_t kinds_depth = 0;
};

// What `shadow_local_fns` took out of the local-function tables.
struct Shadowed {
  std::vector<std::pair<std::string, FnDef>> fns;
  std::vector<std::pair<std::string, unsigned>> arities;
  std::vector<std::pair<std::string, std::string>> renames;
};

// Saved local-function tables and capture renames, put back when a block or
// computation expression ends.
struct LocalScope {
  std::unordered_map<std::string, FnDef> local_fns;
  std::unordered_map<std::string, unsigned> local_arities;
  NameMap renames;
};

// One open match arm.
struct ArmScope {
  Locals locals;
  Shadowed shadowed;
  std::vector<std::string> renamed;
};

// The builder name (for messages) and the success and failure classes of the
// `result` and `option` computation expressions.
struct ShortCircuit {
  std::string_view builder;
  std::string_view success_class;
  std::string_view failure_class;
};

// The runtime-function families.
enum class Family : uint8_t { List, Collection, Combinator, Decode, Async, Codec };

// A function from a source binder name to its Python name.
using Namer = std::function<std::string(std::string_view)>;

class Lowerer {
 public:
  explicit Lowerer(const parser::ast::Module& module);

  // ---- Entry and module layout (lowerer.cpp, module_layout.cpp) ----
  LowerResult<Stmts> lower_module(const std::vector<parser::ast::Item>& items);
  LowerResult<Stmts> lower_module_items(const std::vector<parser::ast::Item>& items);

  // ---- Library member references (module_member.cpp) ----
  PyExpr lower_module_member(std::string_view qualified);
  // Records `name` in its family's set (with the imports and flags its body
  // needs) and returns the name as an expression.
  PyExpr record_helper(Family family, std::string_view name);

  // ---- Async values awaited more than once (async_sharing.cpp) ----
  // Whether `expr` evidently gives an `Async` value: an `async` block, or a
  // full call of a function whose body is one or of an `Async`/`Task` member.
  bool evidently_async(const parser::ast::Expr& expr, const Locals& locals) const;
  // `_ov_async_share(value)`, recording its definitions.
  PyExpr share_async(PyExpr value);
  // Whether the checker typed the expression `Async`.
  bool typed_async(const parser::ast::Expr& expr) const;
  // Whether the checker typed the name of the pattern binder `id` `Async`.
  bool typed_async_binder(parser::ast::NodeId id) const;
  // `value`, the lowering of `source`, shared when `source` is typed `Async`:
  // a value kept in a structure or a variable may be awaited again.
  PyExpr share_if_async(const parser::ast::Expr& source, PyExpr value);
  // `x = _ov_async_share(x)` after `pattern` is bound, for each name it binds
  // that the checker typed `Async`, spelled by `namer`.
  void share_async_binders(const parser::ast::Pattern& pattern, const Namer& namer, Stmts& out);
  // Notes the names of `arm`'s pattern typed `Async`, which `share_arm_binders`
  // shares at the top of the arm's body.
  void note_arm_binders(const parser::ast::MatchArm& arm);
  Stmts share_arm_binders(const parser::ast::Expr& body);
  // `p = _ov_async_share(p)` for each plain parameter that the body awaits by name.
  Stmts share_awaited_params(const std::vector<parser::ast::Param>& params,
                             const parser::ast::Expr& body);

  // ---- Python names and variable references (py_names.cpp) ----
  std::string py_binder_name(std::string_view name) const;
  // The Python name of a top-level value: `py_value_name`, with "_" appended
  // while that is the name of one of the module's classes.
  std::string py_top_name(std::string_view name) const;
  // The flattened Python name of a member of the nested module being
  // lowered ("{module}_{member}"); none for any other name.
  std::optional<std::string> nested_member_name(const std::string& name) const;
  // The name under which the module's file binds the project module
  // `module`, recording its import (module_names.cpp).
  std::string py_module_ref(std::string_view module);
  std::vector<std::string> extern_path(const std::vector<std::string>& path);
  // ---- Names of the module's file (module_names.cpp) ----
  // The Python names the module's own items bind: its binders as they are
  // spelled, its classes and flattened members, its externs and the heads of
  // the Python modules they import. Built on first use.
  const NameSet& file_bound_names();
  // Whether a module alias spelled `name` would meet a name of the file: one
  // of those above, one derived from them, another alias, a name the
  // generated code imports, or one of the lowering's own names.
  bool file_holds_name(std::string_view name);
  // The file stem of the project module `module`.
  std::string module_file(const std::string& module) const;
  // The alias of the Python module `imported` for an extern target whose
  // head `head` the module binds itself: apart from every other alias and
  // from the lowering's own names.
  std::string extern_alias(const std::string& head, const std::string& imported);
  // A variable read; notes the Python name of a `let mut` variable in
  // `mutable_reads`.
  PyExpr lower_var(std::string_view name, const Locals& locals);
  PyExpr var_reference(std::string_view name, const Locals& locals);

  // ---- Closure captures (captures.cpp) ----
  std::string fresh_capture_name(std::string_view name);

  // ---- JSON codec descriptors (codec_desc.cpp) ----
  PyExpr codec_desc(const types::Codec& codec);
  PyExpr lower_auto_decoder(parser::ast::NodeId node);

  // ---- Values (values.cpp) ----
  LowerResult<Lowered> lower_value(const parser::ast::Expr& expr, const Locals& locals);
  PyExpr nullary_value(std::string_view ctor);
  // Lambdas being lowered around the current point; past a few levels a
  // lambda is lowered once instead of first tried as a Python `lambda`, so
  // that nested lifted lambdas do not cost twice per level.
  unsigned lambda_depth = 0;

  // ---- Computation expressions (ce.cpp) ----
  // `node` is the computation expression whose builder and items are given.
  LowerResult<Lowered> lower_ce(const parser::ast::CeBuilder& builder,
                                const std::vector<parser::ast::CeItem>& items,
                                const parser::ast::Expr& node, const Locals& locals);
  Status lower_seq_items(const std::vector<parser::ast::CeItem>& items, Locals& locals, Stmts& out,
                         bool& has_yield);
  Status lower_async_items(const std::vector<parser::ast::CeItem>& items, Locals& locals,
                           Stmts& out);
  LowerResult<Stmts> lower_async_bang_return(const parser::ast::Expr& expr, const Locals& locals);
  LowerResult<Lowered> lower_short_circuit_ce(const std::vector<parser::ast::CeItem>& items,
                                              const Locals& locals, ShortCircuit sc);
  LowerResult<Stmts> lower_short_circuit_items(const std::vector<parser::ast::CeItem>& items,
                                               const Locals& locals, ShortCircuit sc);
  Stmts short_circuit_bind(PyExpr value, const parser::ast::Pattern* pattern,
                           const NameMap& binder_renames, Stmts continuation,
                           std::string_view success_class);
  NameMap enter_ce_binder(const parser::ast::Pattern& pattern);
  void bind_ce_target_as(const parser::ast::Pattern& pattern, PyExpr value, Stmts& out,
                         const NameMap& binder_renames);
  std::pair<python_emitter::PyForTarget, Stmts> for_target(const parser::ast::Pattern& pattern);

  // ---- Function values of any arity (arity_adapt.cpp) ----
  // Replaces each argument whose arity is known and differs from the arity
  // at which `head` calls it by a lambda of that arity that applies it.
  void adapt_args(const parser::ast::Expr& head, std::vector<const parser::ast::Expr*>& args,
                  const Locals& locals);
  // The arity at which `head` calls each argument (0: not known or not a function).
  std::vector<unsigned> slot_arities(const parser::ast::Expr& head, const Locals& locals);
  const std::vector<unsigned>* library_slot_arities(const parser::ast::Expr& head,
                                                    const Locals& locals,
                                                    const NameSet* nested) const;
  // Per parameter of a function: the one arity its body calls it with, or 0.
  // `nested`: the members of the nested module the function belongs to.
  const std::vector<unsigned>& param_call_arities(const FnDef& def,
                                                  const NameSet* nested = nullptr);
  // How many of the arguments of the application `app` (flattened to `args`)
  // come before the first later one that may have an effect or fail: a
  // function value of unknown arity is called with those before that
  // argument is computed. All of them when there is none.
  std::size_t first_call_group(const parser::ast::Expr& app,
                               const std::vector<const parser::ast::Expr*>& args) const;
  // The number of arguments a function value takes, when the lowering knows it.
  std::optional<unsigned> value_arity(const parser::ast::Expr& expr, const Locals& locals) const;
  // Whether applying `head` to `applied` arguments may give a function, by
  // its type; false where the checker recorded no function type for it.
  bool may_return_function(const parser::ast::Expr& head, std::size_t applied) const;
  // The arrows of the type of a call's head (0: not known), for `_ov_apply`.
  unsigned call_arrows(const parser::ast::Expr& head) const;
  // The arrows of the values that adapters call through `_ov_apply`, by the
  // adapter's head.
  std::unordered_map<parser::ast::NodeId, unsigned> adapter_arrows;
  // The Python arity of a function value that the checker's type fixes at 1.
  bool takes_one(const parser::ast::Expr& value) const;
  // The checker's record for a name or field read, head or argument, or null.
  const TypeShape* type_shape(const parser::ast::Expr& e) const;
  // The function definition and its analysis context that a call head or a
  // value names (top-level, nested-module or local function), or nothing.
  const FnDef* named_fn(const parser::ast::Expr& e, const Locals& locals,
                        const NameSet** nested) const;
  // The arities at which an imported function calls its parameters.
  const std::vector<unsigned>* imported_slots(const parser::ast::Expr& head,
                                              const Locals& locals) const;
  // A function whose body relies on adapted arguments, used as a value (not
  // the head of a call that passes every adapted argument): the lambda that
  // calls it and so adapts what it passes; nothing for any other expression.
  const parser::ast::Expr* escaping_fn(const parser::ast::Expr& e, const Locals& locals);
  // A variable given to an active pattern as a parameter argument.
  PyExpr lower_ap_arg(const parser::ast::Pattern::Var& var, const Locals& locals);
  // The tables by node id below hold what a node's place in the source
  // decides, the same for every copy of it (a copy keeps its original's id),
  // unless said otherwise.
  //
  // Arguments that a forward pipe supplies (`x` of `x |> f a`), read before
  // the call's other operands: whether a call of the head runs before the
  // argument is evaluated (an application past the head's arity).
  std::unordered_map<parser::ast::NodeId, bool> piped_args;
  // Heads of calls whose arguments `adapt_args` adapted, until the head is
  // lowered.
  std::unordered_set<parser::ast::NodeId> adapted_heads;
  // Heads inside adapters of values whose arity is not known: called
  // through `_ov_apply` whatever their type says.
  std::unordered_set<parser::ast::NodeId> unknown_heads;
  // The lambda that `escaping_fn` made for a node, made once.
  std::unordered_map<parser::ast::NodeId, const parser::ast::Expr*> escape_wrappers;
  // The arity of what applying `head` to all its parameters returns, when
  // its body is a lambda.
  std::optional<unsigned> result_arity(const parser::ast::Expr& head, const Locals& locals) const;
  // What the checker found (none: nothing is known).
  const CheckFacts* facts = nullptr;
  // The checker's expansion of an operator section, a composition or a
  // computation expression of a user builder, or null.
  const parser::ast::Expr* expansion(const parser::ast::Expr& node) const;
  std::map<std::string, std::vector<unsigned>> imported_param_arities;
  // The members of each nested module, by the module's name.
  std::unordered_map<std::string, NameSet> nested_members;
  // `unknown`: the value's own arity is not known.
  const parser::ast::Expr* arity_adapter(const parser::ast::Expr& value, unsigned arity,
                                         bool unknown = false);
  // An adapter that evaluates `value` (of arity `n`, when known) once.
  const parser::ast::Expr* hoisting_adapter(const parser::ast::Expr& value, unsigned arity,
                                            std::optional<unsigned> n);
  // Heads inside such adapters that call a value of known arity.
  std::unordered_map<parser::ast::NodeId, unsigned> fixed_arity_heads;
  // The one arity of every branch of an `if` or a match, when known.
  std::optional<unsigned> branch_arity(const parser::ast::Expr& e, const Locals& locals) const;
  // `arg` itself, or its adapter when it will be called with `arity` arguments.
  const parser::ast::Expr* adapt_arg(const parser::ast::Expr& arg, unsigned arity,
                                     const Locals& locals);
  // Top-level functions bound once, by name, and those of nested modules by
  // their member key ("M.f").
  std::unordered_map<std::string, FnDef> fn_defs;
  // `param_call_arities` by the function's body.
  std::unordered_map<parser::ast::NodeId, std::vector<unsigned>> param_arity_cache;

  // ---- Calls, partial application and externs (calls.cpp) ----
  PyExpr build_call(PyExpr head, bool arity_known, unsigned arity, std::vector<PyExpr> args);
  PyExpr build_call_kw(PyExpr callee, bool arity_known, unsigned arity, std::vector<PyExpr> args,
                       const KwList& kwargs, Stmts& out);
  PyExpr build_call_kw_bare(PyExpr callee, bool arity_known, unsigned arity, const KwList& kwargs);
  PyExpr build_call_units(PyExpr callee, unsigned arity, const std::vector<unsigned>& unit_slots,
                          std::vector<PyExpr> args, const KwList& kwargs, Stmts& out);
  void wrap_thunk_args(std::string_view extern_name, std::vector<PyExpr>& args);

  // ---- Patterns and matches (match.cpp, patterns.cpp) ----
  // The match dispatch in value and in tail position: active-pattern matches,
  // then ladder and lookup matches, then Python `match`.
  LowerResult<Lowered> lower_match_value(const parser::ast::Expr& scrutinee,
                                         const std::vector<parser::ast::MatchArm>& arms,
                                         const Locals& locals);
  LowerResult<Stmts> lower_match_return(const parser::ast::Expr& scrutinee,
                                        const std::vector<parser::ast::MatchArm>& arms,
                                        const Locals& locals);
  PyPattern lower_pattern(const parser::ast::Pattern& pattern);
  // A guard (null: none) that needs statements becomes a call of a function that runs
  // them; its `def` is appended to `hoisted`, which the caller places ahead
  // of the test.
  LowerResult<std::optional<PyExpr>> lower_guard(const parser::ast::Expr* guard,
                                                 const Locals& locals, Stmts& hoisted);
  LowerResult<Stmts> lower_arm_body(const parser::ast::Expr& body, const Locals& locals,
                                    const std::optional<std::string>& target);
  ArmScope enter_arm(const std::vector<parser::ast::MatchArm>& arms, std::size_t index,
                     const Locals& locals);
  void exit_arm(ArmScope scope);

  // ---- Active-pattern matches (ap_match.cpp) ----
  LowerResult<Stmts> lower_ap_match(const parser::ast::Expr& scrutinee,
                                    const std::vector<parser::ast::MatchArm>& arms,
                                    const Locals& locals, const std::optional<std::string>& target);

  // ---- Ladder and lookup matches (optimize/ladder_match.cpp) ----
  // nullopt: declined, the next strategy applies.
  LowerResult<std::optional<Stmts>> try_lower_lookup_match(
      const parser::ast::Expr& scrutinee, const std::vector<parser::ast::MatchArm>& arms,
      const Locals& locals, const std::optional<std::string>& target);
  LowerResult<std::optional<Stmts>> try_lower_ladder_match(
      const parser::ast::Expr& scrutinee, const std::vector<parser::ast::MatchArm>& arms,
      const Locals& locals, const std::optional<std::string>& target);

  // ---- Bindings and function bodies (bindings.cpp, scope_scan.cpp) ----
  Status lower_let(const parser::ast::LetBinding& binding, const Locals& locals, Stmts& out,
                   const NameMap& fresh);
  // The binding under `py_name`, then each float version of it that its
  // uses need (see `versioned_bindings`).
  Status lower_binding_as(const std::string& py_name, const parser::ast::LetBinding& binding,
                          const Locals& locals, Stmts& out);
  // Lowers the binding by `one` with "" (the binding itself), then with the
  // mask of each float version built where the versions around it are those
  // being lowered, under the literal kinds that version makes floats.
  Status lower_versions(const parser::ast::LetBinding& binding, Stmts& out,
                        const std::function<Status(const std::string&, Stmts&)>& one);
  Status lower_one_version(const std::string& py_name, const parser::ast::LetBinding& binding,
                           const Locals& locals, Stmts& out);
  Status lower_destructuring(const parser::ast::LetBinding& binding,
                             const std::optional<std::string>& prefix, const Locals& locals,
                             Stmts& out, const NameMap& fresh);
  void unpack_binding(const parser::ast::Pattern& pattern, const std::optional<std::string>& prefix,
                      PyExpr value, Stmts& out, const NameMap& fresh,
                      const std::string& mask = {});
  // `param_arities`: the arity each parameter is called with, when its callers
  // adapt what they pass to it (0: unknown).
  LowerResult<Stmts> lower_fn_body(const std::vector<parser::ast::Param>& params,
                                   const parser::ast::Expr& body, const Locals& locals,
                                   const std::vector<unsigned>* param_arities = nullptr);
  // (globals, nonlocals), read against `scopes`.
  std::pair<std::vector<std::string>, std::vector<std::string>> classify_captured(
      const NameSet& assigned, const NameSet& own) const;
  Stmts capture_decls(const std::vector<std::string>& globals,
                      const std::vector<std::string>& nonlocals) const;
  // (the names the function assigns, the names it binds).
  std::pair<NameSet, NameSet> ce_scope(const std::vector<parser::ast::CeItem>& items) const;
  // What the code placed in one Python function (or the module's code) adds
  // to what the scan of its own source finds: a rewrite may copy a body
  // written elsewhere into it (a named folder's step, inlined as a loop).
  struct LandedNames {
    // The variables that `<-` assigns here, bound outside the code placed
    // here, with their Python spellings: source name to Python name.
    std::map<std::string, std::string> assigned;
    // The source names that a rewrite's loop binds here under their own
    // spelling while its code is being built: another rewrite built in
    // between (a fold in the collection of a fold) must not take them.
    NameSet live;
  };
  // Innermost last; the first stands for the module's code.
  std::vector<LandedNames> landed = std::vector<LandedNames>(1);
  // The `global` and `nonlocal` declarations of a function whose source
  // assigns `assigned` and binds `own`, together with those that the code
  // placed in it (`landed`) needs, read against `scopes`.
  Stmts function_decls(const NameSet& assigned, const NameSet& own,
                       const LandedNames& landed_here) const;
  // Whether a rewrite's loop being built in the current Python function
  // binds `name`.
  bool live_in_function(const std::string& name) const { return landed.back().live.contains(name); }
  Shadowed shadow_local_fns(const std::vector<std::string>& names);
  void unshadow_local_fns(Shadowed shadowed);
  // A trivial expression unchanged; any other assigned to a fresh temporary.
  PyExpr hoist_tmp(PyExpr expr, Stmts& out);
  // Whether the statements being lowered run once per pass of a Python loop
  // of the function (or module) that holds them, each pass assigning the
  // same variables again. `LoopPass` sets it for a stretch of lowering.
  bool in_loop_pass = false;
  // The loops and `try` blocks open around the statements being lowered in
  // their Python function (or the module's code): a rewrite that would open
  // more than Python's limit there keeps its unrewritten form.
  unsigned open_blocks = 0;
  // `value` as it stands when it is a `lambda` that reads the temporaries
  // assigned in `stmts` from `from` on and is made outside a loop pass. In a
  // pass, a closure made now would read the temporaries as a later pass
  // leaves them, so the `lambda` takes their values as it is made:
  // `(lambda _ov_t0: lambda _ov_k0: f(_ov_t0))(_ov_t0)`.
  PyExpr bind_pass_values(PyExpr value, const Stmts& stmts, std::size_t from) const;
  // "_ov_t{N}" and "_ov_fn{N}", raising their counters.
  std::string fresh_tmp();
  // A name that holds `value`: the value itself when it is a name, otherwise
  // a fresh temporary assigned in `out`.
  std::string name_for(PyExpr value, Stmts& out);
  // The name under which a match reads its subject, once per test: as
  // `name_for`, but when calls run between the reads (`calls_between`) a
  // value that may not be read later goes through a temporary too, so that
  // every test sees the value the match was given.
  std::string subject_name(PyExpr value, Stmts& out, bool calls_between);
  std::string fresh_fn();

  // ---- Blocks, tail position and records (blocks.cpp, records.cpp) ----
  LowerResult<Stmts> lower_return(const parser::ast::Expr& expr, const Locals& locals);
  LowerResult<Stmts> lower_block_return(const std::vector<parser::ast::BlockStmt>& stmts,
                                        const Locals& locals);
  LowerResult<Lowered> lower_block_value(const std::vector<parser::ast::BlockStmt>& stmts,
                                         const Locals& locals);
  Status lower_block_let(const parser::ast::LetBinding& binding, Locals& locals, Stmts& out,
                         bool nested);
  // The entry of `local_fns` for a function that `binding` binds here.
  FnDef local_fn(const std::vector<parser::ast::Param>& params, const parser::ast::Expr& body,
                 bool by_params, const parser::ast::LetBinding& binding) const;
  LocalScope save_local_scope() const;
  void restore_local_scope(LocalScope scope);
  std::string record_class_name(std::string_view record);
  // The constructor classes of an imported module, as it spells them.
  const NameSet& imported_ctor_classes(const std::string& module);
  std::unordered_map<std::string, NameSet> imported_ctor_classes_;
  LowerResult<Lowered> lower_record_update(const parser::ast::Expr& base,
                                           const std::vector<parser::ast::FieldUpdate>& updates,
                                           const Locals& locals);
  PyExpr build_record_update(std::string_view record, PyExpr source,
                             std::vector<std::pair<std::vector<std::string>, PyExpr>> updates);
  // `values` are a record's field values in written order, `computed` the
  // order (by index) in which the built record computes them. When that
  // order would run two values that may have an effect or fail against
  // their written order, or leave one out, each such value is first
  // assigned to a temporary in `out`, in written order.
  void stage_in_written_order(std::vector<PyExpr>& values,
                              const std::vector<std::size_t>& computed, Stmts& out);

  // ---- Fold loops (optimize/fold_loop_plan.cpp, optimize/fold_loop_emit.cpp) ----
  // The fold rewrite of a `List.fold`, `Seq.fold`, `Set.fold` or `Map.fold`
  // application; nullopt when it declines.
  std::optional<LowerResult<Lowered>> try_fold_application(
      const parser::ast::Expr& head, const std::vector<const parser::ast::Expr*>& args,
      const Locals& locals);
  std::optional<fold_loop::FoldPlan> plan_fold(const std::vector<parser::ast::Param>& params,
                                               const parser::ast::Expr& body,
                                               const parser::ast::Expr& init,
                                               const parser::ast::Expr& list, bool is_lambda,
                                               const Locals& locals,
                                               const NamePredicate& visible,
                                               std::optional<std::size_t> member_at = {}) const;
  LowerResult<Lowered> emit_fold_loop(const fold_loop::FoldPlan& plan);
  // The fold rewrite of a folder whose accumulator is a record, built from a
  // record literal, whose fields become the slots of a tuple accumulator
  // (optimize/fold_loop_record.cpp); nullopt when it declines.
  std::optional<LowerResult<Lowered>> try_record_fold(const std::vector<parser::ast::Param>& params,
                                                      const parser::ast::Expr& body,
                                                      const parser::ast::Expr& init,
                                                      const parser::ast::Expr& list,
                                                      bool is_lambda, const Locals& locals,
                                                      const NamePredicate& visible,
                                                      std::optional<std::size_t> member_at,
                                                      const std::optional<fold_loop::BodyVersions>& versions);
  // The record accumulator of the self-tail-recursive function that
  // `binding` binds under the source name `self`: a parameter that every
  // self tail call passes on as it is or as a record update of it, and that
  // the body reads only by its fields or returns. The fields of a record
  // that the body leaves in view after a step (captured, passed on, kept
  // whole) decline as they do for a fold's record. Fills `record` with the
  // parameter, its class and fields, and which of the loop's parameters
  // (the fields in the record's place) may be updated in place, as
  // `fold_loop::updatable_params` tells them (optimize/fold_loop_record.cpp).
  bool plan_tail_record(const parser::ast::LetBinding& binding, std::string_view self,
                        self_tail_call::RecordParam& record);
  // The versions that the body of `def`, the named folder that `read`
  // reads, is lowered in when inlined there; nullopt when the read picks a
  // version that `def` does not have.
  std::optional<fold_loop::BodyVersions> folder_versions(const parser::ast::Expr& read,
                                                         const FnDef& def) const;

  // ---- Decoder specialisation (optimize/decode_spec.cpp) ----
  // The specialised `Decode.decodeString` call; nullopt when it declines.
  std::optional<LowerResult<Lowered>> try_decode_application(
      const std::vector<const parser::ast::Expr*>& args, const Locals& locals);

  // ---- Tables built from the module's items ----
  std::unordered_map<std::string, unsigned> arities;
  std::unordered_map<std::string, ApUse> ap_uses;
  std::unordered_map<std::string, unsigned> ctor_arities;
  NameSet erased_ctors;
  NameSet module_binders;
  // Whether a module binder starts with `prefix` (a sorted copy of
  // module_binders, built on first use, answers it in logarithmic time).
  bool binds_name_with_prefix(const std::string& prefix);
  std::vector<std::string> sorted_module_binders;
  bool sorted_module_binders_ready = false;
  // Source names bound by `let mut` anywhere in the module (top level, nested
  // modules, blocks lowered so far): a call can change what they hold.
  NameSet mutable_names;
  // The Python names under which those variables were read so far.
  AssignedByCalls mutable_reads;
  // Whether a lowered value may be read later than the source reads it, past
  // calls made in between (see read_later.h).
  bool may_read_later(const PyExpr& value) const {
    return lowering::may_read_later(value, mutable_reads);
  }
  std::unordered_map<std::string, std::vector<std::string>> record_fields;
  // The records the imports carry (none outside a project).
  const CarriedRecords* carried_records = nullptr;
  std::unordered_map<std::string, std::vector<std::string>> carried_fields_read;
  // The fields of a record by its key, its own module's, an import's or a
  // carried one; null for an unknown record.
  const std::vector<std::string>* fields_of_record(const std::string& record);
  // How many records declare the field, counted up to two (callers ask
  // whether exactly one does; a field of every record of a chain is declared
  // by more than can be counted at each of its modules). Built from
  // record_fields on first use; carried records counted per field asked about.
  unsigned records_declaring(const std::string& field);
  // The record that declares the field, when exactly one does.
  std::optional<std::string> sole_owner(const std::string& field);
  std::unordered_map<std::string, unsigned> field_declarer_counts;
  bool field_declarer_counts_ready = false;
  std::unordered_map<std::string, unsigned> carried_declarer_counts;
  std::unordered_map<std::string, std::string> field_owners;
  std::unordered_map<std::string, std::vector<std::string>> extern_paths;
  std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> extern_imports;
  std::unordered_map<std::string, parser::ast::Receiver> receivers;
  std::unordered_map<std::string, std::vector<unsigned>> extern_unit_slots;
  std::unordered_map<std::string, std::vector<unsigned>> extern_thunk_slots;
  std::unordered_map<std::string, KwList> extern_kwargs;
  NameSet top_level_names;
  // Names that more than one top-level `let` binds: what such a name means
  // depends on where it is read.
  NameSet top_level_rebound;
  // The flattened Python names of every nested module's members, and the
  // name of each member ("M.x"): "{module}_{member}", with "_" appended while
  // that is taken by another member or a top-level name (`A.b_c`, `A_b.c`).
  NameSet nested_member_names;
  NameMap nested_py_names;
  std::string flat_member(std::string_view module, std::string_view member) const;
  // The Python names of the module's constructor and record classes.
  NameSet class_names;
  // Folders by name: top-level functions by their own, members of nested
  // modules by member key ("M.f").
  std::unordered_map<std::string, FnDef> module_fns;
  std::unordered_map<std::string, const parser::ast::Expr*> module_values;
  // Where each nested module's member is first bound, by member key: a
  // folder's body may read the members bound before it.
  std::unordered_map<std::string, std::size_t> member_positions;

  // ---- Copied in by the entry points ----
  types::Codecs codecs;
  types::RecursiveGroups recursive_groups;
  // Of the float versions of bindings (`CheckFacts::versions`) being
  // lowered: the literal kinds that are floats, innermost last, and the
  // masks of the versioned bindings around, outermost first.
  std::vector<uint32_t> float_kinds;
  std::vector<std::string> version_chain;
  // A function with float versions, being lowered: its local functions
  // that are built the same in each of its versions and read none of its
  // names are defined once, beside it (`out`, the statements its versions
  // go to), rather than inside each version. `scopes` and `frames` are the
  // depths of its body; `defined` the Python names given so far, by body.
  struct HoistTarget {
    Stmts* out = nullptr;
    std::size_t scopes = 0;
    std::size_t frames = 0;
    std::unordered_map<parser::ast::NodeId, std::string> defined;
  };
  std::vector<HoistTarget> hoist_targets;
  // The copies of each versioned binding's code written so far (a version
  // inside each version of the bindings around it counts once for each),
  // by body: refused past `types::kMaxNumberVersions`.
  std::unordered_map<parser::ast::NodeId, std::size_t> version_copies;
  // The Python name under which the local function `binding` is defined
  // beside the function around it (lowering it there the first time), or
  // nothing when it stays where it is.
  LowerResult<std::optional<std::string>> hoisted_local(const parser::ast::LetBinding& binding,
                                                        const Locals& locals);
  // The item being lowered, and the versions of top-level bindings that a
  // later item needs first, by that item (a session runs each item once,
  // so a version is built with the first item that reads it).
  std::size_t current_item = 0;
  std::map<std::size_t, Stmts> later_versions;
  // The item whose statements hold each item's (an item lowered early
  // with another is held by that one).
  std::vector<std::size_t> item_hosts;
  // Whether the checker typed the integer literal or `**` `float`.
  bool typed_float(const parser::ast::Expr& expr) const;
  // Whether the integer literal is a float in the version being lowered.
  bool float_literal(const parser::ast::Expr& literal) const;
  // The version that the read picks ("": the binding itself).
  std::string float_version(const parser::ast::Expr& read) const;
  // `value`, the lowered `read`, naming the version it picks.
  PyExpr versioned(const parser::ast::Expr& read, PyExpr value) const;
  std::optional<NameSet> ord_types;
  NameSet imported_modules;
  std::unordered_map<std::string, std::string> imported_py_modules;
  const std::unordered_map<std::string, std::string>* project_py_modules = nullptr;
  // Each project module named so far: its file stem and the name it is bound
  // to, and the set of those names.
  struct ModuleBinding {
    std::string file;
    std::string alias;
  };
  std::unordered_map<std::string, ModuleBinding> module_bindings;
  NameSet module_aliases;
  NameSet file_names;
  bool file_names_ready = false;
  std::unordered_map<std::string, std::string> imported_value_names;
  // The imported modules' `let mut` variables ("A.x"); none outside a project.
  const std::set<std::string>* imported_mutables = nullptr;
  NameSet imported_nullary_ctors;
  NameSet imported_singletons;
  NameSet singleton_ctors;

  // ---- Used so far (ordered: they reach the output) ----
  std::set<std::string> list_helpers;
  std::set<std::string> collection_helpers;
  std::set<std::string> combinator_helpers;
  std::set<std::string> decode_helpers;
  std::set<std::string> async_helpers;
  std::set<std::string> codec_helpers;
  std::set<std::string> imports;
  // The alias of each aliased extern import and the module it names.
  std::map<std::string, std::string> extern_aliases;
  std::map<std::string, PyExpr> codec_table;

  // ---- Outputs and scope state ----
  std::vector<std::string> notes;
  std::optional<std::pair<std::string, NameSet>> nested_module;
  std::vector<NameSet> scopes;
  std::vector<captures::Frame> frames;
  NameMap renames;
  // Per plain name, the top-level `let`s of it not yet lowered.
  std::unordered_map<std::string, unsigned> later_top_bindings;
  std::unordered_map<std::string, FnDef> local_fns;
  std::unordered_map<std::string, unsigned> local_arities;
  // Trees the lowering builds itself that outlive the step that made them:
  // adapters, which the call being lowered borrows, and escape wrappers,
  // which `escape_wrappers` hands out again.
  std::vector<std::unique_ptr<parser::ast::Expr>> owned_exprs;

  // ---- Counters ----
  unsigned tmp_counter = 0;
  unsigned fn_counter = 0;

  // When set, takes each top-level item's statements as soon as they are
  // lowered, in order, and `lower_module` returns only the header that goes
  // before them: the caller writes them out so the module's tree is never whole.
  std::function<void(Stmts)> item_sink;

  // ---- Options and flags ----
  bool fold_opt = true;
  bool decode_opt = true;
  bool use_runtime_module = false;
  bool export_externs = false;
  bool uses_result = false;
  bool uses_option = false;
  bool uses_exception = false;
  bool uses_async_share = false;
  // A `seq` block ends in `yield!`: the module carries the chain driver.
  bool uses_seq_chain = false;
  // The arguments of `Async` and `Task` members, which await (or cancel) what
  // they are given themselves and so take it raw. This table and those by
  // node id below hold what a node's place decides, as those above do.
  std::unordered_set<parser::ast::NodeId> async_member_args;
  // An argument of `CheckFacts::async_args` (which a generic callee may
  // keep): an `Async` value is shared, a function giving one shares each
  // result.
  python_emitter::PyExpr share_async_arg(const parser::ast::Expr& arg, python_emitter::PyExpr value);
  // `share_async_arg` of `expr`'s lowered value when `expr` is such an argument.
  void share_kept_arg(const parser::ast::Expr& expr, Lowered& lowered);
  // Per constructor with a payload declared `Async`, which of its payloads
  // are: a call through the constructor as a value shares them, as a direct
  // call does.
  std::unordered_map<std::string, std::vector<bool>> async_ctor_slots;
  // Heads of calls that give such a constructor all its payloads directly.
  std::unordered_set<parser::ast::NodeId> full_ctor_heads;
  // Such a constructor read as a value by `expr` (a name, or an imported
  // module's member `key`): a lambda that shares its `Async` payloads (the
  // share function itself for an opaque type's).
  std::optional<python_emitter::PyExpr> shared_ctor_value(const parser::ast::Expr& expr,
                                                          const std::string& key,
                                                          const Locals& locals);
  // The list literals an `Async` member is given: awaited at once and never
  // kept, their elements stay plain (a race still cancels those that lose).
  std::unordered_set<parser::ast::NodeId> unshared_lists;
  // Per match arm's body, the names its pattern binds to `Async` values.
  std::unordered_map<parser::ast::NodeId, std::vector<std::string>> arm_async_binders;
  // The module's items, and per function body (a `let` with parameters or a
  // lambda) the names awaited as they are in it, nested functions included;
  // built on first use.
  const std::vector<parser::ast::Item>* module_items = nullptr;
  std::optional<std::unordered_map<parser::ast::NodeId, NameSet>> awaited_names;
};

// A Python function (a `def` or a `lambda`) being built while it lives: what
// the code lowered into it assigns and binds is kept apart from the code
// around it (see `Lowerer::LandedNames`).
class FunctionLanding {
 public:
  explicit FunctionLanding(Lowerer& L) : L_(L) { L.landed.emplace_back(); }
  ~FunctionLanding() { L_.landed.pop_back(); }
  FunctionLanding(const FunctionLanding&) = delete;
  FunctionLanding& operator=(const FunctionLanding&) = delete;
  const Lowerer::LandedNames& names() const { return L_.landed.back(); }

 private:
  Lowerer& L_;
};

// Sets `Lowerer::in_loop_pass` while it lives: on for the body of a loop, off
// for a function of its own (each call has its own variables). The body of a
// loop stands one block deeper than the loop (`open_blocks`), a function's
// body inside none.
class LoopPass {
 public:
  LoopPass(Lowerer& L, bool on) : L_(L), saved_(L.in_loop_pass), saved_blocks_(L.open_blocks) {
    L.in_loop_pass = on;
    L.open_blocks = on ? L.open_blocks + 1 : 0;
  }
  ~LoopPass() {
    L_.in_loop_pass = saved_;
    L_.open_blocks = saved_blocks_;
  }
  LoopPass(const LoopPass&) = delete;
  LoopPass& operator=(const LoopPass&) = delete;

 private:
  Lowerer& L_;
  bool saved_;
  unsigned saved_blocks_;
};

// ---- Entry points (lowerer.cpp) ----
struct LoweredFile {
  Stmts stmts;
  std::vector<std::string> notes;
};
// With `item_sink`, `stmts` is the header alone and the items' statements go
// to the sink (see `Lowerer::item_sink`).
LowerResult<LoweredFile> lower_collecting(const parser::ast::Module& module,
                                          std::unordered_set<std::string> ord_types,
                                          const types::Codecs& codecs,
                                          const types::RecursiveGroups& recursive_groups,
                                          const CheckFacts* facts = nullptr,
                                          std::function<void(Stmts)> item_sink = nullptr);
LowerResult<LoweredModule> lower_in_project(const parser::ast::Module& module,
                                            const ImportContext& ctx,
                                            const types::Codecs& codecs,
                                            const types::RecursiveGroups& recursive_groups,
                                            const CheckFacts* facts = nullptr);

// ---- Python names (py_names.cpp) ----
// The Python name of a value: a name whose stem (trailing underscores
// dropped) is a keyword, a builtin, standard module or class the generated
// code relies on, or whose name is in the lowering's `_ov_`/`_ap_` spaces,
// takes one more underscore; while a `ModuleSpelling` is alive, a name whose
// stem is one of that module's classes' steps over the underscore counts
// those classes have.
std::string py_value_name(std::string_view name);
// `py_value_name` without any module's classes: how a member of another
// module is spelled when that module's own spelling is not recorded.
std::string py_plain_value_name(std::string_view name);
// Whether the generated code names `name` itself at module level: a builtin
// or standard module it calls, or a name its class header imports
// (`dataclass`, `total_ordering`).
bool relied_on_name(std::string_view name);
// The Python class names of a module's constructors, records and total
// active-pattern cases, by stem: the trailing underscore counts they have.
using ClassStems = std::unordered_map<std::string, std::set<std::size_t>>;
ClassStems module_class_stems(const std::vector<parser::ast::Item>& items);
// Spells the values of one module apart from its classes while it is alive
// (on this thread: `py_value_name` reads it).
class ModuleSpelling {
 public:
  explicit ModuleSpelling(const std::vector<parser::ast::Item>& items);
  ~ModuleSpelling();
  ModuleSpelling(const ModuleSpelling&) = delete;
  ModuleSpelling& operator=(const ModuleSpelling&) = delete;

 private:
  NameSet ctor_classes_;
  const NameSet* saved_ctors_;
  ClassStems classes_;
  const ClassStems* saved_;
};
// The module's top-level values whose Python names its classes change, with
// those names: what an importer must spell them as.
std::map<std::string, std::string> exported_value_names(
    const std::vector<parser::ast::Item>& items);
std::string py_field_name(std::string_view name);
std::string py_ctor_name(std::string_view name);
// The Python class of the constructor `name` as the checker names it (a
// constructor of an imported module through that module's Python name).
std::string ctor_class_name(Lowerer& L, const std::string& name);
std::string py_record_class(std::string_view name);
// `py_record_class` without the module's constructors (for a record of
// another module, whose constructors the caller checks).
std::string py_plain_record_class(std::string_view name);

std::vector<std::string> py_param_names(const std::vector<std::string>& names);
// The Python parameters of a parameter list: each name's `py_value_name`, and
// a parameter that is a pattern under its generated name unchanged (a user
// name spelled so takes a suffix, so the two never meet).
std::vector<std::string> py_param_names(const std::vector<parser::ast::Param>& params);
PyExpr dotted_path(const std::vector<std::string>& segments);
PyExpr attr_path(PyExpr base, const std::vector<std::string>& names);
std::string ap_py_fn(const std::vector<parser::ast::ApCase>& cases);
std::string py_annotation(const parser::ast::TypeExpr& type);

// ---- Values (values.cpp) ----
Stmts with_assign(Stmts stmts, std::string_view name, PyExpr value);
// The head of an application or pipe chain; its arguments are appended to
// `args` in call order.
const parser::ast::Expr& flatten_app(const parser::ast::Expr& expr,
                                     std::vector<const parser::ast::Expr*>& args);
// The positions, among the `count` arguments `flatten_app` gives for `expr`,
// of those that a forward pipe supplies, last first.
std::vector<std::size_t> forward_piped(const parser::ast::Expr& expr, std::size_t count);

// ---- Calls (calls.cpp) ----
PyExpr subst_name(PyExpr expr, std::string_view name, const PyExpr& replacement);
std::pair<std::vector<PyExpr>, std::vector<std::pair<std::string, PyExpr>>> bind_kwargs(
    const KwList& kwargs, std::vector<PyExpr> args);
PyExpr receiver_lambda(const std::vector<std::string>& path, unsigned arity,
                       parser::ast::Receiver kind, const KwList& kwargs,
                       const std::vector<unsigned>& unit_slots);
PyExpr nullary_lambda(const std::vector<std::string>& path, const KwList& kwargs);
PyExpr unit_dropping_lambda(const std::vector<std::string>& path, unsigned arity,
                            const std::vector<unsigned>& unit_slots, const KwList& kwargs);
// `lambda` (a lambda that stands for an extern) with each parameter at a
// thunk slot passed on as `lambda: p(None)`.
PyExpr thunk_params(PyExpr lambda, const std::vector<unsigned>& thunk_slots);
KwSource lower_extern_arg(const parser::ast::ExternArg& arg);
std::vector<unsigned> unit_param_slots(const parser::ast::TypeExpr& type);
PyExpr call0(std::string_view fn);
PyExpr call1(std::string_view fn, PyExpr arg);

// ---- Patterns and matches (match.cpp, patterns.cpp) ----
void seal_cases(const std::vector<parser::ast::MatchArm>& arms,
                std::vector<python_emitter::PyCase>& cases);
bool is_irrefutable(const parser::ast::Pattern& pattern);
bool py_irrefutable(const PyPattern& pattern);

// ---- Ladder and lookup matches (optimize/ladder_match.cpp) ----
bool is_lookup_match(const parser::ast::Expr& scrutinee,
                     const std::vector<parser::ast::MatchArm>& arms);
struct OptionArms {
  const parser::ast::Pattern* payload = nullptr;
  const parser::ast::MatchArm* some_arm = nullptr;
  const parser::ast::MatchArm* none_arm = nullptr;
};
std::optional<OptionArms> option_arms(const std::vector<parser::ast::MatchArm>& arms);
bool simple_irrefutable(const parser::ast::Pattern& pattern);

// ---- Bindings (bindings.cpp, scope_scan.cpp) ----
void unpack_into_as(const parser::ast::Pattern& pattern, std::string_view source,
                    std::string_view base, const Namer& namer,
                    Stmts& out);
void bind_irrefutable(const parser::ast::Pattern& pattern, PyExpr value, std::string_view base,
                      const Namer& namer, Stmts& out);
std::vector<std::string> param_names(const std::vector<parser::ast::Param>& params);
std::vector<std::string> param_bindings(const std::vector<parser::ast::Param>& params);
// Adds the names that `pattern` binds to `out`.
void add_bound_names(const parser::ast::Pattern& pattern, NameSet& out);
void scan_scope(const parser::ast::Expr& expr, NameSet& assigned, NameSet& bound);
void scan_ce_scope(const std::vector<parser::ast::CeItem>& items, NameSet& assigned,
                   NameSet& bound);
void collect_binders(const parser::ast::Expr& expr, NameSet& out);
NameSet module_binder_names(const std::vector<parser::ast::Item>& items);

}  // namespace lowering
