// Planning and validating fold loops: whether a `List.fold` or `Seq.fold`
// call can keep its accumulator in slots updated in place, and the plan that
// says how. Every failed condition declines silently; the call is then
// lowered as an ordinary call.
#include <algorithm>
#include <array>

#include "lowering/expr_children.h"
#include "lowering/optimize/fold_loop.h"
#include "lowering/python_limits.h"
#include "types/names.h"

namespace lowering {

namespace ast = parser::ast;

namespace fold_loop {

namespace {

bool is_var(const ast::Expr& e, std::string_view name) {
  const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind);
  return v && v->name == name;
}

const std::string* var_name(const ast::Expr& e) {
  const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind);
  return v ? &v->name : nullptr;
}

bool has_qualified_name(const ast::Expr& e, std::string_view a, std::string_view b = {}) {
  if (!std::holds_alternative<ast::ExprKind::Field>(e.kind)) return false;
  auto q = types::qualified_name(e);
  return q && (*q == a || (!b.empty() && *q == b));
}

// A list literal, `Map.empty` or `Set.empty`: a collection made afresh.
bool is_fresh_collection(const ast::Expr& e) {
  return std::holds_alternative<ast::ExprKind::List>(e.kind) ||
         has_qualified_name(e, "Map.empty", "Set.empty");
}

// Library queries that read a collection given as their last argument and
// keep no reference to it.
struct ReadOnlyQuery {
  std::string_view name;
  std::size_t args;
};
constexpr std::array<ReadOnlyQuery, 14> kReadOnlyQueries{{
    {"Map.len", 1},
    {"Set.len", 1},
    {"Map.keys", 1},
    {"List.len", 1},
    {"List.get", 2},
    {"Map.values", 1},
    {"Map.toList", 1},
    {"Map.findOr", 3},
    {"Set.toList", 1},
    {"Map.tryFind", 2},
    {"Map.contains", 2},
    {"Set.contains", 2},
    {"List.isEmpty", 1},
    {"List.contains", 2},
}};

bool is_str_literal(const ast::Expr& e) { return std::holds_alternative<ast::ExprKind::Str>(e.kind); }

// The first part of an f-string when it is a hole: the string that the rest
// of the f-string is appended to.
const ast::Expr* fstr_receiver(const ast::Expr& e) {
  const auto* f = std::get_if<ast::ExprKind::FStr>(&e.kind);
  if (!f || f->parts.empty()) return nullptr;
  const auto* hole = std::get_if<ast::InterpPart::Hole>(&f->parts.front());
  return hole ? hole->expr.get() : nullptr;
}

// Library calls that call a function argument while they run and keep no
// reference to it: the argument at `callback` of a call with `args`
// arguments. The lazy `Seq` members keep theirs, so they are not here.
struct ImmediateCallback {
  std::string_view name;
  std::size_t args;
  std::size_t callback;
};
constexpr std::array<ImmediateCallback, 43> kImmediateCallbacks{{
    {"List.map", 2, 0},        {"List.filter", 2, 0},     {"List.fold", 3, 0},
    {"List.find", 2, 0},       {"List.choose", 2, 0},     {"List.collect", 2, 0},
    {"List.iter", 2, 0},       {"List.exists", 2, 0},     {"List.forall", 2, 0},
    {"List.findIndex", 2, 0},  {"List.sortBy", 2, 0},     {"List.groupBy", 2, 0},
    {"List.maxBy", 2, 0},      {"List.minBy", 2, 0},      {"List.sumBy", 2, 0},
    {"List.reduce", 2, 0},     {"List.partition", 2, 0},  {"List.init", 2, 1},
    {"List.countBy", 2, 0},    {"Map.map", 2, 0},         {"Map.filter", 2, 0},
    {"Map.fold", 3, 0},        {"Map.exists", 2, 0},      {"Map.forall", 2, 0},
    {"Map.partition", 2, 0},   {"Map.iter", 2, 0},        {"Set.map", 2, 0},
    {"Set.filter", 2, 0},      {"Set.fold", 3, 0},        {"Set.exists", 2, 0},
    {"Set.forall", 2, 0},      {"Set.partition", 2, 0},   {"Set.iter", 2, 0},
    {"Option.map", 2, 0},      {"Option.bind", 2, 0},     {"Option.filter", 2, 0},
    {"Option.iter", 2, 0},     {"Option.exists", 2, 0},   {"Option.forall", 2, 0},
    {"Result.map", 2, 0},      {"Result.mapError", 2, 0}, {"Result.bind", 2, 0},
    {"Result.iter", 2, 0},
}};

// Visits the tail positions of a step body without recursing: `inner` is
// asked about every `if`, `match` and block passed on the way (false stops
// the walk), `leaf` about every tail leaf. A block that is empty or ends in
// a `let` fails.
template <class Inner, class Leaf>
bool walk_tails(const ast::Expr& body, Inner&& inner, Leaf&& leaf) {
  std::vector<const ast::Expr*> stack{&body};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (const auto* x = std::get_if<ast::ExprKind::If>(&e.kind)) {
      if (!x->then_branch || !x->else_branch || !inner(e)) return false;
      stack.push_back(x->else_branch.get());
      stack.push_back(x->then_branch.get());
    } else if (const auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      if (!inner(e)) return false;
      for (auto it = m->arms.rbegin(); it != m->arms.rend(); ++it) stack.push_back(&it->body);
    } else if (const auto* b = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      if (b->stmts.empty()) return false;
      const auto* last = std::get_if<ast::Expr>(&b->stmts.back());
      if (!last || !inner(e)) return false;
      stack.push_back(last);
    } else if (!leaf(e)) {
      return false;
    }
  }
  return true;
}

// Whether a closure in `body` (a lambda, a composition, a computation
// expression or a local function) mentions one of `names`. A Python closure
// made in a loop reads the loop's variables when it runs, so one that
// outlives its step would see a later element.
bool closure_mentions(const ast::Expr& body, const NameSet& names) {
  std::vector<const ast::Expr*> stack{&body};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (std::holds_alternative<ast::ExprKind::Lambda>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Compose>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Ce>(e.kind)) {
      if (mentions_sensitive(e, names)) return true;
      continue;
    }
    if (std::holds_alternative<ast::ExprKind::App>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Pipe>(e.kind)) {
      // A closure that the library runs at once does not outlive the step.
      std::vector<const ast::Expr*> args;
      const ast::Expr& head = flatten_app(e, args);
      stack.push_back(&head);
      for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* lam = std::get_if<ast::ExprKind::Lambda>(&args[i]->kind);
        if (lam && lam->body && is_immediate_callback(head, args.size(), i))
          stack.push_back(lam->body.get());
        else
          stack.push_back(args[i]);
      }
      continue;
    }
    if (const auto* block = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      for (const ast::BlockStmt& stmt : block->stmts) {
        const auto* let = std::get_if<ast::LetBinding>(&stmt);
        if (let && !let->params.empty()) {
          if (mentions_sensitive(let->body, names)) return true;
        } else {
          stack.push_back(let ? &let->body : &std::get<ast::Expr>(stmt));
        }
      }
      continue;
    }
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  return false;
}

