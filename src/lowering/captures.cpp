// The capture census of a Python scope: one walk over the scope's syntax that
// records every use of every name with the binding it refers to, and the
// rename tests answered from that record.
#include "lowering/captures.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lowering/lowerer.h"
#include "support/result.h"

namespace lowering {

using namespace parser::ast;

namespace captures {

namespace {

// What a name means at the current point of the walk.
struct FrameLevelRes {
  BindingId binding;
};
struct NestedRes {
  BindingId binding;
};
struct InClosureRes {};
using Resolution = std::variant<FrameLevelRes, NestedRes, InClosureRes>;

std::vector<std::string> param_bound_names(const std::vector<Param>& params) {
  std::vector<std::string> names;
  for (const Param& param : params) {
    for (std::string& name : Pattern::bound_names(param.pattern)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

class Census {
 public:
  explicit Census(bool block_body) : block_body_(block_body) {}

  // Starts from a frame's record (for a frame continued over an expression).
  Census(const Frame& from)
      : occurrences_(from.occurrences),
        closures_(from.closures),
        self_escapes_(from.self_escapes),
        fn_arities_(from.fn_arities_) {
    for (const std::string& name : from.rebound_) frame_binds_[name] = 2;
  }

  // The other members of a recursive group, by name, that a member's body
  // reaches as the group's own bindings.
  using GroupPeers = std::vector<std::pair<std::string, BindingId>>;

  void expr(const Expr& root);
  void top_let(const LetBinding& binding, const GroupPeers* peers = nullptr);
  void ce_items(const std::vector<CeItem>& items);

  void active_pattern(const Item::ActivePattern& ap) {
    Saved saved = save();
    enter_closure();
    for (const std::string& name : param_bound_names(ap.params)) resolve(name, InClosureRes{});
    expr(ap.body);
    restore(saved);
  }

  void frame_bind_all(const std::vector<std::string>& names, BindingId id) {
    for (const std::string& name : names) frame_bind(name, id);
  }

  Frame finish(bool module_scope) && {
    Frame frame;
    frame.occurrences = std::move(occurrences_);
    frame.closures = std::move(closures_);
    frame.self_escapes = std::move(self_escapes_);
    frame.fn_arities_ = std::move(fn_arities_);
    frame.block_body = block_body_;
    frame.module_scope = module_scope;
    for (const auto& [name, count] : frame_binds_) {
      if (count > 1) frame.rebound_.insert(name);
    }
    return frame;
  }

 private:
  // Scopes restore the meanings of names by undoing their changes, which
  // keeps leaving a scope proportional to what the scope bound.
  struct Saved {
    std::size_t undo_mark;
    unsigned depth;
    unsigned closure_depth;
    bool in_closure;
  };

  Saved save() const { return Saved{undo_.size(), depth_, closure_depth_, in_closure_}; }

  void restore(const Saved& saved) {
    restore_resolutions(saved.undo_mark);
    depth_ = saved.depth;
    closure_depth_ = saved.closure_depth;
    in_closure_ = saved.in_closure;
  }

  void enter_closure() {
    in_closure_ = true;
    ++closure_depth_;
  }

  // A top-level function's own name, watched while its body is walked.
  struct SelfWatch {
    const std::string* name = nullptr;
    unsigned arity = 0;
    unsigned closure_depth = 0;  // that of the body itself
    bool escapes = false;
  };

  void restore_resolutions(std::size_t mark) {
    while (undo_.size() > mark) {
      auto& [name, previous] = undo_.back();
      if (previous) {
        resolutions_.insert_or_assign(name, *previous);
      } else {
        resolutions_.erase(name);
      }
      undo_.pop_back();
    }
  }

  void resolve(const std::string& name, Resolution resolution) {
    auto it = resolutions_.find(name);
    if (it == resolutions_.end()) {
      undo_.emplace_back(name, std::nullopt);
      resolutions_.emplace(name, resolution);
    } else {
      undo_.emplace_back(name, it->second);
      it->second = resolution;
    }
  }

  void occurrence(const std::string& name, unsigned applied = 0) {
    Occurrence occ;
    occ.in_closure = in_closure_;
    occ.applied = applied;
    auto it = resolutions_.find(name);
    if (it == resolutions_.end()) {
      occ.kind = Occurrence::Kind::Free;
    } else if (const auto* frame_level = std::get_if<FrameLevelRes>(&it->second)) {
      occ.kind = Occurrence::Kind::FrameLevel;
      occ.binding = frame_level->binding;
    } else if (const auto* nested = std::get_if<NestedRes>(&it->second)) {
      occ.kind = Occurrence::Kind::Nested;
      occ.binding = nested->binding;
    } else {
      return;  // bound inside the closure being walked: not a use of this scope
    }
    if (watch_ != nullptr && name == *watch_->name &&
        (closure_depth_ > watch_->closure_depth || applied < watch_->arity)) {
      watch_->escapes = true;
    }
    occurrences_[name].push_back(occ);
  }

  void frame_bind(const std::string& name, BindingId id) {
    if (in_closure_) {
      resolve(name, InClosureRes{});
    } else {
      ++frame_binds_[name];
      resolve(name, FrameLevelRes{id});
    }
  }

  void bind(BindingId id, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (in_closure_) {
        resolve(name, InClosureRes{});
      } else {
        closures_.try_emplace(id, arm_stack_);
        resolve(name, NestedRes{id});
      }
    }
  }

  void closure(const std::vector<std::string>& names, const Expr& body) {
    Saved saved = save();
    enter_closure();
    for (const std::string& name : names) resolve(name, InClosureRes{});
    expr(body);
    restore(saved);
  }

  // `f >> g` is `fun x -> g (f x)`: both operands are read when the function
  // runs. A chain of compositions is one closure over all its operands.
  void composition(const Expr& root) {
    Saved saved = save();
    enter_closure();
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
      const Expr& e = *pending.back();
      pending.pop_back();
      if (const auto* c = std::get_if<ExprKind::Compose>(&e.kind)) {
        pending.push_back(c->rhs.get());
        pending.push_back(c->lhs.get());
      } else {
        expr(e);
      }
    }
    restore(saved);
  }

  void ce(const std::vector<CeItem>& items) {
    Saved saved = save();
    enter_closure();
    ce_items(items);
    restore(saved);
  }

  void match(const ExprKind::Match& m);
  void block(const ExprKind::Block& b);

  std::unordered_map<std::string, std::vector<Occurrence>> occurrences_;
  std::unordered_map<BindingId, std::vector<BindingId>> closures_;
  std::unordered_map<std::string, Resolution> resolutions_;
  std::vector<std::pair<std::string, std::optional<Resolution>>> undo_;
  std::unordered_map<std::string, unsigned> frame_binds_;
  std::unordered_set<BindingId> self_escapes_;
  std::unordered_map<BindingId, std::size_t> fn_arities_;
  std::vector<BindingId> arm_stack_;
  SelfWatch* watch_ = nullptr;
  unsigned depth_ = 0;
  unsigned closure_depth_ = 0;
  bool in_closure_ = false;
  bool block_body_ = false;
};

// Expressions that only pass the walk on to their parts are visited from an
// explicit stack, so long operator, application and pipe chains cost no
// native recursion; only the constructs that open a scope recurse. Each
// pending expression carries the arguments that the applications and pipes
// around it give it as their head.
void Census::expr(const Expr& root) {
  struct Pending {
    const Expr* expr;
    unsigned given;
  };
  std::vector<Pending> stack{{&root, 0}};
  auto push = [&stack](const Expr* e, unsigned given = 0) { stack.push_back({e, given}); };
  auto push_reversed = [&push](std::initializer_list<const Expr*> parts) {
    for (auto it = std::rbegin(parts); it != std::rend(parts); ++it) push(*it);
  };
  while (!stack.empty()) {
    const Expr& e = *stack.back().expr;
    const unsigned given = stack.back().given;
    stack.pop_back();
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ExprKind::Var>) {
            occurrence(k.name, given);
          } else if constexpr (std::is_same_v<K, ExprKind::Assign>) {
            occurrence(k.name);
            push(k.value.get());
          } else if constexpr (std::is_same_v<K, ExprKind::FStr>) {
            for (auto it = k.parts.rbegin(); it != k.parts.rend(); ++it) {
              if (const auto* hole = std::get_if<InterpPart::Hole>(&*it)) {
                push(hole->expr.get());
              }
            }
          } else if constexpr (std::is_same_v<K, ExprKind::App>) {
            push(k.arg.get());
            push(k.func.get(), given + 1);
          } else if constexpr (std::is_same_v<K, ExprKind::If>) {
            push_reversed({k.cond.get(), k.then_branch.get(), k.else_branch.get()});
          } else if constexpr (std::is_same_v<K, ExprKind::Try> ||
                               std::is_same_v<K, ExprKind::WithUnit> ||
                               std::is_same_v<K, ExprKind::Field>) {
            push(k.expr.get());
          } else if constexpr (std::is_same_v<K, ExprKind::Unary>) {
            push(k.operand.get());
          } else if constexpr (std::is_same_v<K, ExprKind::Pipe>) {
            // `x |> f` applies `f`, `f <| x` too; the left side is read first.
            if (k.backward) {
              push(k.rhs.get());
              push(k.lhs.get(), given + 1);
            } else {
              push(k.rhs.get(), given + 1);
              push(k.lhs.get());
            }
          } else if constexpr (std::is_same_v<K, ExprKind::Compose>) {
            composition(e);
          } else if constexpr (std::is_same_v<K, ExprKind::BinOp>) {
            push_reversed({k.lhs.get(), k.rhs.get()});
          } else if constexpr (std::is_same_v<K, ExprKind::Chain>) {
            for (auto it = k.rest.rbegin(); it != k.rest.rend(); ++it) push(&it->second);
            push(k.first.get());
          } else if constexpr (std::is_same_v<K, ExprKind::List> ||
                               std::is_same_v<K, ExprKind::Tuple>) {
            for (auto it = k.elems.rbegin(); it != k.elems.rend(); ++it) push(&*it);
          } else if constexpr (std::is_same_v<K, ExprKind::Record>) {
            for (auto it = k.parts->fields.rbegin(); it != k.parts->fields.rend(); ++it) {
              push(&it->value);
            }
          } else if constexpr (std::is_same_v<K, ExprKind::RecordUpdate>) {
            for (auto it = k.updates.rbegin(); it != k.updates.rend(); ++it) {
              push(&it->value);
            }
            push(k.base.get());
          } else if constexpr (std::is_same_v<K, ExprKind::Lambda>) {
            closure(param_bound_names(k.params), *k.body);
          } else if constexpr (std::is_same_v<K, ExprKind::Ce>) {
            ce(k.parts->items);
          } else if constexpr (std::is_same_v<K, ExprKind::Match>) {
            match(k);
          } else if constexpr (std::is_same_v<K, ExprKind::Block>) {
            block(k);
          } else {
            // Literals, holes, units and operator sections name nothing.
            static_assert(std::is_same_v<K, ExprKind::Int> || std::is_same_v<K, ExprKind::Float> ||
                          std::is_same_v<K, ExprKind::Str> || std::is_same_v<K, ExprKind::Hole> ||
                          std::is_same_v<K, ExprKind::Bool> || std::is_same_v<K, ExprKind::Unit> ||
                          std::is_same_v<K, ExprKind::OpSection>);
          }
        },
        static_cast<const ExprKindVariant&>(e.kind));
  }
}

void Census::match(const ExprKind::Match& m) {
  expr(*m.scrutinee);
  for (const MatchArm& arm : m.arms) {
    const std::size_t mark = undo_.size();
    BindingId id = &arm;
    bind(id, Pattern::bound_names(arm.pattern));
    const bool outside = !in_closure_;
    if (outside) {
      closures_.insert_or_assign(id, arm_stack_);
      arm_stack_.push_back(id);
    }
    if (arm.guard) expr(*arm.guard);
    expr(arm.body);
    if (outside && !arm_stack_.empty()) arm_stack_.pop_back();
    restore_resolutions(mark);
  }
}

void Census::block(const ExprKind::Block& b) {
  const std::size_t mark = undo_.size();
  ++depth_;
  const bool top = depth_ == 1 && block_body_;
  for (const BlockStmt& stmt : b.stmts) {
    if (const auto* e = std::get_if<Expr>(&stmt)) {
      expr(*e);
      continue;
    }
    const auto& binding = std::get<LetBinding>(stmt);
    const std::vector<std::string> names = Pattern::bound_names(binding.pattern);
    auto bind_names = [&] {
      if (top) {
        frame_bind_all(names, &binding);
      } else {
        bind(&binding, names);
      }
    };
    if (binding.params.empty()) {
      expr(binding.body);
      bind_names();
    } else {
      // A local function sees itself.
      if (top) fn_arities_.emplace(&binding, binding.params.size());
      bind_names();
      closure(param_bound_names(binding.params), binding.body);
    }
  }
  --depth_;
  restore_resolutions(mark);
}

void Census::top_let(const LetBinding& binding, const GroupPeers* peers) {
  const std::size_t mark = undo_.size();
  if (peers != nullptr) {
    for (const auto& [name, peer] : *peers) resolve(name, FrameLevelRes{peer});
  }
  if (binding.params.empty()) {
    expr(binding.body);
  } else {
    // A function reads its own name where it calls itself.
    SelfWatch watch;
    const auto* self = std::get_if<Pattern::Var>(&binding.pattern);
    if (self != nullptr) {
      watch.name = &self->name;
      watch.arity = static_cast<unsigned>(binding.params.size());
      watch.closure_depth = closure_depth_ + 1;
      watch_ = &watch;
    }
    closure(param_bound_names(binding.params), binding.body);
    watch_ = nullptr;
    if (watch.escapes) self_escapes_.insert(&binding);
  }
  restore_resolutions(mark);
  frame_bind_all(Pattern::bound_names(binding.pattern), &binding);
}

void Census::ce_items(const std::vector<CeItem>& items) {
  for (const CeItem& item : items) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, CeItem::LetBang> || std::is_same_v<K, CeItem::Let>) {
            expr(k.expr);
            frame_bind_all(Pattern::bound_names(k.pattern), &item);
          } else if constexpr (std::is_same_v<K, CeItem::For>) {
            expr(k.source);
            // The target and the body's binders end with the loop.
            const std::size_t mark = undo_.size();
            frame_bind_all(Pattern::bound_names(k.pattern), &item);
            ce_items(k.body);
            restore_resolutions(mark);
          } else {
            expr(k.expr);
          }
        },
        static_cast<const CeItemVariant&>(item));
  }
}

