// Let bindings, destructuring and function bodies.
//
// A binding with parameters becomes a `def` (after the self-tail-call
// rewrite); one without becomes an assignment; a tuple or record target is
// unpacked name by name, nested parts going through names derived from a base
// (`_ov_t1_0`). Function bodies are where Python scopes begin, so the scope
// stack, the capture frames and the `global`/`nonlocal` declarations are
// handled here.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "lowering/lowerer.h"
#include "lowering/optimize/fold_loop.h"
#include "lowering/optimize/self_tail_call.h"
#include "runtime/syntax_builders.h"
#include "types/check/check.h"

namespace lowering {

using namespace parser::ast;

namespace {

// Appends the position to the base, so the names follow the path through the pattern: part 1 of
// `_ov_t1_0` is `_ov_t1_0_1`.
std::string part_name(std::string_view base, std::size_t index) {
  std::string out(base);
  out += '_';
  out += std::to_string(index);
  return out;
}

// The targets of one tuple level: `_`, a binder's name, or a part name for a
// nested pattern (remembered for the next level).
std::vector<std::string> tuple_targets(const Pattern::Tuple& tuple, std::string_view base,
                                       const Namer& namer,
                                       std::vector<std::pair<std::string, const Pattern*>>& parts) {
  std::vector<std::string> targets;
  targets.reserve(tuple.elems.size());
  // The index is the position in the tuple, not a count of nested parts. With base `b`, `(x, (y,
  // z))` gives the targets `x` and `b_1`, and `parts` remembers `b_1` with the inner tuple. `_`
  // may repeat, as Python allows in an assignment.
  for (std::size_t i = 0; i < tuple.elems.size(); ++i) {
    const Pattern& elem = tuple.elems[i];
    if (std::holds_alternative<Pattern::Wildcard>(elem)) {
      targets.emplace_back("_");
    } else if (const auto* var = std::get_if<Pattern::Var>(&elem)) {
      targets.push_back(namer(var->name));
    } else {
      std::string part = part_name(base, i);
      targets.push_back(part);
      parts.emplace_back(std::move(part), &elem);
    }
  }
  return targets;
}

bool is_plain_var(const Pattern& pattern) { return std::holds_alternative<Pattern::Var>(pattern); }

}  // namespace

// The numbered names skip any that the module binds itself.
std::string Lowerer::fresh_tmp() {
  std::string name;
  // The counter moves on even when a name is rejected. If the module binds `_ov_t3`, that number
  // is skipped for good and the next result is `_ov_t4`.
  do name = "_ov_t" + std::to_string(tmp_counter++);
  while (module_binders.contains(name));
  return name;
}

std::string Lowerer::name_for(PyExpr value, Stmts& out) {
  // A value that is already a name is used as it stands, with no copy. That holds only while
  // nothing rebinds the name before the last read; subject_name is the variant for when calls come
  // in between.
  if (const auto* n = std::get_if<PyExpr::Name>(&value.node)) return n->name;
  std::string tmp = fresh_tmp();
  out.push_back(PyStmt::Assign{tmp, std::move(value)});
  return tmp;
}

// With calls in between, a value that may_read_later does not accept is copied to a temporary even
// if it is a plain name, so later reads see what it was at this point.
std::string Lowerer::subject_name(PyExpr value, Stmts& out, bool calls_between) {
  if (!calls_between || may_read_later(value)) return name_for(std::move(value), out);
  std::string tmp = fresh_tmp();
  out.push_back(PyStmt::Assign{tmp, std::move(value)});
  return tmp;
}

std::string Lowerer::fresh_fn() {
  std::string name;
  do name = "_ov_fn" + std::to_string(fn_counter++);
  while (module_binders.contains(name));
  return name;
}

std::vector<std::string> param_names(const std::vector<Param>& params) {
  std::vector<std::string> names;
  names.reserve(params.size());
  // Python rejects a `def` with two parameters of the same name, so only the first wildcard
  // becomes `_`. Parameters `_, _, x` give `_`, `_ov_arg1`, `x`.
  bool first_wildcard = true;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Pattern& p = params[i].pattern;
    if (std::holds_alternative<Pattern::Wildcard>(p) && first_wildcard) {
      first_wildcard = false;
      names.emplace_back("_");
    } else if (const auto* var = std::get_if<Pattern::Var>(&p)) {
      names.push_back(var->name);
    } else {
      names.push_back("_ov_arg" + std::to_string(i));
    }
  }
  return names;
}