// Which slots of a tuple accumulator are value slots: those that start from
// anything but a collection, a string or a variable, or that some tail leaf
// rebinds to anything but a chain of updates on the slot. Nullopt when a
// leaf is no tuple of the slots' size.
std::optional<std::vector<bool>> value_slots(const ast::Expr& step,
                                             const std::vector<std::string>& slots,
                                             std::string_view acc_name,
                                             const std::vector<const ast::Expr*>& inits) {
  std::vector<bool> values(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) values[i] = !is_allowed_init(*inits[i]);
  auto leaf = [&](const ast::Expr& e) {
    if (is_var(e, acc_name)) return true;
    const auto* tuple = std::get_if<ast::ExprKind::Tuple>(&e.kind);
    if (!tuple || tuple->elems.size() != slots.size()) return false;
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (!values[i] && !classify_slot(tuple->elems[i], slots[i])) values[i] = true;
    return true;
  };
  if (!walk_tails(step, [](const ast::Expr&) { return true; }, leaf)) return std::nullopt;
  return values;
}

// A group that `Map.add at value map` stores: `value` is
// `List.concat group [item]` or `Set.add item group`, where `group` is
// `Map.findOr key [] receiver` (`Set.empty` for a set), `key` the same
// expression as `at` and `receiver` the same variable as `map`, or a
// variable that `groups_owned` finds bound to the map's own group.
std::optional<SlotOp::GroupAppend> group_of(const ast::Expr& value, const ast::Expr& at,
                                            const ast::Expr& map) {
  const std::string* receiver = var_name(map);
  if (!receiver) return std::nullopt;
  std::vector<const ast::Expr*> args;
  const ast::Expr& head = flatten_app(value, args);
  if (args.size() != 2) return std::nullopt;
  SlotOp::GroupAppend out{&at, nullptr, &value};
  const ast::Expr* group = nullptr;
  if (has_qualified_name(head, "List.concat")) {
    const auto* items = std::get_if<ast::ExprKind::List>(&args[1]->kind);
    if (!items || items->elems.size() != 1) return std::nullopt;
    out.item = &items->elems.front();
    group = args[0];
  } else if (has_qualified_name(head, "Set.add")) {
    out.item = args[0];
    out.set = true;
    group = args[1];
  } else {
    return std::nullopt;
  }
  if ((out.bound = var_name(*group))) return out;
  std::vector<const ast::Expr*> found;
  const ast::Expr& find = flatten_app(*group, found);
  if (found.size() != 3 || !has_qualified_name(find, "Map.findOr") ||
      !is_var(*found[2], *receiver) || !ast::equal_ignoring_spans(*found[0], at))
    return std::nullopt;
  const auto* empty = std::get_if<ast::ExprKind::List>(&found[1]->kind);
  const bool none = out.set ? has_qualified_name(*found[1], "Set.empty") : empty && empty->elems.empty();
  if (!none) return std::nullopt;
  return out;
}

// How many variable occurrences in `expr` name `name`.
std::size_t count_mentions(const ast::Expr& expr, std::string_view name) {
  std::size_t count = 0;
  std::vector<const ast::Expr*> stack{&expr};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (is_var(e, name)) ++count;
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  return count;
}

// A new group that nothing else holds: a list literal, `Set.empty`,
// `Set.ofList` of a list literal, or `Set.add x` of one of these.
bool is_fresh_group(const ast::Expr& value) {
  const ast::Expr* cur = &value;
  for (;;) {
    if (std::holds_alternative<ast::ExprKind::List>(cur->kind) ||
        has_qualified_name(*cur, "Set.empty"))
      return true;
    std::vector<const ast::Expr*> args;
    const ast::Expr& head = flatten_app(*cur, args);
    if (args.size() == 1 && has_qualified_name(head, "Set.ofList"))
      return std::holds_alternative<ast::ExprKind::List>(args[0]->kind);
    if (args.size() != 2 || !has_qualified_name(head, "Set.add")) return false;
    cur = args[1];
  }
}

// `Map.tryFind key slot` matched by an arm `case Some g` without a guard
// whose body is a tail leaf that reads g once: there g is the slot's group
// at `key`, which the leaf may grow and store back at the same key.
struct FoundGroup {
  std::string name;
  const ast::Expr* key = nullptr;
  std::size_t slot = 0;
};