namespace {

// For each member of a recursive group, its peers' names and bindings; only
// when some top-level name is bound more than once, since otherwise every use
// already reaches the one binding of its name.
std::unordered_map<BindingId, Census::GroupPeers> recursive_peers(
    const std::vector<Item>& items, const std::vector<std::vector<std::size_t>>& groups) {
  std::unordered_map<BindingId, Census::GroupPeers> out;
  std::unordered_set<std::string_view> names;
  bool rebound = false;
  for (const Item& item : items) {
    const auto* let = std::get_if<LetBinding>(&item);
    const auto* var = let == nullptr ? nullptr : std::get_if<Pattern::Var>(&let->pattern);
    if (var != nullptr && !names.insert(var->name).second) rebound = true;
  }
  if (!rebound) return out;
  for (const std::vector<std::size_t>& members : groups) {
    for (std::size_t member : members) {
      const auto& let = std::get<LetBinding>(items[member]);
      Census::GroupPeers& peers = out[&let];
      for (std::size_t other : members) {
        if (other == member) continue;
        const auto& peer = std::get<LetBinding>(items[other]);
        peers.emplace_back(std::get<Pattern::Var>(peer.pattern).name, &peer);
      }
    }
  }
  return out;
}

}  // namespace

Frame Frame::of_items(const std::vector<Item>& items,
                      const std::vector<std::vector<std::size_t>>& recursive_groups) {
  Census census(/*block_body=*/true);
  const std::unordered_map<BindingId, Census::GroupPeers> peers =
      recursive_peers(items, recursive_groups);
  for (const Item& item : items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) {
      auto found = peers.find(let);
      census.top_let(*let, found == peers.end() ? nullptr : &found->second);
    } else if (const auto* module = std::get_if<Item::Module>(&item)) {
      for (const LetBinding& let_binding : module->lets) census.top_let(let_binding);
    } else if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
      census.active_pattern(*ap);
    } else if (const auto* e = std::get_if<Expr>(&item)) {
      census.expr(*e);
    }
  }
  Frame frame = std::move(census).finish(/*module_scope=*/true);
  for (const auto& [binding, members] : peers) {
    std::vector<std::string>& names = frame.group_peers[binding];
    for (const auto& [name, peer] : members) names.push_back(name);
  }
  return frame;
}