// The generated names of parameters that are patterns are left out: no
// source name refers to them, and a user name spelled the same way (an outer
// `_ov_arg0`) must not read as one of the function's own.
std::vector<std::string> param_bindings(const std::vector<Param>& params) {
  std::vector<std::string> names = param_names(params);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (names[i] == "_" || is_plain_var(params[i].pattern)) out.push_back(std::move(names[i]));
  }
  // Names bound inside patterns follow after all the direct ones, so the result is a set of
  // bindings in effect and does not line up with the parameter positions.
  for (const Param& p : params) {
    if (is_plain_var(p.pattern)) continue;
    for (auto& n : Pattern::bound_names(p.pattern)) out.push_back(std::move(n));
  }
  return out;
}

Status Lowerer::lower_let(const LetBinding& binding, const Locals& locals, Stmts& out,
                          const NameMap& fresh) {
  if (std::holds_alternative<Pattern::Wildcard>(binding.pattern)) {
    return lower_binding_as("_", binding, locals, out);
  }
  if (const auto* var = std::get_if<Pattern::Var>(&binding.pattern)) {
    // A name listed in `fresh` takes the Python name given there in place of its usual one.
    // lower_destructuring receives the same map, so binders inside patterns follow the same rule.
    auto it = fresh.find(var->name);
    return lower_binding_as(it != fresh.end() ? it->second : py_value_name(var->name), binding,
                            locals, out);
  }
  return lower_destructuring(binding, std::nullopt, locals, out, fresh);
}

namespace {

// The Python name of version `mask` of a binding: `zero_f`, or with
// several kinds a digit per kind (`pair_f10`: the first a float, the second
// an int).
std::string version_name(const std::string& py_name, const std::string& mask) {
  return mask.size() == 1 ? py_name + "_f" : py_name + "_f" + mask;
}

}  // namespace

bool Lowerer::typed_float(const Expr& expr) const {
  return facts && facts->floats.contains(expr.id);
}

bool Lowerer::float_literal(const Expr& literal) const {
  // A literal tied to a version kind is a float just while that kind is among those being lowered
  // as float. Outside every float version float_kinds is empty and the answer is false.
  if (float_kinds.empty() || !facts) return false;
  auto it = facts->version_literals.find(literal.id);
  return it != facts->version_literals.end() &&
         std::find(float_kinds.begin(), float_kinds.end(), it->second) != float_kinds.end();
}

std::string Lowerer::float_version(const Expr& read) const {
  if (!facts) return {};
  auto it = facts->version_reads.find(read.id);
  if (it == facts->version_reads.end()) return {};
  const types::NumberVersions::Read& r = facts->versions.reads[it->second];
  // Only the kinds this read shows are listed; the others stand at int.
  std::string mask;
  // The mask is made when the first float kind turns up, so an empty result means the plain int
  // version and a mask of zeros alone is not returned. With width 2 and only the kind at place 1 a
  // float, the result is `01`.
  for (const auto& [place, kind] : r.kinds) {
    if (kind == types::NumberVersions::kFloatKind ||
        std::find(float_kinds.begin(), float_kinds.end(), kind) != float_kinds.end()) {
      if (mask.empty()) mask.assign(r.width, '0');
      mask[place] = '1';
    }
  }
  return mask;
}

PyExpr Lowerer::versioned(const Expr& read, PyExpr value) const {
  const std::string mask = float_version(read);
  if (mask.empty()) return value;
  // The suffix goes on the last part of the reference: `zero` becomes `zero_f` and `M.zero`
  // becomes `M.zero_f`. Expressions of any other shape pass through unchanged.
  if (auto* n = std::get_if<PyExpr::Name>(&value.node)) {
    n->name = version_name(n->name, mask);
  } else if (auto* a = std::get_if<PyExpr::Attribute>(&value.node)) {
    a->attr = version_name(a->attr, mask);
  }
  return value;
}