// Whether the groups of each map slot that gets groups (`SlotOp::GroupAppend`)
// are the loop's own: the map starts empty, every leaf rebinds it only to
// `Map.empty` and changes it only by groups, new groups and removals, and the
// step reads the map (and the whole accumulator) nowhere else, so no group
// of it is held outside the map. Then a group is grown in place. A group read
// by `Map.tryFind` is bound once, read once to be grown, and grown alone in
// its chain: an update before it would change the map that it came from.
bool groups_owned(const ast::Expr& step, const std::vector<std::string>& slots,
                  std::string_view acc_name, bool single, const std::vector<bool>& values,
                  const std::vector<const ast::Expr*>& inits) {
  const std::size_t n = slots.size();
  std::vector<bool> grouped(n, false), other(n, false);
  std::vector<std::size_t> expected(n, 0);
  std::size_t whole = 0;  // leaves that are the accumulator itself
  std::unordered_map<const ast::Expr*, FoundGroup> found;  // by the arm's body
  auto inner = [&](const ast::Expr& e) {
    const auto* m = std::get_if<ast::ExprKind::Match>(&e.kind);
    if (!m || !m->scrutinee) return true;
    std::vector<const ast::Expr*> args;
    const ast::Expr& head = flatten_app(*m->scrutinee, args);
    if (args.size() != 2 || !has_qualified_name(head, "Map.tryFind")) return true;
    const auto at = std::find_if(slots.begin(), slots.end(),
                                 [&](const std::string& s) { return is_var(*args[1], s); });
    if (at == slots.end()) return true;
    const std::size_t i = static_cast<std::size_t>(at - slots.begin());
    ++expected[i];
    for (const ast::MatchArm& arm : m->arms) {
      const auto* some = std::get_if<ast::Pattern::Ctor>(&arm.pattern);
      if (!some || some->name != "Some" || some->args.size() != 1 || arm.guard) continue;
      const auto* g = std::get_if<ast::Pattern::Var>(&some->args.front());
      if (g && count_mentions(arm.body, g->name) == 1)
        found.emplace(&arm.body, FoundGroup{g->name, args[0], i});
    }
    return true;
  };
  auto leaf = [&](const ast::Expr& e) {
    auto plans = classify_leaf(e, slots, acc_name, single, values);
    if (!plans || plans->size() != n) return false;
    if (is_var(e, acc_name)) {
      ++whole;
      return true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const SlotPlan& plan = (*plans)[i];
      if (plan.base && !has_qualified_name(*plan.base, "Map.empty")) other[i] = true;
      if (!plan.base && !plan.value) ++expected[i];
      for (const SlotOp& op : plan.ops) {
        if (const auto* g = std::get_if<SlotOp::GroupAppend>(&op.node)) {
          grouped[i] = true;
          if (!is_pure_key(*g->key)) other[i] = true;
          if (!g->bound) {
            ++expected[i];
            continue;
          }
          auto f = found.find(&e);
          if (f == found.end() || f->second.name != *g->bound || f->second.slot != i ||
              plan.ops.size() != 1 || !ast::equal_ignoring_spans(*f->second.key, *g->key))
            other[i] = true;
        } else if (const auto* add = std::get_if<SlotOp::MapAdd>(&op.node)) {
          if (!is_fresh_group(*add->value)) other[i] = true;
        } else if (!std::holds_alternative<SlotOp::MapRemove>(op.node)) {
          other[i] = true;
        }
      }
    }
    return true;
  };
  if (!walk_tails(step, inner, leaf)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!grouped[i]) continue;
    if (other[i] || !has_qualified_name(*inits[i], "Map.empty")) return false;
    // A single accumulator is the slot: its unchanged leaves name it.
    if (count_mentions(step, slots[i]) != expected[i] + (single ? whole : 0)) return false;
    if (!single && !acc_name.empty() && count_mentions(step, acc_name) != whole) return false;
  }
  return true;
}

}  // namespace

bool is_pure_key(const ast::Expr& key) {
  std::vector<const ast::Expr*> stack{&key};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    const bool leaf = std::holds_alternative<ast::ExprKind::Int>(e.kind) ||
                      std::holds_alternative<ast::ExprKind::Str>(e.kind) ||
                      std::holds_alternative<ast::ExprKind::Bool>(e.kind) ||
                      std::holds_alternative<ast::ExprKind::Var>(e.kind);
    if (leaf) continue;
    const bool inner = std::holds_alternative<ast::ExprKind::BinOp>(e.kind) ||
                       std::holds_alternative<ast::ExprKind::Unary>(e.kind) ||
                       std::holds_alternative<ast::ExprKind::Tuple>(e.kind) ||
                       std::holds_alternative<ast::ExprKind::Field>(e.kind);
    if (!inner) return false;
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  return true;
}

bool is_read_only_query(const ast::Expr& head, std::size_t args) {
  auto q = types::qualified_name(head);
  if (!q) return false;
  return std::any_of(kReadOnlyQueries.begin(), kReadOnlyQueries.end(),
                     [&](const ReadOnlyQuery& r) { return r.name == *q && r.args == args; });
}

bool is_immediate_callback(const ast::Expr& head, std::size_t args, std::size_t index) {
  if (!std::holds_alternative<ast::ExprKind::Field>(head.kind)) return false;
  auto q = types::qualified_name(head);
  if (!q) return false;
  return std::any_of(kImmediateCallbacks.begin(), kImmediateCallbacks.end(),
                     [&](const ImmediateCallback& c) {
                       return c.name == *q && c.args == args && c.callback == index;
                     });
}

std::string_view slot_ctor(const SlotOp& op) {
  return std::visit(support::overloaded{
                        [](const SlotOp::MapAdd&) { return std::string_view("dict"); },
                        [](const SlotOp::MapRemove&) { return std::string_view("dict"); },
                        [](const SlotOp::Append&) { return std::string_view("list"); },
                        [](const SlotOp::Extend&) { return std::string_view("list"); },
                        [](const SlotOp::SetAdd&) { return std::string_view("set"); },
                        [](const SlotOp::SetRemove&) { return std::string_view("set"); },
                        [](const SlotOp::StrAppend&) { return std::string_view("str"); },
                        [](const SlotOp::Union& x) {
                          return std::string_view(x.map ? "dict" : "set");
                        },
                        [](const SlotOp::GroupAppend&) { return std::string_view("dict"); },
                        [](const SlotOp::Prepend&) { return kTurnedCtor; },
                    },
                    op.node);
}

bool arm_uses_active_pattern(const ast::Pattern& pattern, const ApUses& ap_uses) {
  auto is_case = [&](const ast::Pattern& p) {
    const auto* c = std::get_if<ast::Pattern::Ctor>(&p);
    return c && ap_uses.count(c->name) > 0;
  };
  if (is_case(pattern)) return true;
  if (const auto* o = std::get_if<ast::Pattern::Or>(&pattern))
    return std::any_of(o->alts.begin(), o->alts.end(), is_case);
  return false;
}

bool is_simple(const python_emitter::PyExpr& expr) {
  using python_emitter::PyExpr;
  const PyExpr* cur = &expr;
  while (const auto* a = std::get_if<PyExpr::Attribute>(&cur->node)) {
    if (!a->value) return false;
    cur = a->value.get();
  }
  return cur->is<PyExpr::Int>() || cur->is<PyExpr::Float>() || cur->is<PyExpr::Str>() ||
         cur->is<PyExpr::Bool>() || cur->is<PyExpr::Name>() || cur->is<PyExpr::None>();
}

std::optional<std::vector<std::string>> tuple_slots(const ast::Pattern& pattern) {
  const auto* tuple = std::get_if<ast::Pattern::Tuple>(&pattern);
  if (!tuple) return std::nullopt;
  std::vector<std::string> slots;
  NameSet seen;
  for (const ast::Pattern& elem : tuple->elems) {
    const auto* v = std::get_if<ast::Pattern::Var>(&elem);
    if (!v || !seen.insert(v->name).second) return std::nullopt;
    slots.push_back(v->name);
  }
  return slots;
}