Frame Frame::of_body(const std::vector<Param>& params, const Expr& body) {
  Census census(/*block_body=*/std::holds_alternative<ExprKind::Block>(body.kind));
  for (const Param& param : params) census.frame_bind_all(Pattern::bound_names(param.pattern), &param);
  census.expr(body);
  return std::move(census).finish(/*module_scope=*/false);
}

Frame Frame::of_ce(const std::vector<CeItem>& items) {
  Census census(/*block_body=*/false);
  census.ce_items(items);
  return std::move(census).finish(/*module_scope=*/false);
}

Frame Frame::merged_with(const Expr& expr) const {
  Census census(*this);
  census.expr(expr);
  Frame frame = std::move(census).finish(module_scope);
  frame.claimed = claimed;
  return frame;
}

const Frame::NameSummary* Frame::summary(std::string_view name) const {
  auto occ = occurrences.find(std::string(name));
  if (occ == occurrences.end() || occ->second.empty()) return nullptr;
  auto [it, inserted] = summaries_.try_emplace(occ->first);
  NameSummary& s = it->second;
  // Rebuilt when the occurrences grew since the summary was taken.
  if (inserted || s.count != occ->second.size()) {
    s = NameSummary{};
    s.count = occ->second.size();
    for (const Occurrence& o : occ->second) {
      switch (o.kind) {
        case Occurrence::Kind::Free:
          s.any_free = true;
          s.any_outer = true;
          break;
        case Occurrence::Kind::FrameLevel:
          s.any_outer = true;
          if (o.in_closure) {
            s.frame_level_in_closure = true;
          } else if (auto fn = fn_arities_.find(o.binding);
                     fn != fn_arities_.end() && o.applied < fn->second) {
            s.frame_level_fn_value = true;
          }
          break;
        case Occurrence::Kind::Nested:
          ++s.nested_counts[o.binding];
          if (o.in_closure && s.closure_bindings.size() < 2 &&
              (s.closure_bindings.empty() || s.closure_bindings[0] != o.binding)) {
            s.closure_bindings.push_back(o.binding);
          }
          break;
      }
    }
  }
  return &s;
}

