// `let` bindings and recursive groups: parameters, self-reference of function
// bindings, the body and its effect, the settling of deferred field accesses
// when the outermost binding completes, the `pure` and `mut` rules and
// generalisation; recursive groups infer every member against monomorphic
// placeholders of the others and generalise each member afterwards.

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "types/infer_expr_rules.h"

namespace types {

namespace ast = parser::ast;
using expr_rules::curried;

namespace {

const std::string* plain_name(const ast::LetBinding& b) {
  const auto* v = std::get_if<ast::Pattern::Var>(&b.pattern);
  return v ? &v->name : nullptr;
}

// "{} is declared `pure` but performs `{}`" when a `pure` binding's applied
// effect carries a label; effect variables alone never fail.
std::optional<TypeError> impure(const ast::LetBinding& b, const Effect& applied) {
  if (!b.pure || applied.labels.empty()) return std::nullopt;
  const std::string* name = plain_name(b);
  std::string who = name ? "`" + *name + "`" : "this binding";
  return TypeError{who + " is declared `pure` but performs `" + Effect::show_labels(applied) + "`",
                   b.body.span};
}

// Starts the widest instance of a binding (or group) afresh and, on every
// way out, leaves the widest of the two for the body around it.
class WidestGuard {
 public:
  explicit WidestGuard(std::size_t& widest) : widest_(widest), outer_(std::exchange(widest, 0)) {}
  ~WidestGuard() { widest_ = std::max(widest_, outer_); }

 private:
  std::size_t& widest_;
  std::size_t outer_;
};

// Counts the parts of one binding's source from zero, and adds them to the
// enclosing binding's on every way out (they are part of its source too).
class PartsGuard {
 public:
  explicit PartsGuard(std::size_t& parts) : parts_(parts), outer_(std::exchange(parts, 0)) {}
  ~PartsGuard() { parts_ += outer_; }