std::optional<TupleShape> tuple_destructure(const ast::Expr& body, std::string_view acc_name) {
  const auto* m = std::get_if<ast::ExprKind::Match>(&body.kind);
  if (!m || !m->scrutinee || !is_var(*m->scrutinee, acc_name) || m->arms.size() != 1)
    return std::nullopt;
  const ast::MatchArm& arm = m->arms.front();
  if (arm.guard) return std::nullopt;
  auto slots = tuple_slots(arm.pattern);
  if (!slots) return std::nullopt;
  return TupleShape{std::move(*slots), &arm};
}

bool is_allowed_init(const ast::Expr& expr) {
  return is_fresh_collection(expr) || is_str_literal(expr) ||
         std::holds_alternative<ast::ExprKind::Var>(expr.kind);
}

namespace {

// The list that `List.concat [x] rest` puts one element in front of: `rest`,
// or null.
const ast::Expr* prepended_to(const ast::Expr& e) {
  if (!std::holds_alternative<ast::ExprKind::App>(e.kind) &&
      !std::holds_alternative<ast::ExprKind::Pipe>(e.kind))
    return nullptr;
  std::vector<const ast::Expr*> args;
  const ast::Expr& head = flatten_app(e, args);
  if (args.size() != 2 || !has_qualified_name(head, "List.concat")) return nullptr;
  const auto* first = std::get_if<ast::ExprKind::List>(&args[0]->kind);
  return first && first->elems.size() == 1 ? args[1] : nullptr;
}

// Whether `e` is a chain of such calls that ends at the slot.
bool prepends_to_slot(const ast::Expr& e, std::string_view slot) {
  const ast::Expr* cur = &e;
  bool any = false;
  while (const ast::Expr* rest = prepended_to(*cur)) cur = rest, any = true;
  return any && is_var(*cur, slot);
}

}  // namespace

std::optional<SlotPlan> classify_slot(const ast::Expr& expr, std::string_view slot) {
  // Follow the chain of receivers down to the slot or a fresh value; the
  // operations come out outermost first. A call evaluates some of its
  // operands before its receiver and the rest after it, so the operands run
  // in the order: those before, outer calls first; the base; those after,
  // inner calls first. The references below index `outer_first`.
  std::vector<SlotOp> outer_first;
  std::vector<OperandRef> before;
  std::vector<std::vector<OperandRef>> after;  // one list per call, outer calls first
  SlotPlan plan;
  // A call of the chain, its arguments as `flatten_app` gives them: the
  // arguments are read left to right, a piped one first (the last piped
  // first), and the operand numbers count the arguments other than the
  // receiver.
  auto add_call = [&](SlotOp op, const ast::Expr& call, const std::vector<const ast::Expr*>& args,
                      std::size_t receiver) {
    const std::vector<std::size_t> piped = forward_piped(call, args.size());
    std::vector<std::size_t> read;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (std::find(piped.begin(), piped.end(), i) != piped.end())
        read.insert(read.begin(), i);
      else
        read.push_back(i);
    }
    std::vector<OperandRef> later;
    bool past_receiver = false;
    for (std::size_t i : read) {
      if (i == receiver) {
        past_receiver = true;
        continue;
      }
      OperandRef ref{outer_first.size(), static_cast<unsigned>(i < receiver ? i : i - 1)};
      (past_receiver ? later : before).push_back(ref);
    }
    after.push_back(std::move(later));
    outer_first.push_back(std::move(op));
    return args[receiver];
  };
  // Set once the chain is found to put elements in front of the slot.
  bool in_front = false;
  const ast::Expr* cur = &expr;
  for (;;) {
    if (is_var(*cur, slot)) break;
    if (is_fresh_collection(*cur) || is_str_literal(*cur)) {
      plan.base = cur;
      break;
    }
    if (const ast::Expr* receiver = fstr_receiver(*cur)) {
      // The receiver is the first hole; the rest of the f-string follows it.
      after.push_back({OperandRef{outer_first.size(), 0}});
      outer_first.push_back(SlotOp{SlotOp::StrAppend{nullptr, cur}});
      cur = receiver;
      continue;
    }
    std::vector<const ast::Expr*> args;
    const ast::Expr& head = flatten_app(*cur, args);
    auto q = types::qualified_name(head);
    if (!q) return std::nullopt;
    if (*q == "Map.add" && args.size() == 3) {
      auto group = group_of(*args[1], *args[0], *args[2]);
      SlotOp op = group ? SlotOp{*group} : SlotOp{SlotOp::MapAdd{args[0], args[1]}};
      cur = add_call(std::move(op), *cur, args, 2);
    } else if (*q == "Set.add" && args.size() == 2) {
      cur = add_call(SlotOp{SlotOp::SetAdd{args[0]}}, *cur, args, 1);
    } else if (*q == "Map.remove" && args.size() == 2) {
      cur = add_call(SlotOp{SlotOp::MapRemove{args[0]}}, *cur, args, 1);
    } else if (*q == "Set.remove" && args.size() == 2) {
      cur = add_call(SlotOp{SlotOp::SetRemove{args[0]}}, *cur, args, 1);
    } else if ((*q == "Set.union" || *q == "Map.union") && args.size() == 2) {
      cur = add_call(SlotOp{SlotOp::Union{args[1], *q == "Map.union"}}, *cur, args, 0);
    } else if (*q == "String.concat" && args.size() == 2) {
      cur = add_call(SlotOp{SlotOp::StrAppend{args[1], nullptr}}, *cur, args, 0);
    } else if (*q == "List.concat" && args.size() == 2 &&
               (in_front || (in_front = prepends_to_slot(*cur, slot)))) {
      const auto& first = std::get<ast::ExprKind::List>(args[0]->kind);
      cur = add_call(SlotOp{SlotOp::Prepend{&first.elems.front()}}, *cur, args, 1);
    } else if (*q == "List.concat" && args.size() == 2) {
      const auto* items = std::get_if<ast::ExprKind::List>(&args[1]->kind);
      SlotOp op = items && items->elems.size() == 1 ? SlotOp{SlotOp::Append{&items->elems.front()}}
                                                    : SlotOp{SlotOp::Extend{args[1]}};
      cur = add_call(std::move(op), *cur, args, 0);
    } else {
      return std::nullopt;
    }
  }
  const std::size_t n = outer_first.size();
  auto innermost_first = [n](OperandRef ref) { return OperandRef{n - 1 - ref.op, ref.which}; };
  for (OperandRef ref : before) plan.order.push_back(innermost_first(ref));
  if (plan.base) plan.order.push_back(OperandRef{});
  for (auto level = after.rbegin(); level != after.rend(); ++level)
    for (OperandRef ref : *level) plan.order.push_back(innermost_first(ref));
  plan.ops.assign(std::make_move_iterator(outer_first.rbegin()),
                  std::make_move_iterator(outer_first.rend()));
  return plan;
}

