// The driver of a module check and its four entry points. The steps run in a
// fixed order, each on the state the previous ones left: declarations, own
// export descriptors, imports, the inference state, imported values,
// recursive groups, the checking loop and the results.

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "types/check/check.h"
#include "types/check/decl_pass.h"
#include "types/check/groups.h"
#include "types/check/hover_types.h"
#include "types/check/imports.h"
#include "types/check/loop.h"
#include "types/check/resume.h"
#include "types/check/results.h"
#include "types/type_ops.h"

namespace types {

namespace {

namespace ast = parser::ast;

// The first variable id the inference counter hands out; the built-in
// signatures use the ids below it.
constexpr uint32_t kFirstFreshId = 5;

bool uses_fresh_ids(const Scheme& s) {
  bool found = false;
  VarSink sink = [&](uint32_t v) { found = found || v >= kFirstFreshId; };
  free_type_vars(s.ty, sink);
  free_unit_vars(s.ty, sink);
  free_num_vars(s.ty, sink);
  free_eff_vars(s.ty, sink);
  return found;
}

// Declared constructors and externs number their type variables from 0, so a
// declaration with more variables than the built-ins reserve would share ids
// with inference variables, and applying the substitution to its scheme (as
// the exported values are built) would corrupt it. Such schemes
// are renamed to fresh ids once, before any binding is inferred; `show`
// names variables afresh, so printed types do not change. The declaration
// tables keep the 0, 1, ... convention: they are only instantiated.
void separate_declared_variables(const std::vector<ast::Item>& items, Infer& inf, Env& env) {
  // The names are the declarations' own, which outlive this pass.
  std::unordered_set<std::string_view> done;
  auto refresh = [&](const std::string& name) {
    if (!done.insert(name).second) return;
    auto it = env.find(name);
    if (it != env.end() && uses_fresh_ids(it->second))
      env.insert_or_assign(name, inf.refresh_scheme(it->second));
  };
  for (const ast::Item& item : items) {
    if (const auto* t = std::get_if<ast::Item::Type>(&item)) {
      const auto& kind = static_cast<const ast::TypeDeclKindVariant&>(t->kind);
      if (const auto* v = std::get_if<ast::TypeDeclKind::Variants>(&kind)) {
        for (const ast::VariantDecl& ctor : v->variants) refresh(ctor.name);
      } else if (std::holds_alternative<ast::TypeDeclKind::Opaque>(kind)) {
        refresh(t->name);
      }
    } else if (const auto* e = std::get_if<ast::Item::Extern>(&item)) {
      refresh(e->name);
    }
  }
}

}  // namespace

struct CheckPoint {
  struct State {
    Infer inf;
    Env env;
    std::vector<TypeError> errors;
    std::vector<std::string> recorded;
  };
  std::size_t item = 0;
  // The errors of the declarations and imports, which the loop starts from.
  std::vector<TypeError> declared_errors;
  State state;
  // The names the bindings before `item` use (`collect_binding_uses`): while
  // no binding from `item` on takes one, the groups before it stand.
  std::shared_ptr<const NameSet> used_before;
  // A copy of `state` made while the server had nothing to do, which the
  // next check to resume here takes instead of copying then.
  mutable std::unique_ptr<State> spare;
};

std::size_t checkpoint_item(const CheckPoint& point) { return point.item; }

bool prepare_resume(const CheckPoint& point) {
  if (point.spare) return false;
  point.spare = std::make_unique<CheckPoint::State>(point.state);
  return true;
}

namespace {

// Moves the hover records so far into a block shared from now on, so that a
// copy of the state made next shares them instead of copying them.
void share_records(Infer& inf) {
  constexpr std::size_t kMaxBlocks = 8;
  if (inf.expr_type_blocks.size() >= kMaxBlocks) {
    auto merged = std::make_shared<HoverTypes::Block>();
    for (const auto& block : inf.expr_type_blocks)
      merged->insert(merged->end(), block->begin(), block->end());
    inf.expr_type_blocks.assign(1, std::move(merged));
  }
  if (!inf.expr_types.empty()) {
    inf.expr_type_blocks.push_back(
        std::make_shared<const HoverTypes::Block>(std::move(inf.expr_types)));
    inf.expr_types = {};
  }
}

bool group_spans(const RoleMap& roles, std::size_t at);

}  // namespace

bool check_after(const CheckPoint& point, const ast::Module& module,
                 const std::function<void(const LiveCheck&)>& see, std::size_t keep_before,
                 std::shared_ptr<const CheckPoint>* kept) {
  const std::vector<ast::Item>& items = module.items;
  if (!point.used_before) return false;
  for (const ast::Item& item : items) {
    const auto* b = std::get_if<ast::LetBinding>(&item);
    const auto* v = b ? std::get_if<ast::Pattern::Var>(&b->pattern) : nullptr;
    if (v && point.used_before->count(v->name)) return false;
  }
  CheckPoint::State state = point.state;
  const RoleMap roles = find_recursive_groups(items);
  LoopState loop{state.inf, state.env, state.errors, state.recorded, false, nullptr, false, 0, 0,
                 nullptr};
  if (kept && keep_before > 0 && keep_before < items.size() && !group_spans(roles, keep_before)) {
    loop.pause_at = keep_before;
    loop.at_pause = [&] {
      auto used = std::make_shared<NameSet>(*point.used_before);
      collect_binding_uses(items, 0, keep_before, *used);
      share_records(state.inf);
      *kept = std::make_shared<CheckPoint>(
          CheckPoint{point.item + keep_before, point.declared_errors,
                     {state.inf, state.env, state.errors, state.recorded}, std::move(used),
                     nullptr});
    };
  }
  check_items(items, roles, loop);
  see(LiveCheck{&state.inf, &state.env, &module, items.size()});
  return true;
}

namespace {

bool same_errors(const std::vector<TypeError>& a, const std::vector<TypeError>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].message != b[i].message || !(a[i].span == b[i].span)) return false;
  return true;
}