 private:
  std::size_t& parts_;
  std::size_t outer_;
};

// Decrements the nesting depth of `let` bindings on every way out.
class DepthGuard {
 public:
  explicit DepthGuard(uint64_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { release(); }
  // Leaves early; true when the outermost binding in progress has ended.
  bool release() {
    if (!released_) {
      released_ = true;
      --depth_;
    }
    return depth_ == 0;
  }

 private:
  uint64_t& depth_;
  bool released_ = false;
};

}  // namespace

Status Infer::settle_pending_fields() {
  std::vector<PendingField> pending = std::move(pending_fields);
  pending_fields.clear();
  for (const PendingField& p : pending) {
    if (Status s = settle_pending_field(p); !s.ok()) return s;
  }
  return ok_status();
}

support::Result<Infer::BindingResult, TypeError> Infer::infer_binding(const ast::LetBinding& b,
                                                                      const Env& env) {
  // Called by the module checker (not from inside an expression): `env` is the
  // module-level environment that generalisation compares scopes against.
  const bool top = let_depth == 0 && expr_depth_ == 0;
  if (top) use_module_env(env);
  if (let_depth == 0) json_item_start = json_sites.size();
  const BodyMarks marks = body_marks();
  const uint32_t serial = next_binding_serial++;
  Effect saved = std::move(current_effect);
  current_effect = Effect::pure();
  DepthGuard depth(let_depth);
  WidestGuard widest(widest_instance);
  PartsGuard parts(binding_parts);
  const bool is_function = !b.params.empty();
  const std::string* name = plain_name(b);

  // Step 2: the body, with the parameters and (for a function) itself in scope.
  auto infer_body = [&]() -> support::Result<Ty, TypeError> {
    if (!is_function) {
      Env scope = env;
      return infer_expr(b.body, scope);
    }
    Env scope = env;
    Ty self = fresh_var();
    if (name) {
      scope.insert_or_assign(*name, Scheme::mono(self));
      if (record_for_lowering) enter_self(self.identity(), serial);
    }
    if (Status s = distinct_binders(b.params); !s.ok()) return support::err(s.error());
    std::vector<Ty> params;
    params.reserve(b.params.size());
    for (const ast::Param& p : b.params) {
      Ty t = fresh_var();
      if (Status s = bind_pattern(p.pattern, t, p.span, scope); !s.ok()) {
        return support::err(s.error());
      }
      params.push_back(std::move(t));
    }
    support::Result<Ty, TypeError> body = infer_expr(b.body, scope);
    if (!body.ok()) return body;
    Ty ty = curried(params, *body, current_effect);
    // Refused before any walk over it: a function of tens of thousands of
    // parameters has a type as deep, which no recursive walk may meet.
    if (ty.depth() > kMaxTypeDepth) return support::err(type_too_deep(b.body.span));
    if (Status u = unify(self, ty, b.body.span); !u.ok()) return support::err(u.error());
    return ty;
  };
  const std::size_t selves = self_names.size();
  support::Result<Ty, TypeError> ty = infer_body();
  leave_selves(selves);

  // Step 3: a value's effect happens where it is bound; a function's stays
  // latent in its type.
  Effect body_effect = std::move(current_effect);
  // (Merged into the saved row itself: a copy would share its list, and
  // the merge would then copy the whole row once per binding.)
  if (!is_function) saved.merge(body_effect);
  current_effect = std::move(saved);
  bool outermost = depth.release();
  if (!ty.ok()) return support::err(std::move(ty).error());

  // Step 4: the deferred field accesses, once the outermost binding is done.
  if (outermost) {
    if (Status s = settle_pending_fields(); !s.ok()) return support::err(s.error());
  }

  // Step 5: purity.
  Effect effect = apply_eff(body_effect);
  if (std::optional<TypeError> e = impure(b, effect)) {
    e->message += merged_effect_note(body_effect);
    return support::err(std::move(*e));
  }

  // Step 6: the hover record of the target.
  if (record_types && !std::holds_alternative<ast::Pattern::Wildcard>(b.pattern)) {
    expr_types.emplace_back(b.span, *ty);
  }

  // Step 7: what the target binds.
  BindingResult out{{}, effect};
  if (std::holds_alternative<ast::Pattern::Wildcard>(b.pattern)) return out;
  if (name) {
    if (!b.mutable_) {
      Scheme s = generalize_scoped(env, *ty, quantifier_allowance(b));
      if (!is_function && !is_syntactic_value(b.body)) restrict_computed(s);
      note_json_vars(s);
      if (record_for_lowering && !record_types && !s.num_vars.empty())
        note_literal_kinds(b, s, reached_kinds(marks), serial);
      else
        self_reads.erase(serial);
      out.names.emplace_back(*name, std::move(s));
      return out;
    }
    if (is_function) {
      return support::err(TypeError{
          "a mutable binding cannot take parameters (`" + *name + "` is `let mut`)", b.body.span});
    }
    Scheme s = Scheme::mono(apply(*ty));
    s.flag = true;
    out.names.emplace_back(*name, std::move(s));
    return out;
  }
  Env scope = env;
  if (Status s = bind_pattern(b.pattern, *ty, b.span, scope); !s.ok()) {
    return support::err(s.error());
  }
  // A computed value is judged whole: the parts it is taken apart into may
  // share state (two closures over one cell), so a part whose own type only
  // returns a variable still leaves it to the first use when the whole takes
  // it in.
  std::optional<Scheme> whole;
  if (!is_function && !is_syntactic_value(b.body)) {
    whole = generalize_scoped(env, *ty, quantifier_allowance(b));
    restrict_computed(*whole);
  }
  for (const std::string& n : ast::Pattern::bound_names(b.pattern)) {
    const Scheme* bound = scope.lookup(n);
    if (!bound) continue;
    Scheme s = generalize_scoped(env, bound->ty, quantifier_allowance(b));
    if (whole) restrict_computed_part(s, *whole);
    note_json_vars(s);
    out.names.emplace_back(n, std::move(s));
  }
  // The value is built once for every name the pattern binds, so its float
  // versions are the whole binding's: a name's read picks the version whose
  // kinds are floats where that name's own kinds are used as floats. Only the
  // lowering asks, so the whole is taken as the names left it and narrows
  // nothing itself: every tool types the names alike.
  if (whole || !record_for_lowering || record_types) return out;
  Scheme versions =
      generalize_scoped(env, *ty, Allowance{std::numeric_limits<std::size_t>::max()});
  if (versions.num_vars.empty()) return out;
  note_literal_kinds(b, versions, reached_kinds(marks), serial);
  if (versions.literal_kinds.empty()) return out;
  for (auto& [n, s] : out.names) {
    if (std::any_of(versions.literal_kinds.begin(), versions.literal_kinds.end(),
                    [&s](uint32_t k) {
                      return std::find(s.num_vars.begin(), s.num_vars.end(), k) !=
                             s.num_vars.end();
                    })) {
      s.literal_kinds = versions.literal_kinds;
      s.version_key = serial;
    }
  }
  return out;
}

// ---- recursive groups ----

std::vector<Infer::GroupMember> Infer::infer_mutual_group(
    const std::vector<const ast::LetBinding*>& members, const Env& env) {
  use_module_env(env);
  json_item_start = json_sites.size();
  WidestGuard widest(widest_instance);
  PartsGuard parts(binding_parts);
  Env group = env;
  std::vector<Ty> placeholders;
  placeholders.reserve(members.size());
  const BodyMarks marks = body_marks();
  const uint32_t first_serial = next_binding_serial;
  const std::size_t selves = self_names.size();
  for (const ast::LetBinding* m : members) {
    Ty p = fresh_var();
    const std::string* name = plain_name(*m);
    group.insert_or_assign(name ? *name : std::string(), Scheme::mono(p));
    if (record_for_lowering) enter_self(p.identity(), next_binding_serial);
    ++next_binding_serial;
    placeholders.push_back(std::move(p));
  }
  enter_group(group);

  std::vector<MemberOutcome> outcomes;
  outcomes.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ast::LetBinding& m = *members[i];
    Effect saved = std::move(current_effect);
    current_effect = Effect::pure();
    Env scope = group;
    std::vector<Ty> params;
    std::optional<TypeError> param_error;
    if (Status s = distinct_binders(m.params); !s.ok()) param_error = s.error();
    for (const ast::Param& p : m.params) {
      Ty t = fresh_var();
      // Every parameter is bound even after one has failed; the first error counts.
      if (Status s = bind_pattern(p.pattern, t, p.span, scope); !s.ok() && !param_error) {
        param_error = s.error();
      }
      params.push_back(std::move(t));
    }
    MemberOutcome outcome = [&]() -> MemberOutcome {
      if (param_error) return support::err(std::move(*param_error));
      support::Result<Ty, TypeError> body = infer_expr(m.body, scope);
      if (!body.ok()) return support::err(std::move(body).error());
      Ty ty = curried(params, *body, current_effect);
      if (ty.depth() > kMaxTypeDepth) return support::err(type_too_deep(m.body.span));
      if (Status u = unify(placeholders[i], ty, m.body.span); !u.ok()) {
        return support::err(u.error());
      }
      return std::pair{std::move(ty), current_effect};
    }();
    // The members' effects stay latent in their types.
    current_effect = std::move(saved);
    outcomes.push_back(std::move(outcome));
  }
  leave_group();
  leave_selves(selves);