std::optional<std::vector<SlotPlan>> classify_leaf(const ast::Expr& leaf,
                                                   const std::vector<std::string>& slots,
                                                   std::string_view acc_name, bool single,
                                                   const std::vector<bool>& values) {
  if (is_var(leaf, acc_name)) return std::vector<SlotPlan>(slots.size());
  std::vector<SlotPlan> plans;
  if (!single) {
    const auto* tuple = std::get_if<ast::ExprKind::Tuple>(&leaf.kind);
    if (!tuple || tuple->elems.size() != slots.size()) return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (i < values.size() && values[i]) {
        SlotPlan plan;
        if (!is_var(tuple->elems[i], slots[i])) {
          plan.value = &tuple->elems[i];
          plan.order.push_back(OperandRef{OperandRef::kValue});
        }
        plans.push_back(std::move(plan));
        continue;
      }
      auto plan = classify_slot(tuple->elems[i], slots[i]);
      if (!plan) return std::nullopt;
      plans.push_back(std::move(*plan));
    }
    return plans;
  }
  if (slots.size() != 1) return std::nullopt;
  auto plan = classify_slot(leaf, slots.front());
  if (!plan) return std::nullopt;
  plans.push_back(std::move(*plan));
  return plans;
}

bool mentions_sensitive(const ast::Expr& expr, const NameSet& names) {
  std::vector<const ast::Expr*> stack{&expr};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (const std::string* name = var_name(e)) {
      if (names.count(*name)) return true;
      continue;
    }
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  return false;
}

bool value_ok(const ast::Expr& expr, const NameSet& sensitive) {
  std::vector<const ast::Expr*> stack{&expr};
  auto push = [&](const ast::Expr& child) { stack.push_back(&child); };
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    bool ok = std::visit(
        support::overloaded{
            [&](const ast::ExprKind::Var& x) { return sensitive.count(x.name) == 0; },
            // Closures may run later, when the slots hold other values.
            [&](const ast::ExprKind::Lambda&) { return !mentions_sensitive(e, sensitive); },
            [&](const ast::ExprKind::Compose&) { return !mentions_sensitive(e, sensitive); },
            [&](const ast::ExprKind::Ce&) { return !mentions_sensitive(e, sensitive); },
            [&](const ast::ExprKind::OpSection&) { return true; },
            [&](const ast::ExprKind::App&) { return true; },
            [&](const ast::ExprKind::Pipe&) { return true; },
            [&](const auto&) {
              for_each_child(e, push);
              return true;
            },
        },
        static_cast<const ast::ExprKindVariant&>(e.kind));
    if (!ok) return false;
    if (std::holds_alternative<ast::ExprKind::App>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Pipe>(e.kind)) {
      std::vector<const ast::Expr*> args;
      const ast::Expr& head = flatten_app(e, args);
      if (!args.empty() && is_read_only_query(head, args.size())) {
        // The queried collection is read at once and not kept.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) push(*args[i]);
        if (!var_name(*args.back())) push(*args.back());
      } else {
        push(head);
        for (std::size_t i = 0; i < args.size(); ++i) {
          // A closure that the library runs at once reads the slots before
          // the step updates them; what it reads is judged as the step's own.
          const auto* lam = std::get_if<ast::ExprKind::Lambda>(&args[i]->kind);
          if (lam && lam->body && is_immediate_callback(head, args.size(), i))
            push(*lam->body);
          else
            push(*args[i]);
        }
      }
    }
  }
  return true;
}

bool validate_leaf(const ast::Expr& leaf, const std::vector<std::string>& slots,
                   std::string_view acc_name, bool single, const NameSet& sensitive,
                   const std::vector<bool>& values) {
  auto plans = classify_leaf(leaf, slots, acc_name, single, values);
  if (!plans) return false;
  NameSet rebased;
  for (std::size_t i = 0; i < plans->size(); ++i)
    if ((*plans)[i].base) rebased.insert(slots[i]);
  // An operand that is a rebased slot is the slot's previous object, which
  // the emission snapshots before the rebinding.
  auto slot_or_ok = [&](const ast::Expr& operand) {
    const std::string* name = var_name(operand);
    return (name && rebased.count(*name)) || value_ok(operand, sensitive);
  };
  for (const SlotPlan& plan : *plans) {
    if (plan.base && !value_ok(*plan.base, sensitive)) return false;
    if (plan.value && !value_ok(*plan.value, sensitive)) return false;
    for (const SlotOp& op : plan.ops) {
      bool ok = std::visit(
          support::overloaded{
              [&](const SlotOp::MapAdd& x) {
                return value_ok(*x.key, sensitive) && slot_or_ok(*x.value);
              },
              [&](const SlotOp::MapRemove& x) { return value_ok(*x.key, sensitive); },
              [&](const SlotOp::SetRemove& x) { return value_ok(*x.item, sensitive); },
              [&](const SlotOp::Extend& x) { return !mentions_sensitive(*x.items, sensitive); },
              [&](const SlotOp::Union& x) { return !mentions_sensitive(*x.other, sensitive); },
              [&](const SlotOp::GroupAppend& x) {
                return value_ok(*x.key, sensitive) && value_ok(*x.value, sensitive);
              },
              [&](const SlotOp::Append& x) { return slot_or_ok(*x.item); },
              [&](const SlotOp::Prepend& x) { return slot_or_ok(*x.item); },
              [&](const SlotOp::SetAdd& x) { return slot_or_ok(*x.item); },
              [&](const SlotOp::StrAppend& x) {
                if (x.piece) return value_ok(*x.piece, sensitive);
                const auto& parts = std::get<ast::ExprKind::FStr>(x.fstr->kind).parts;
                for (std::size_t i = 1; i < parts.size(); ++i) {
                  const auto* hole = std::get_if<ast::InterpPart::Hole>(&parts[i]);
                  if (hole && !value_ok(*hole->expr, sensitive)) return false;
                }
                return true;
              },
          },
          op.node);
      if (!ok) return false;
    }
  }
  return true;
}