bool Frame::must_rename(std::string_view name, BindingId binding) const {
  const NameSummary* s = summary(name);
  if (s == nullptr) return false;
  auto nested_uses = [s](BindingId id) -> std::size_t {
    auto it = s->nested_counts.find(id);
    return it == s->nested_counts.end() ? 0 : it->second;
  };
  auto arms = closures.find(binding);
  if (arms == closures.end()) {
    // A frame-level binding or one made inside a closure: any use of another
    // binding of the name would see the shared Python variable change.
    return nested_uses(binding) != s->count;
  }
  if (s->any_outer) return true;
  for (BindingId other : s->closure_bindings) {
    if (other != binding) return true;
  }
  for (BindingId arm : arms->second) {
    if (arm != binding && nested_uses(arm) > 0) return true;
  }
  return false;
}

bool Frame::must_rename_root(std::string_view name) const {
  if (module_scope) return false;
  const NameSummary* s = summary(name);
  if (s == nullptr) return false;
  if (s->any_free) return true;
  // A closure reads a frame-level binding of a name that the scope binds
  // again: with one shared Python variable the closure, run later, would see
  // the later value, so every root binder of the name gets its own. So does
  // a local function taken as a value, which a wrapper the lowering makes
  // around it reads by name.
  return (s->frame_level_in_closure || s->frame_level_fn_value) &&
         rebound_.count(std::string(name)) > 0;
}

bool Frame::binds_again(std::string_view name) const {
  return rebound_.count(std::string(name)) > 0;
}

bool Frame::uses(std::string_view name) const {
  const std::string key(name);
  auto it = occurrences.find(key);
  if (it != occurrences.end() && !it->second.empty()) return true;
  return claimed.count(key) > 0;
}

}  // namespace captures

namespace {
bool has_reserved_prefix(std::string_view name) { return name.rfind("_ov_", 0) == 0; }
}  // namespace

std::string Lowerer::fresh_capture_name(std::string_view name) {
  if (frames.empty()) support::invariant_failure("a frame is pushed");
  const captures::Frame& frame = frames.back();
  std::string base = "_" + py_value_name(name);
  // A source name starting with `ov_` would give only reserved candidates;
  // one more underscore leaves the reserved space.
  if (has_reserved_prefix(base)) base.insert(0, "_");
  auto free = [&](const std::string& candidate) {
    return !frame.uses(candidate) && module_binders.count(candidate) == 0;
  };
  if (free(base)) return base;
  for (unsigned counter = 2;; ++counter) {
    std::string candidate = base + std::to_string(counter);
    if (free(candidate)) return candidate;
  }
}

}  // namespace lowering