Status Lowerer::lower_binding_as(const std::string& py_name, const LetBinding& binding,
                                 const Locals& locals, Stmts& out) {
  // `_` gives later code no name to read a version by, so its value is lowered once.
  if (py_name == "_") return lower_one_version(py_name, binding, locals, out);
  return lower_versions(binding, out, [&](const std::string& mask, Stmts& into) {
    return lower_one_version(mask.empty() ? py_name : version_name(py_name, mask), binding,
                             locals, into);
  });
}

// Runs `one` with an empty mask for the int version, then once for each float mask needed here.
// The callback derives its names from the mask, while float_kinds and version_chain tell the
// lowering inside it which version is being built.
Status Lowerer::lower_versions(const LetBinding& binding, Stmts& out,
                               const std::function<Status(const std::string&, Stmts&)>& one) {
  if (!facts) return one({}, out);
  auto it = facts->versioned_bindings.find(binding.body.id);
  if (it == facts->versioned_bindings.end()) return one({}, out);
  const types::NumberVersions::Binding& versions = facts->versions.bindings[it->second];
  // A binding that reads nothing of the versions around it is built the
  // same in each of them, as if it stood outside them all.
  std::vector<std::string> around_chain;
  std::vector<uint32_t> around_kinds;
  if (versions.shared) {
    // Both lists are emptied while a shared binding is built and have to be put back on each way
    // out, the overflow error included. Otherwise the enclosing version would go on without its
    // own float kinds.
    around_chain = std::exchange(version_chain, {});
    around_kinds = std::exchange(float_kinds, {});
  }
  // The versions built here are those needed inside the versions being
  // lowered around.
  const types::NumberVersions::Built* built = versions.built_within(version_chain);
  std::size_t& written = version_copies[binding.body.id];
  // The count belongs to the binding and adds up over every time it is lowered. One with two float
  // masks inside a function built in three versions reaches 3 * (1 + 2) = 9. The limit turns such
  // multiplying growth into an error.
  written += 1 + (built ? built->masks.size() : 0);
  if (written > types::kMaxNumberVersions) {
    if (versions.shared) {
      version_chain = std::move(around_chain);
      float_kinds = std::move(around_kinds);
    }
    types::TypeError error = types::version_overflow_error(versions);
    return support::err(LowerError{std::move(error.message), error.span});
  }
  // Has to be read before this binding adds itself to version_chain below. It holds for a
  // module-level binding that is not inside another version.
  const bool top = version_chain.empty() && scopes.empty();
  // Its own local functions that read nothing of its versions are defined
  // once, beside it (see `lower_block_let`).
  const bool copies = !binding.params.empty() && built && !built->masks.empty();
  // The depths are one more than the current ones because lower_fn_body pushes one scope and one
  // frame for this function's body. The target points at the caller's `out`, so it is popped
  // before this method returns.
  if (copies) hoist_targets.push_back(HoistTarget{&out, scopes.size() + 1, frames.size() + 1, {}});
  // The int version stands in the chain as zeros, one digit per kind. The loop below overwrites
  // this entry with each mask in turn, so bindings nested inside can find what is needed within
  // that version.
  version_chain.emplace_back(versions.kinds.size(), '0');
  Status lowered = one({}, out);
  for (std::size_t v = 0; lowered.ok() && built && v < built->masks.size(); ++v) {
    const std::string& mask = built->masks[v];
    // Kinds of enclosing versions stay in force, and those of this mask are added on top and cut
    // off again after the run. Mask `10` over two kinds adds the first one only.
    const std::size_t outer = float_kinds.size();
    for (std::size_t i = 0; i < versions.kinds.size(); ++i)
      if (mask[i] == '1') float_kinds.push_back(versions.kinds[i]);
    version_chain.back() = mask;
    // A session builds what a later item needs first with that item.
    std::size_t item = built->items[v];
    if (item < item_hosts.size()) item = item_hosts[item];
    const bool later = top && item > current_item;
    // A version needed by a later item goes to that item's list instead of the output here. This
    // applies to top-level bindings; a nested one has to stay within its enclosing function.
    lowered = one(mask, later ? later_versions[item] : out);
    float_kinds.resize(outer);
  }
  // A failed run ends the loop instead of returning, so the pops and restores from here on happen
  // on success and failure alike.
  version_chain.pop_back();
  if (copies) hoist_targets.pop_back();
  if (versions.shared) {
    version_chain = std::move(around_chain);
    float_kinds = std::move(around_kinds);
  }
  return lowered;
}