bool validate_fold_tail(const ast::Expr& expr, const std::vector<std::string>& slots,
                        std::string_view acc_name, bool single, const NameSet& sensitive,
                        const ApUses& ap_uses, const std::vector<bool>& values) {
  auto inner = [&](const ast::Expr& e) {
    if (const auto* x = std::get_if<ast::ExprKind::If>(&e.kind))
      return x->cond && value_ok(*x->cond, sensitive);
    if (const auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (const ast::MatchArm& arm : m->arms)
        if (arm_uses_active_pattern(arm.pattern, ap_uses)) return false;
      if (!m->scrutinee || !value_ok(*m->scrutinee, sensitive)) return false;
      return std::all_of(m->arms.begin(), m->arms.end(), [&](const ast::MatchArm& arm) {
        return !arm.guard || value_ok(*arm.guard, sensitive);
      });
    }
    const auto& block = std::get<ast::ExprKind::Block>(e.kind);
    for (std::size_t i = 0; i + 1 < block.stmts.size(); ++i) {
      const ast::BlockStmt& stmt = block.stmts[i];
      if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
        bool ok = let->params.empty() ? value_ok(let->body, sensitive)
                                      : !mentions_sensitive(let->body, sensitive);
        if (!ok) return false;
      } else if (!value_ok(std::get<ast::Expr>(stmt), sensitive)) {
        return false;
      }
    }
    return true;
  };
  auto leaf = [&](const ast::Expr& e) {
    return validate_leaf(e, slots, acc_name, single, sensitive, values);
  };
  return walk_tails(expr, inner, leaf);
}

std::optional<std::vector<std::optional<std::string>>> slot_ctors(
    const ast::Expr& body, const std::vector<std::string>& slots, std::string_view acc_name,
    bool single, const std::vector<bool>& values) {
  std::vector<std::optional<std::string>> ctors(slots.size());
  auto leaf = [&](const ast::Expr& e) {
    auto plans = classify_leaf(e, slots, acc_name, single, values);
    if (!plans || plans->size() != slots.size()) return false;
    auto fix = [&](std::size_t i, std::string_view ctor) {
      if (!ctors[i])
        ctors[i] = std::string(ctor);
      else if (*ctors[i] != ctor)
        return false;
      return true;
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // A string slot is kept as a list of pieces, so rebinding it to a
      // string literal is a string operation too.
      const ast::Expr* base = (*plans)[i].base;
      if (base && is_str_literal(*base) && !fix(i, "str")) return false;
      for (const SlotOp& op : (*plans)[i].ops)
        if (!fix(i, slot_ctor(op))) return false;
    }
    return true;
  };
  if (!walk_tails(body, [](const ast::Expr&) { return true; }, leaf)) return std::nullopt;
  return ctors;
}

bool builds_only_in_front(const ast::Expr& body, const std::vector<std::string>& slots,
                          std::string_view acc_name, bool single, const std::vector<bool>& values,
                          std::size_t slot) {
  // Every read of the slot's name, against those that end a leaf's chain.
  const std::string& name = slots[slot];
  std::size_t reads = 0;
  std::vector<const ast::Expr*> stack{&body};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (is_var(e, name)) ++reads;
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  std::size_t built_on = 0;
  auto leaf = [&](const ast::Expr& e) {
    if (is_var(e, acc_name)) {
      built_on += single ? 1 : 0;
      return true;
    }
    auto plans = classify_leaf(e, slots, acc_name, single, values);
    if (!plans || plans->size() != slots.size()) return false;
    if (!(*plans)[slot].base) ++built_on;
    return true;
  };
  if (!walk_tails(body, [](const ast::Expr&) { return true; }, leaf)) return false;
  return reads == built_on;
}

std::optional<std::string> fold_copy_note(std::string_view fold,
                                          const std::vector<ast::Param>& params,
                                          const ast::Expr& body, const ast::Expr& init,
                                          const ApUses& ap_uses) {
  if (params.empty()) return std::nullopt;
  const auto* acc = std::get_if<ast::Pattern::Var>(&params.front().pattern);
  if (!acc) return std::nullopt;
  std::vector<std::string> slots{acc->name};
  const ast::Expr* step = &body;
  bool single = true;
  if (auto shape = tuple_destructure(body, acc->name)) {
    slots = std::move(shape->slots);
    step = &shape->arm->body;
    single = false;
  } else if (!is_allowed_init(init)) {
    return std::nullopt;
  }
  // Only a fold whose every leaf is an update the loop makes in place.
  auto ctors = slot_ctors(*step, slots, acc->name, single);
  if (!ctors || std::none_of(ctors->begin(), ctors->end(), [](const auto& c) {
        return c && *c != "str";
      }))
    return std::nullopt;
  NameSet sensitive(slots.begin(), slots.end());
  sensitive.insert(acc->name);
  // When the step passes, the plan failed for a reason of names (a clash
  // with the caller's, or a closure over the element) that says nothing
  // about the accumulator.
  const bool valid = validate_fold_tail(*step, slots, acc->name, single, sensitive, ap_uses);
  // A list built in front is kept back to front only when nothing else
  // reads it in the step.
  std::optional<std::size_t> turned_read;
  for (std::size_t i = 0; valid && i < slots.size() && !turned_read; ++i)
    if ((*ctors)[i] == kTurnedCtor && !builds_only_in_front(*step, slots, acc->name, single, {}, i))
      turned_read = i;
  if (valid && !turned_read) return std::nullopt;
  std::string note = "the `";
  note += fold;
  note += "` that builds `" + acc->name + "` copies it at every step: ";
  if (turned_read)
    note += "its step reads `" + slots[*turned_read] + "`, a list it builds in front, other "
            "than to build on it";
  else if (closure_mentions(*step, sensitive))
    note += "a closure in its step captures `" + acc->name + "`";
  else
    note += "its step reads `" + acc->name + "` other than through a read-only query";
  return note;
}

}  // namespace fold_loop