// Whether a recursive group has members on both sides of item `at`: the
// state before `at` would then hold part of the group's check.
bool group_spans(const RoleMap& roles, std::size_t at) {
  for (const auto& [index, role] : roles)
    if (const auto* head = std::get_if<run::Role::Head>(&role.v))
      if (index < at && !head->members.empty() && head->members.back() >= at) return true;
  return false;
}

// The groups of the role map, in the order of their first members.
RecursiveGroups recursive_groups_of(const RoleMap& roles) {
  RecursiveGroups groups;
  for (const auto& [index, role] : roles)
    if (const auto* head = std::get_if<run::Role::Head>(&role.v)) groups.push_back(head->members);
  std::sort(groups.begin(), groups.end());
  return groups;
}

// The parts of an outcome an entry point returns besides the errors.
struct Parts {
  // The hover records or what the lowering reads, whichever the check made.
  bool recorded = false;
  bool exports = false;
  bool holes = false;
  bool ord_types = false;
  bool codecs = false;
  bool recursive_groups = false;
};

CheckOutcome keep(CheckOutcome full, Parts parts) {
  CheckOutcome out;
  out.errors = std::move(full.errors);
  if (parts.recorded) out.type_spans = std::move(full.type_spans);
  if (parts.recorded) out.lowering = std::move(full.lowering);
  if (parts.exports) out.exports = std::move(full.exports);
  if (parts.holes) out.holes = std::move(full.holes);
  if (parts.ord_types) out.ord_types = std::move(full.ord_types);
  if (parts.codecs) out.codecs = std::move(full.codecs);
  if (parts.recursive_groups) out.recursive_groups = std::move(full.recursive_groups);
  return out;
}

// What the check records: nothing, what the lowering reads, or a hover
// record for every expression.
enum class Recording { None, ForLowering, All };