Status Lowerer::lower_one_version(const std::string& py_name, const LetBinding& binding,
                                  const Locals& locals, Stmts& out) {
  if (!binding.params.empty()) {
    std::vector<std::string> py_names = py_param_names(binding.params);
    // A copy, so that the parameters count as locals in the body without leaking into the caller's
    // set.
    Locals body_locals = locals;
    for (auto& n : param_bindings(binding.params)) body_locals.insert(std::move(n));
    // A function whose callers adapt what they pass to it.
    const std::vector<unsigned>* param_arities = nullptr;
    if (const auto* var = std::get_if<Pattern::Var>(&binding.pattern)) {
      const NameSet* nested = nested_module ? &nested_module->second : nullptr;
      const FnDef* def = nullptr;
      // A local function of this name comes first. Module definitions are consulted only outside
      // every function scope, where the binding can be one of them.
      if (auto it = local_fns.find(var->name); it != local_fns.end()) {
        def = &it->second;
      } else if (scopes.empty()) {
        auto top = fn_defs.find(nested_module ? nested_module->first + "." + var->name : var->name);
        if (top != fn_defs.end()) def = &top->second;
      }
      // Comparing the address of the parameter list makes sure that the definition found by name
      // is this very binding and not another one that shares its name.
      if (def && def->by_params && def->params == &binding.params)
        param_arities = &param_call_arities(*def, nested);
    }
    ORVEL_LTRY(stmts, lower_fn_body(binding.params, binding.body, body_locals, param_arities));
    // The switch that keeps folds copying keeps the accumulators of self
    // tail calls copying too.
    const self_tail_call::FreshNames fresh{[this] { return fresh_tmp(); },
                                           [this] { return fresh_fn(); }, &mutable_reads, fold_opt};
    // Which accumulators may stay in place, asked only of a function that
    // calls itself in tail position.
    std::vector<bool> updatable;
    std::vector<bool> grouped;
    self_tail_call::TupleParam tuple;
    bool has_tuple = false;
    self_tail_call::RecordParam record;
    bool has_record = false;
    const auto* self = std::get_if<Pattern::Var>(&binding.pattern);
    // The search runs over the lowered statements and so uses the Python name, while the analyses
    // below read the source binding and use its source name. Without a self tail call the flag
    // lists stay empty and the source is not analysed.
    if (self && std::any_of(stmts.begin(), stmts.end(), [&](const PyStmt& s) {
          return self_tail_call::has_self_tail_call(s, py_name, py_names.size());
        }) && fold_opt) {
      updatable = fold_loop::updatable_params(binding, self->name);
      has_record = plan_tail_record(binding, self->name, record);
      if (fold_opt) grouped = fold_loop::grouped_params(binding, self->name);
      // A tuple parameter's parts, each kept as a parameter of the loop.
      for (std::size_t j = 0; fold_opt && !has_tuple && j < binding.params.size(); ++j) {
        auto parts = fold_loop::updatable_components(binding, self->name, j);
        if (!parts) continue;
        tuple.position = j;
        // The flag of the tuple parameter is replaced by the flags of its parts. With j = 1, flags
        // {a, b, c} and parts {p, q} become {a, p, q, c}. This relies on `updatable` holding one
        // flag per parameter.
        tuple.updatable.assign(updatable.begin(), updatable.begin() + std::ptrdiff_t(j));
        tuple.updatable.insert(tuple.updatable.end(), parts->begin(), parts->end());
        tuple.updatable.insert(tuple.updatable.end(), updatable.begin() + std::ptrdiff_t(j) + 1,
                               updatable.end());
        has_tuple = true;
      }
    }
    // The record and tuple plans are passed as null when none was found. py_names is still needed
    // here, which is why it is moved into the definition only afterwards.
    auto rewritten = self_tail_call::rewrite(py_name, py_names, std::move(stmts), &fresh, updatable,
                                             has_record ? &record : nullptr, grouped,
                                             has_tuple ? &tuple : nullptr);
    if (rewritten.note) notes.push_back(std::move(*rewritten.note));
    out.push_back(
        PyStmt::FunctionDef{py_name, std::move(py_names), std::move(rewritten.body), false});
    return ok();
  }
  // Without parameters the binding is a value: its prelude statements go out first, since the
  // final expression may read what they assign.
  ORVEL_LTRY(lowered, lower_value(binding.body, locals));
  bool had_prelude = !lowered.stmts.empty();
  for (auto& s : lowered.stmts) out.push_back(std::move(s));
  // A name may be awaited any number of times.
  const bool shared = py_name != "_" && (typed_async(binding.body) ||
                                          evidently_async(binding.body, locals));
  // A prelude that already assigned the value under this name needs no copy.
  if (had_prelude) {
    // The value already sits under the right name, so `x = x` is left out, but a shared value
    // still needs `x = _ov_async_share(x)`. Without a prelude, a value that happens to be the same
    // name keeps its assignment below.
    if (const auto* n = std::get_if<PyExpr::Name>(&lowered.value.node); n && n->name == py_name) {
      if (shared) out.push_back(PyStmt::Assign{py_name, share_async(std::move(lowered.value))});
      return ok();
    }
  }
  if (shared) lowered.value = share_async(std::move(lowered.value));
  out.push_back(PyStmt::Assign{py_name, std::move(lowered.value)});
  return ok();
}