std::optional<fold_loop::FoldPlan> Lowerer::plan_fold(const std::vector<ast::Param>& params,
                                                      const ast::Expr& body,
                                                      const ast::Expr& init,
                                                      const ast::Expr& list, bool is_lambda,
                                                      const Locals& locals,
                                                      const NamePredicate& visible,
                                                      std::optional<std::size_t> member_at) const {
  using namespace fold_loop;
  if (params.size() != 2 && params.size() != 3) return std::nullopt;
  // The accumulator is a variable, taken apart or not by a single-arm match
  // of it, or a tuple pattern, which takes it apart the same way and leaves
  // no name for the whole.
  const auto* acc = std::get_if<ast::Pattern::Var>(&params[0].pattern);
  std::optional<std::vector<std::string>> tuple_names;
  const ast::Expr* step = &body;
  if (acc) {
    if (auto shape = tuple_destructure(body, acc->name)) {
      tuple_names = std::move(shape->slots);
      step = &shape->arm->body;
    }
  } else if (!(tuple_names = tuple_slots(params[0].pattern))) {
    return std::nullopt;
  }

  FoldPlan plan;
  if (acc) plan.acc_name = acc->name;
  plan.entries = params.size() == 3;
  plan.list = &list;
  std::vector<std::string> element_names;
  for (std::size_t i = 1; i < params.size(); ++i) {
    plan.elements.push_back(&params[i].pattern);
    for (std::string& n : ast::Pattern::bound_names(params[i].pattern))
      element_names.push_back(std::move(n));
  }

  if (tuple_names) {
    const auto* tuple = std::get_if<ast::ExprKind::Tuple>(&init.kind);
    if (!tuple || tuple->elems.size() != tuple_names->size()) return std::nullopt;
    for (const ast::Expr& elem : tuple->elems) plan.inits.push_back(&elem);
    plan.slots = std::move(*tuple_names);
    plan.body = step;
    plan.single = false;
    auto values = value_slots(*plan.body, plan.slots, plan.acc_name, plan.inits);
    if (!values) return std::nullopt;
    if (std::any_of(values->begin(), values->end(), [](bool v) { return v; }))
      plan.values = std::move(*values);
  } else {
    if (!is_allowed_init(init)) return std::nullopt;
    plan.slots = {plan.acc_name};
    plan.inits = {&init};
    plan.body = &body;
    plan.single = true;
  }

  NameSet acc_names(plan.slots.begin(), plan.slots.end());
  if (!plan.acc_name.empty()) acc_names.insert(plan.acc_name);
  auto is_value = [&](std::size_t i) { return i < plan.values.size() && plan.values[i]; };
  NameSet binders;
  collect_frame_binders(*plan.body, binders);
  for (const std::string& name : binders)
    if (acc_names.count(name)) return std::nullopt;

  // Loop variables live in the caller's Python scope: they must not clobber
  // any name the caller can see. The slots and the element, which the loop
  // alone assigns, take fresh Python names where their own would; the step's
  // binders are bound by the ordinary block and match lowering, which keeps
  // their spelling.
  for (const std::string& name : element_names)
    if (acc_names.count(name)) return std::nullopt;
  NameSet loop_names = binders;
  for (const std::string& name : binders)
    if (visible(name)) return std::nullopt;
  for (const std::string& name : plan.slots) {
    if (visible(name))
      plan.renamed.insert(name);
    else
      loop_names.insert(name);
  }
  for (const std::string& name : element_names) {
    if (visible(name))
      plan.renamed.insert(name);
    else
      loop_names.insert(name);
  }

  NameSet own_names = acc_names;
  own_names.insert(element_names.begin(), element_names.end());
  if (!is_lambda) {
    // A named function's body was written in another scope; inlined here it
    // must not pick up the caller's names. A top-level name bound only once
    // means the same here as there unless the caller binds it itself.
    // In a nested module, its members bind names too; a folder that is a
    // member (bound at `member_at`) reads the members bound before it as
    // the caller does, when they are bound once.
    auto caller_binds_locally = [&](const std::string& name) {
      if (locals.count(name)) return true;
      return std::any_of(scopes.begin(), scopes.end(),
                         [&](const NameSet& scope) { return scope.count(name) > 0; });
    };
    auto caller_binds = [&](const std::string& name) {
      return caller_binds_locally(name) ||
             (nested_module && nested_module->second.count(name) > 0);
    };
    auto earlier_member = [&](const std::string& name) {
      if (!member_at || !nested_module || !nested_module->second.count(name) ||
          caller_binds_locally(name))
        return false;
      const std::string key = nested_module->first + "." + name;
      auto at = member_positions.find(key);
      return at != member_positions.end() && at->second < *member_at &&
             !top_level_rebound.count(key);
    };
    NameSet free;
    collect_free(*plan.body, own_names, free);
    for (const std::string& name : free) {
      if (!visible(name)) continue;
      if (top_level_names.count(name) && !top_level_rebound.count(name) && !caller_binds(name))
        continue;
      if (earlier_member(name)) continue;
      return std::nullopt;
    }
  }

  // A value slot is read like any value: the step computes every operand
  // before it rebinds the slot.
  NameSet sensitive = acc_names;
  for (std::size_t i = 0; i < plan.slots.size(); ++i)
    if (is_value(i)) sensitive.erase(plan.slots[i]);
  if (!validate_fold_tail(*plan.body, plan.slots, plan.acc_name, plan.single, sensitive, ap_uses,
                          plan.values))
    return std::nullopt;
  auto ctors = slot_ctors(*plan.body, plan.slots, plan.acc_name, plan.single, plan.values);
  if (!ctors) return std::nullopt;
  // Value slots ride along with collections that stay in place; a tuple of
  // values alone gains nothing from a loop.
  if (!plan.values.empty() &&
      std::none_of(ctors->begin(), ctors->end(), [](const auto& c) { return c.has_value(); }))
    return std::nullopt;
  // The element, the step's own binders and the value slots are Python
  // variables rebound on every pass; the ordinary call gives each step
  // fresh ones.
  NameSet per_step = binders;
  per_step.insert(element_names.begin(), element_names.end());
  for (std::size_t i = 0; i < plan.slots.size(); ++i)
    if (is_value(i)) per_step.insert(plan.slots[i]);
  if (closure_mentions(*plan.body, per_step)) return std::nullopt;
  plan.groups_in_place =
      groups_owned(*plan.body, plan.slots, plan.acc_name, plan.single, plan.values, plan.inits);

  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    const bool turned = (*ctors)[i] && *(*ctors)[i] == kTurnedCtor;
    if (turned && !builds_only_in_front(*plan.body, plan.slots, plan.acc_name, plan.single,
                                        plan.values, i))
      return std::nullopt;
    plan.turned.push_back(turned);
    const bool joined = (*ctors)[i] && *(*ctors)[i] == "str";
    // A string start is only worth a loop when the step builds on it.
    if (is_str_literal(*plan.inits[i]) && !joined && !is_value(i)) return std::nullopt;
    plan.joined.push_back(joined);
    if (is_value(i)) {
      // Computed before the loop, after the slots before it are bound.
      NameSet free;
      collect_free(*plan.inits[i], {}, free);
      for (const std::string& name : free)
        if (loop_names.count(name)) return std::nullopt;
    }
    const auto* v = std::get_if<ast::ExprKind::Var>(&plan.inits[i]->kind);
    if (!v) {
      plan.copies.push_back(InitKind{InitKind::Fresh{}});
    } else if (loop_names.count(v->name)) {
      return std::nullopt;
    } else if ((*ctors)[i]) {
      plan.copies.push_back(InitKind{InitKind::Copied{*(*ctors)[i]}});
    } else {
      plan.copies.push_back(InitKind{InitKind::Shared{}});
    }
  }

  plan.outer_locals = locals;
  plan.body_locals = std::move(own_names);
  if (is_lambda) plan.body_locals.insert(locals.begin(), locals.end());
  return plan;
}