// The whole check; `exports` tells whether the caller keeps the exports.
CheckOutcome run_keeping(const parser::ast::Module& program, Recording recording,
                         const Imports& imports, bool exports,
                         HoverTypes* deferred_hover = nullptr,
                         const std::function<bool()>* stop = nullptr, bool* stopped = nullptr,
                         Resume* resume = nullptr, LiveCheck* live = nullptr) {
  const bool collecting = recording != Recording::None;
  const std::vector<ast::Item>& items = program.items;
  std::vector<TypeError> errors;

  DeclPassResult declared = build_decls(items, imports, errors);
  OwnExports own = describe_own_types(items, declared.decls);
  enter_imported_decls(imports, declared.admitted, declared.decls, errors);

  Infer inf;
  inf.decls = std::move(declared.decls);
  inf.record_types = recording == Recording::All;
  inf.record_for_lowering = recording == Recording::ForLowering;
  inf.next_id = kFirstFreshId;
  Env env = std::move(declared.env);

  enter_imported_values(imports, inf, env);
  separate_declared_variables(items, inf, env);
  hash_extern_types(declared.externs, inf, env, errors);

  // The state before the first item is the same for both texts when the
  // declarations gave the same errors (the rest of it holds no position).
  const CheckPoint* from = resume ? resume->from.get() : nullptr;
  if (from && !(same_errors(from->declared_errors, errors) && from->item <= items.size()))
    from = nullptr;
  // Resuming, only the groups from the checkpoint on are looked for, when
  // none can reach back before it.
  std::optional<RoleMap> found;
  if (from && from->used_before)
    found = find_recursive_groups_from(items, from->item, *from->used_before);
  const RoleMap roles = found ? std::move(*found) : find_recursive_groups(items);

  std::vector<std::string> recorded;
  LoopState state{inf, env, errors, recorded, exports, stop, false, 0, 0, nullptr};
  if (resume) {
    if (from && !group_spans(roles, from->item)) {
      if (from->spare) {
        std::unique_ptr<CheckPoint::State> spare = std::move(from->spare);
        inf = std::move(spare->inf);
        env = std::move(spare->env);
        errors = std::move(spare->errors);
        recorded = std::move(spare->recorded);
      } else {
        inf = from->state.inf;
        env = from->state.env;
        errors = from->state.errors;
        recorded = from->state.recorded;
      }
      state.first = from->item;
      resume->resumed = true;
      if (resume->take && resume->take_at == from->item) {
        resume->taken = resume->from;
        resume->take = false;
      }
    }
    // The items before which to keep the state: the one asked for and,
    // from the top, the rungs; none inside a recursive group.
    std::vector<std::size_t> pauses;
    if (resume->take && resume->take_at >= state.first && resume->take_at <= items.size())
      pauses.push_back(resume->take_at);
    if (resume->rung_every > 0 && state.first == 0)
      for (std::size_t at = resume->rung_every; at < items.size(); at += resume->rung_every)
        pauses.push_back(at);
    std::sort(pauses.begin(), pauses.end());
    pauses.erase(std::unique(pauses.begin(), pauses.end()), pauses.end());
    std::erase_if(pauses, [&](std::size_t at) { return group_spans(roles, at); });
    if (!pauses.empty()) {
      std::vector<TypeError> declared = resume->resumed ? from->declared_errors : errors;
      NameSet used;
      std::size_t walked_to = 0;
      if (resume->resumed && from->used_before) {
        used = *from->used_before;
        walked_to = from->item;
      }
      std::size_t next = 0;
      state.pause_at = pauses[next];
      state.at_pause = [&, declared = std::move(declared), used = std::move(used), walked_to,
                        pauses = std::move(pauses), next]() mutable {
        const std::size_t at = pauses[next];
        collect_binding_uses(items, walked_to, at, used);
        walked_to = at;
        share_records(inf);
        auto point = std::make_shared<CheckPoint>(
            CheckPoint{at, declared, {inf, env, errors, recorded},
                       std::make_shared<const NameSet>(used), nullptr});
        if (resume->take && at == resume->take_at) resume->taken = point;
        if (resume->rung_every > 0 && state.first == 0 && at % resume->rung_every == 0 &&
            at < items.size())
          resume->rungs.push_back(point);
        if (++next < pauses.size()) state.pause_at = pauses[next];
      };
    }
  }
  if (live) {
    *live = LiveCheck{&inf, &env, &program, state.first};
    state.live = live;
  }
  check_items(items, roles, state);
  if (live) *live = LiveCheck{};
  if (state.stopped) {
    if (stopped) *stopped = true;
    return CheckOutcome{};
  }
  // Exported bindings must not leave their types to the importers.
  if (exports) inf.settle_cell_kinds(items, env);
  if (exports && errors.empty())
    if (std::optional<TypeError> e = inf.first_unfixed_binding(items, env))
      errors.push_back(std::move(*e));

  // The hover records are applied only when printed, by the final
  // substitution. Holes and codecs may still bind variables as the outcome is
  // assembled, after the eager check applied its records; the records hold
  // only variables made before, so bindings of later ones change none of
  // them, and just before the first binding of an earlier one they are
  // applied as they stand.
  const bool defer_application = deferred_hover && collecting;
  bool applied = false;
  if (defer_application) {
    inf.watch_from = inf.next_id;
    inf.before_old_binding = [&inf, deferred_hover, &applied] {
      // Plain application: a unification may be in progress.
      deferred_hover->unshare();
      for (Ty& ty : deferred_hover->types) ty = inf.apply(ty);
      applied = true;
    };
  }
  CheckOutcome outcome = assemble_outcome(
      inf,
      ResultInputs{items, imports, exports, env, recorded, std::move(own), deferred_hover,
                   defer_application},
      std::move(errors));
  outcome.recursive_groups = recursive_groups_of(roles);
  inf.before_old_binding = nullptr;
  inf.watch_from = 0;
  if (defer_application && !applied)
    deferred_hover->substitution = std::make_shared<const Infer>(std::move(inf));
  return outcome;
}

}  // namespace