Status Lowerer::lower_destructuring(const LetBinding& binding,
                                    const std::optional<std::string>& prefix, const Locals& locals,
                                    Stmts& out, const NameMap& fresh) {
  // Each float version of the value binds every name under its version's name.
  return lower_versions(binding, out, [&](const std::string& mask, Stmts& into) -> Status {
    // The value is lowered anew for each version, because literals and reads inside it depend on
    // the float kinds in force during that run.
    ORVEL_LTRY(lowered, lower_value(binding.body, locals));
    for (auto& s : lowered.stmts) into.push_back(std::move(s));
    unpack_binding(binding.pattern, prefix, std::move(lowered.value), into, fresh, mask);
    return ok();
  });
}

void Lowerer::unpack_binding(const Pattern& pattern, const std::optional<std::string>& prefix,
                             PyExpr value, Stmts& out, const NameMap& fresh,
                             const std::string& mask) {
  // A prefix decides first and turns every binder into a flat member name; then comes `fresh`,
  // then the usual Python name. A mask adds its version suffix to whichever name results, so `a`
  // under mask `10` becomes `a_f10`.
  Namer base_namer = [this, &prefix, &fresh](std::string_view n) -> std::string {
    if (prefix) return flat_member(*prefix, n);
    if (auto it = fresh.find(std::string(n)); it != fresh.end()) return it->second;
    return py_value_name(n);
  };
  Namer namer = mask.empty() ? base_namer : Namer([&base_namer, &mask](std::string_view n) {
    return version_name(base_namer(n), mask);
  });
  if (const auto* tuple = std::get_if<Pattern::Tuple>(&pattern)) {
    // A tuple made up of names and wildcards is unpacked by a single assignment straight from the
    // value, with no temporary. That is also why the empty base passed below does no harm: no part
    // name is ever built from it.
    bool flat = true;
    for (const Pattern& e : tuple->elems) {
      if (!std::holds_alternative<Pattern::Wildcard>(e) && !is_plain_var(e)) flat = false;
    }
    if (flat) {
      std::vector<std::pair<std::string, const Pattern*>> none;
      out.push_back(PyStmt::AssignTuple{tuple_targets(*tuple, "", namer, none), std::move(value)});
      share_async_binders(pattern, namer, out);
      return;
    }
  }
  // The nested case may read the value several times, once per record field, so it first needs a
  // name to keep the expression from being evaluated again.
  std::string source = name_for(std::move(value), out);
  // The base only prefixes the names of nested parts; it is never assigned.
  std::string base = fresh_tmp();
  unpack_into_as(pattern, source, base, namer, out);
  // Sharing comes last because it rewrites names that the unpacking has just assigned.
  share_async_binders(pattern, namer, out);
}