std::optional<fold_loop::BodyVersions> Lowerer::folder_versions(const ast::Expr& read,
                                                                const FnDef& def) const {
  fold_loop::BodyVersions out{def.chain_depth, def.kinds_depth, std::nullopt, {}};
  const std::string mask = float_version(read);
  const std::size_t* index = nullptr;
  if (facts && def.binding_body) {
    auto it = facts->versioned_bindings.find(def.binding_body->id);
    if (it != facts->versioned_bindings.end()) index = &it->second;
  }
  // A read that picks a version of a binding that has none is not a read of
  // this folder.
  if (!index) return mask.empty() ? std::optional(out) : std::nullopt;
  const types::NumberVersions::Binding& versions = facts->versions.bindings[*index];
  if (!mask.empty()) {
    auto r = facts->version_reads.find(read.id);
    if (r == facts->version_reads.end() ||
        facts->versions.reads[r->second].target != versions.key ||
        mask.size() != versions.kinds.size())
      return std::nullopt;
  }
  // A read at no float picks the version that the binding's own name holds.
  out.mask = mask.empty() ? std::string(versions.kinds.size(), '0') : mask;
  for (std::size_t i = 0; i < versions.kinds.size(); ++i)
    if ((*out.mask)[i] == '1') out.float_kinds.push_back(versions.kinds[i]);
  return out;
}

std::optional<LowerResult<Lowered>> Lowerer::try_fold_application(
    const ast::Expr& head, const std::vector<const ast::Expr*>& args, const Locals& locals) {
  if (!fold_opt || args.size() != 3) return std::nullopt;
  if (!std::holds_alternative<ast::ExprKind::Field>(head.kind)) return std::nullopt;
  auto q = types::qualified_name(head);
  if (!q || (*q != "List.fold" && *q != "Seq.fold" && *q != "Set.fold" && *q != "Map.fold"))
    return std::nullopt;
  // A `Map.fold` folder takes the key and the value after the accumulator.
  const std::size_t arity = *q == "Map.fold" ? 3 : 2;

  // Only a lambda written in the call is inlined with the caller's names in
  // scope; a named function (module-level or local) is inlined only when its
  // body uses none of the names visible here, so that a name shadowed
  // between its definition and the call cannot change its meaning.
  const ast::Expr& folder = *args[0];
  const std::vector<ast::Param>* params = nullptr;
  const ast::Expr* body = nullptr;
  const FnDef* named = nullptr;
  bool is_lambda = false;
  std::optional<std::size_t> member_at;
  if (const auto* lam = std::get_if<ast::ExprKind::Lambda>(&folder.kind)) {
    if (lam->params.size() != arity || !lam->body) return std::nullopt;
    params = &lam->params;
    body = lam->body.get();
    is_lambda = true;
  } else if (const auto* var = std::get_if<ast::ExprKind::Var>(&folder.kind)) {
    // A member of the nested module being lowered is found by its member
    // key. A folder named at top level (or in its module) more than once
    // may not be the binding the table holds (the last one) where the call
    // reads it.
    const bool local = locals.count(var->name) > 0;
    std::string key = var->name;
    if (!local && nested_module && nested_module->second.count(var->name)) {
      key = nested_module->first + "." + var->name;
      auto at = member_positions.find(key);
      if (at == member_positions.end()) return std::nullopt;
      member_at = at->second;
    }
    if (!local && top_level_rebound.count(key)) return std::nullopt;
    const auto& table = local ? local_fns : module_fns;
    auto it = table.find(key);
    if (it == table.end() || !it->second.params || !it->second.body ||
        it->second.params->size() != arity)
      return std::nullopt;
    params = it->second.params;
    body = it->second.body;
    named = &it->second;
  } else {
    return std::nullopt;
  }
  // The loop stands inside the blocks open around the call and takes in the
  // blocks that the folder's body nests in a function of its own; past
  // Python's limit the call stays a call.
  if (open_blocks + 1 + blocks_within(*body) > kMaxNestedBlocks) return std::nullopt;

  // The loop's variables are assigned in the caller's Python scope: one
  // named like a top-level binding would hide it there (or, at module
  // level, overwrite it), and so would one named like a variable of a loop
  // being built around the call. Asked name by name: copying the top-level names
  // at every fold would make lowering quadratic in the module's size.
  // In a nested module its members bound so far are visible too, and so is
  // any renamed name, which a read would resolve to its Python name.
  auto visible = [&](const std::string& name) {
    if (locals.count(name) || top_level_names.count(name) || renames.count(name)) return true;
    if (nested_module && nested_module->second.count(name)) return true;
    // A loop of the same function still being built (this call computes
    // its collection or an initial value) holds its variables.
    if (live_in_function(name)) return true;
    for (const NameSet& scope : scopes)
      if (scope.count(name)) return true;
    return false;
  };
  auto plan = plan_fold(*params, *body, *args[1], *args[2], is_lambda, locals, visible, member_at);
  if (!plan) {
    // A record accumulator is planned as the tuple of its fields.
    std::optional<fold_loop::BodyVersions> versions;
    if (named) versions = folder_versions(folder, *named);
    if (!named || versions)
      if (auto record = try_record_fold(*params, *body, *args[1], *args[2], is_lambda, locals,
                                        visible, member_at, versions))
        return record;
  }
  if (!plan) {
    // A fold that builds a collection but must copy it says why, once
    // however many times its body is lowered.
    auto note = fold_loop::fold_copy_note(*q, *params, *body, *args[1], ap_uses);
    if (note && std::find(notes.begin(), notes.end(), *note) == notes.end())
      notes.push_back(std::move(*note));
    return std::nullopt;
  }
  if (named) {
    plan->versions = folder_versions(folder, *named);
    if (!plan->versions) return std::nullopt;
  }
  return emit_fold_loop(*plan);
}

}  // namespace lowering