CheckOutcome run(const parser::ast::Module& program, bool collecting, const Imports& imports) {
  return run_keeping(program, collecting ? Recording::All : Recording::None, imports, true);
}

CheckOutcome check_module(const parser::ast::Module& program, const Imports& imports) {
  return keep(run(program, false, imports), {.exports = true});
}

CheckOutcome check_collecting(const parser::ast::Module& program) {
  return keep(run_keeping(program, Recording::All, Imports{}, false),
              {.recorded = true, .holes = true, .ord_types = true, .codecs = true});
}

CheckOutcome check_errors(const parser::ast::Module& program) {
  return keep(run_keeping(program, Recording::None, Imports{}, false), {.holes = true});
}

CheckOutcome check_for_lowering(const parser::ast::Module& program) {
  return keep(run_keeping(program, Recording::ForLowering, Imports{}, false),
              {.recorded = true,
               .holes = true,
               .ord_types = true,
               .codecs = true,
               .recursive_groups = true});
}

CheckOutcome check_module_for_lowering(const parser::ast::Module& program,
                                       const Imports& imports) {
  return keep(run_keeping(program, Recording::ForLowering, imports, true),
              {.recorded = true, .exports = true, .codecs = true, .recursive_groups = true});
}

CheckOutcome check_module_collecting(const parser::ast::Module& program, const Imports& imports) {
  return keep(run(program, true, imports), {.recorded = true, .exports = true, .codecs = true});
}

CheckOutcome check_collecting_with_imports(const parser::ast::Module& program,
                                           const Imports& imports) {
  return keep(run_keeping(program, Recording::All, imports, false),
              {.recorded = true, .holes = true});
}

CheckOutcome check_collecting_deferred(const parser::ast::Module& program, const Imports& imports,
                                       HoverTypes& hover, const std::function<bool()>* stop,
                                       bool* stopped, Resume* resume, LiveCheck* live) {
  return keep(run_keeping(program, Recording::All, imports, false, &hover, stop, stopped, resume,
                          live),
              {.recorded = true, .holes = true});
}

}  // namespace types