void unpack_into_as(const Pattern& pattern, std::string_view source, std::string_view base,
                    const Namer& namer, Stmts& out) {
  // Handles records and tuples; other patterns emit nothing. lower_fn_body relies on this when it
  // passes wildcard parameters through here.
  if (const auto* record = std::get_if<Pattern::Record>(&pattern)) {
    for (std::size_t i = 0; i < record->fields.size(); ++i) {
      const FieldPattern& field = record->fields[i];
      auto read = [&] {
        return PyExpr{PyExpr::Attribute{std::make_unique<PyExpr>(runtime::name_expr(source)),
                                        py_field_name(field.name)}};
      };
      // A wildcard field is skipped without reading the attribute, unlike a tuple, where each
      // position needs a target.
      if (std::holds_alternative<Pattern::Wildcard>(field.pattern)) continue;
      if (const auto* var = std::get_if<Pattern::Var>(&field.pattern)) {
        out.push_back(PyStmt::Assign{namer(var->name), read()});
        continue;
      }
      // The part's name serves the recursion as both source and base. For a first field `p`
      // matched by `(x, y)` with base `b`, this gives `b_0 = source.p` and then `x, y = b_0`.
      std::string part = part_name(base, i);
      out.push_back(PyStmt::Assign{part, read()});
      unpack_into_as(field.pattern, part, part, namer, out);
    }
    return;
  }
  if (const auto* tuple = std::get_if<Pattern::Tuple>(&pattern)) {
    std::vector<std::pair<std::string, const Pattern*>> parts;
    auto targets = tuple_targets(*tuple, base, namer, parts);
    out.push_back(PyStmt::AssignTuple{std::move(targets), runtime::name_expr(source)});
    // The whole level is assigned before any part is opened, since the statements for nested
    // patterns read the part names set just above.
    for (const auto& [part, sub] : parts) unpack_into_as(*sub, part, part, namer, out);
  }
}

void bind_irrefutable(const Pattern& pattern, PyExpr value, std::string_view base,
                      const Namer& namer, Stmts& out) {
  // The value is dropped here, not evaluated, so anything it would do at run time does not happen.
  if (std::holds_alternative<Pattern::Wildcard>(pattern)) return;
  if (const auto* var = std::get_if<Pattern::Var>(&pattern)) {
    out.push_back(PyStmt::Assign{namer(var->name), std::move(value)});
    return;
  }
  const auto* tuple = std::get_if<Pattern::Tuple>(&pattern);
  // The outermost pattern may not be a record, though one nested inside the tuple is fine because
  // the parts go through unpack_into_as.
  if (tuple == nullptr) support::invariant_failure("bind_irrefutable takes `_`, a name or a tuple");
  std::vector<std::pair<std::string, const Pattern*>> parts;
  auto targets = tuple_targets(*tuple, base, namer, parts);
  out.push_back(PyStmt::AssignTuple{std::move(targets), std::move(value)});
  for (const auto& [part, sub] : parts) unpack_into_as(*sub, part, part, namer, out);
}

LowerResult<Stmts> Lowerer::lower_fn_body(const std::vector<Param>& params, const Expr& body,
                                          const Locals& locals,
                                          const std::vector<unsigned>* param_arities) {
  std::vector<std::string> bindings = param_bindings(params);
  NameSet assigned;
  NameSet own(bindings.begin(), bindings.end());
  // Runs before the body is lowered, so `assigned` and `own` describe the scope by the time it
  // goes on the stack.
  scan_scope(body, assigned, own);
  // Parameters hide outer local functions, arities and renames of the same name. Without this, a
  // call of a parameter `f` would be lowered as a call of the outer `f`.
  Shadowed shadowed = shadow_local_fns(bindings);
  std::vector<std::string> known;
  if (param_arities) {
    for (std::size_t i = 0; i < params.size() && i < param_arities->size(); ++i) {
      const auto* var = std::get_if<Pattern::Var>(&params[i].pattern);
      // An arity of zero means that nothing is known about the parameter. The entries are added
      // after the shadowing above, which would otherwise take them out again.
      if (var && (*param_arities)[i] > 0) {
        local_arities[var->name] = (*param_arities)[i];
        known.push_back(var->name);
      }
    }
  }

  FunctionLanding landing(*this);
  scopes.push_back(std::move(own));
  frames.push_back(captures::Frame::of_body(params, body));
  // The lambda ends the life of own_frame as soon as the body is lowered, before the frame and the
  // scope are popped.
  auto lowered = [&] {
    LoopPass own_frame(*this, false);
    return lower_return(body, locals);
  }();
  frames.pop_back();
  // The set is taken back from the stack instead of being copied beforehand, so function_decls
  // below sees it as the lowering of the body left it.
  own = std::move(scopes.back());
  scopes.pop_back();
  // These arities have to go before the shadowed ones return. Erasing them afterwards would delete
  // an outer entry of the same name.
  for (const std::string& n : known) local_arities.erase(n);
  unshadow_local_fns(std::move(shadowed));
  // The error is passed on only now, once stacks and maps are back as they were on entry.
  if (!lowered) return support::err(std::move(lowered).error());

  // Declarations open the body because Python refuses a `global` or `nonlocal` statement that
  // follows a use of the name in the same scope.
  Stmts out = function_decls(assigned, own, landing.names());
  std::vector<std::string> names = param_names(params);
  Namer plain = [](std::string_view n) { return py_value_name(n); };
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (is_plain_var(params[i].pattern)) continue;
    // The generated parameter name is both source and base, so a nested part of `_ov_arg1` becomes
    // `_ov_arg1_0`.
    unpack_into_as(params[i].pattern, names[i], names[i], plain, out);
    share_async_binders(params[i].pattern, plain, out);
  }
  // These assignments go ahead of the lowered body so that its first await already meets the
  // shared value.
  for (auto& s : share_awaited_params(params, body)) out.push_back(std::move(s));
  for (auto& s : *lowered) out.push_back(std::move(s));
  return out;
}