  std::vector<GroupMember> out;
  out.reserve(members.size());
  // The members reach one another's literals: each looks at every body, so
  // the kinds reached are gathered once for the group.
  std::optional<std::unordered_set<uint32_t>> reached;
  for (std::size_t i = 0; i < members.size(); ++i) {
    out.push_back(finish_group_member(*members[i], std::move(outcomes[i]), env));
    const uint32_t serial = first_serial + static_cast<uint32_t>(i);
    if (!out.back().scheme.ok() || !record_for_lowering || record_types ||
        out.back().scheme.value().num_vars.empty()) {
      self_reads.erase(serial);
      continue;
    }
    if (!reached) reached = reached_kinds(marks);
    note_literal_kinds(*members[i], out.back().scheme.value(), *reached, serial);
  }
  return out;
}

Infer::GroupMember Infer::finish_group_member(const ast::LetBinding& b, MemberOutcome outcome,
                                              const Env& env) {
  const std::string* name = plain_name(b);
  GroupMember member{name ? *name : std::string(), support::err(TypeError{})};
  if (!outcome.ok()) {
    member.scheme = support::err(std::move(outcome).error());
    return member;
  }
  auto& [ty, eff] = *outcome;
  Effect effect = apply_eff(eff);
  if (std::optional<TypeError> e = impure(b, effect)) {
    e->message += merged_effect_note(eff);
    member.scheme = support::err(std::move(*e));
    return member;
  }
  if (record_types) expr_types.emplace_back(b.span, ty);
  Scheme s = generalize_scoped(env, ty, quantifier_allowance(b));
  note_json_vars(s);
  member.scheme = std::move(s);
  return member;
}

}  // namespace types