Shadowed Lowerer::shadow_local_fns(const std::vector<std::string>& names) {
  Shadowed shadowed;
  for (const auto& n : names) {
    // Taking the entry out both hides it and saves it. Names without an entry leave no trace, so
    // unshadow_local_fns puts back exactly what was removed.
    if (auto node = local_fns.extract(n)) shadowed.fns.emplace_back(n, node.mapped());
  }
  for (const auto& n : names) {
    if (auto node = local_arities.extract(n)) shadowed.arities.emplace_back(n, node.mapped());
  }
  for (const auto& n : names) {
    if (auto node = renames.extract(n)) shadowed.renames.emplace_back(n, std::move(node.mapped()));
  }
  return shadowed;
}

void Lowerer::unshadow_local_fns(Shadowed shadowed) {
  // Assigning, not merely inserting, lets the saved entry win over one that was added under the
  // same name while it was hidden.
  for (auto& [n, def] : shadowed.fns) local_fns.insert_or_assign(std::move(n), def);
  for (auto& [n, arity] : shadowed.arities) local_arities.insert_or_assign(std::move(n), arity);
  for (auto& [n, py] : shadowed.renames) renames.insert_or_assign(std::move(n), std::move(py));
}

PyExpr Lowerer::bind_pass_values(PyExpr value, const Stmts& stmts, std::size_t from) const {
  // A Python lambda looks up outer variables when it is called, not when it is made. One built in
  // a loop pass would see the values of a later pass, so what this pass assigned is bound to it
  // now.
  if (!in_loop_pass || !value.is<PyExpr::Lambda>()) return value;
  std::vector<std::string> read;
  std::vector<PyExpr> now;
  // `from` marks where the statements to consider begin; earlier assignments are left as ordinary
  // outer variables.
  for (std::size_t i = from; i < stmts.size(); ++i) {
    if (const auto* assign = std::get_if<PyStmt::Assign>(&stmts[i].node)) {
      read.push_back(assign->target);
      now.push_back(runtime::name_expr(assign->target));
    }
  }
  if (read.empty()) return value;
  // With one assignment to `_ov_t4` the result is `(lambda _ov_t4: <value>)(_ov_t4)`. The
  // parameter hides the outer variable, and its argument is evaluated at once.
  PyExpr binder = PyExpr::Lambda{std::move(read), std::make_unique<PyExpr>(std::move(value))};
  return PyExpr::Call{std::make_unique<PyExpr>(std::move(binder)), std::move(now)};
}

PyExpr Lowerer::hoist_tmp(PyExpr expr, Stmts& out) {
  // A literal reads the same wherever it stands, so it needs no temporary. A name does get one
  // here, unlike in name_for, so a later rebinding cannot change what is read.
  if (expr.is<PyExpr::Int>() || expr.is<PyExpr::Float>() || expr.is<PyExpr::Str>() ||
      expr.is<PyExpr::Bool>()) {
    return expr;
  }
  std::string tmp = fresh_tmp();
  out.push_back(PyStmt::Assign{tmp, std::move(expr)});
  return runtime::name_expr(tmp);
}

}  // namespace lowering
