#include "lowering/optimize/self_tail_call.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lowering/optimize/list_walk.h"
#include "lowering/python_limits.h"
#include "python_emitter/free_names.h"
#include "support/overloaded.h"

namespace lowering::self_tail_call {

using python_emitter::binds;
using python_emitter::has_yield;
using python_emitter::NameSet;
using python_emitter::nested_refs_stmt;
using python_emitter::PyCase;
using python_emitter::PyExpr;
using python_emitter::PyFStrPart;
using python_emitter::PyStmt;
using support::overloaded;

namespace {

// Every walk below keeps its own stack: the lowering nests `elif` ladders and
// operator chains as deep as the source is long, and a deep input must not
// exhaust the call stack.

void push_reversed(std::span<const PyStmt> stmts, std::vector<const PyStmt*>& pending) {
  for (auto it = stmts.rbegin(); it != stmts.rend(); ++it) pending.push_back(&*it);
}

// Depth-first, in source order, over `root` and the statements that `step`
// pushes; stops at the first statement for which `step` answers true.
template <class Step>
bool search(const PyStmt& root, Step step) {
  std::vector<const PyStmt*> pending{&root};
  while (!pending.empty()) {
    const PyStmt* s = pending.back();
    pending.pop_back();
    if (step(*s, pending)) return true;
  }
  return false;
}

// The call of a self tail call held by a `return` value, or null.
const PyExpr::Call* self_call(const PyExpr& value, std::string_view name, std::size_t arity,
                              bool awaited) {
  const PyExpr* callee_side = &value;
  if (awaited) {
    const auto* await = std::get_if<PyExpr::Await>(&value.node);
    if (!await || !await->operand) return nullptr;
    callee_side = await->operand.get();
  }
  const auto* call = std::get_if<PyExpr::Call>(&callee_side->node);
  if (!call || !call->func || call->args.size() != arity) return nullptr;
  const auto* callee = std::get_if<PyExpr::Name>(&call->func->node);
  return callee && callee->name == name ? call : nullptr;
}

bool holds_tail_call(const PyStmt& stmt, std::string_view name, std::size_t arity, bool awaited) {
  return search(stmt, [&](const PyStmt& s, std::vector<const PyStmt*>& pending) {
    return std::visit(overloaded{
                          [&](const PyStmt::Return& n) {
                            return self_call(n.value, name, arity, awaited) != nullptr;
                          },
                          [&](const PyStmt::If& n) {
                            push_reversed(n.else_body, pending);
                            push_reversed(n.then_body, pending);
                            return false;
                          },
                          [&](const PyStmt::Match& n) {
                            for (auto c = n.cases.rbegin(); c != n.cases.rend(); ++c)
                              push_reversed(c->body, pending);
                            return false;
                          },
                          [](const auto&) { return false; },
                      },
                      s.node);
  });
}

void rewrite_calls(std::vector<PyStmt>& root, std::string_view name,
                   const std::vector<std::string>& params, bool awaited, bool& changed,
                   const Replacement& replace) {
  std::vector<std::vector<PyStmt>*> pending{&root};
  while (!pending.empty()) {
    std::vector<PyStmt>& list = *pending.back();
    pending.pop_back();
    auto call_of = [&](PyStmt& s) -> PyExpr::Call* {
      auto* ret = std::get_if<PyStmt::Return>(&s.node);
      // `self_call` serves the read-only predicates too; the statement is ours to change.
      return ret ? const_cast<PyExpr::Call*>(self_call(ret->value, name, params.size(), awaited))
                 : nullptr;
    };
    if (std::any_of(list.begin(), list.end(), [&](PyStmt& s) { return call_of(s) != nullptr; })) {
      std::vector<PyStmt> rebuilt;
      rebuilt.reserve(list.size() + 1);
      for (PyStmt& s : list) {
        if (PyExpr::Call* call = call_of(s)) {
          for (PyStmt& r : replace(std::move(call->args))) rebuilt.push_back(std::move(r));
          changed = true;
        } else {
          rebuilt.push_back(std::move(s));
        }
      }
      list = std::move(rebuilt);
    }
    // The list is final now, so pointers into its statements stay valid.
    for (PyStmt& s : list) {
      if (auto* n = std::get_if<PyStmt::If>(&s.node)) {
        pending.push_back(&n->then_body);
        pending.push_back(&n->else_body);
      } else if (auto* m = std::get_if<PyStmt::Match>(&s.node)) {
        for (PyCase& c : m->cases) pending.push_back(&c.body);
      }
    }
  }
}

std::string note_text(std::string_view name, std::string_view reason) {
  std::string note = "`";
  note += name;
  note += "` calls itself in tail position but keeps its recursive form: ";
  note += reason;
  return note;
}

// Why a loop would change what the statements do, or nothing when it would not.
// `name` is the function's, `params` the parameters that the loop rebinds;
// `captured` is set when the reason is a closure's capture (which one round
// per call of an inner function mends).
std::optional<std::string> refusal(std::span<const PyStmt> stmts, std::string_view name,
                                   const std::vector<std::string>& params,
                                   bool* captured = nullptr) {
  auto any = [&](auto pred) { return std::any_of(stmts.begin(), stmts.end(), pred); };
  if (any([&](const PyStmt& s) { return binds(s, name); }))
    return "the body rebinds `" + std::string(name) + "`";
  if (any([](const PyStmt& s) { return has_yield(s); })) return "it is a generator";
  // A closure made in one round and run later reads the variables as the later
  // rounds left them, where the recursive form gave each call its own.
  NameSet refs;
  for (const PyStmt& s : stmts) nested_refs_stmt(s, refs);
  if (refs.empty()) return std::nullopt;
  const NameSet frame = frame_names(stmts, params);
  for (const std::string& n : frame.in_order())
    if (refs.contains(n)) {
      if (captured) *captured = true;
      return "a closure in it captures `" + n + "`";
    }
  return std::nullopt;
}

// A `while True:` around statements whose blocks already nest as deeply as
// Python allows would be one block too many; a round of its own (a function)
// keeps them where they were.
bool loop_fits(std::span<const PyStmt> stmts) {
  return nested_blocks(stmts) < kMaxNestedBlocks;
}
constexpr const char* kTooDeepForALoop = "its blocks nest too deeply for a loop around them";

std::size_t leading_declarations(const std::vector<PyStmt>& body) {
  std::size_t n = 0;
  while (n < body.size() && (body[n].is<PyStmt::Nonlocal>() || body[n].is<PyStmt::Global>())) ++n;
  return n;
}

// Splits off the statements from `at` on.
std::vector<PyStmt> split_off(std::vector<PyStmt>& body, std::size_t at) {
  std::vector<PyStmt> rest(std::make_move_iterator(body.begin() + static_cast<std::ptrdiff_t>(at)),
                           std::make_move_iterator(body.end()));
  body.erase(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return rest;
}

// The loop inside the inner `async def g():` of a function lowered from an
// `async` computation expression, whose rest is `async def g(): ...` followed by
// `return g()`. Leaves `body` as it is and the note empty when it does not apply.
void per_round_async(std::string_view name, const std::vector<std::string>& params,
                     PyStmt::FunctionDef& def, const FreshNames& fresh);

// `p = _ov_async_share(p)` for a parameter p: the sharing of a parameter
// that the function awaits by name.
bool shares_param(const PyStmt& stmt, const std::vector<std::string>& params) {
  const auto* assign = std::get_if<PyStmt::Assign>(&stmt.node);
  const auto* call = assign ? std::get_if<PyExpr::Call>(&assign->value.node) : nullptr;
  if (!call || !call->func || call->args.size() != 1) return false;
  const auto* fn = std::get_if<PyExpr::Name>(&call->func->node);
  const auto* arg = std::get_if<PyExpr::Name>(&call->args.front().node);
  return fn && fn->name == "_ov_async_share" && arg && arg->name == assign->target &&
         std::find(params.begin(), params.end(), assign->target) != params.end();
}

void rewrite_async_wrapper(std::string_view name, const std::vector<std::string>& params,
                           std::vector<PyStmt>& body, std::size_t head,
                           std::optional<std::string>& note, const FreshNames* fresh) {
  // Parameters shared in front of the definition are shared again on every
  // round, inside the loop, as each round may give them new values.
  std::size_t shares = 0;
  while (head + shares < body.size() && shares_param(body[head + shares], params)) ++shares;
  const std::size_t rest_size = body.size() - head - shares;
  if (rest_size < 2) return;
  const auto* ret = std::get_if<PyStmt::Return>(&body.back().node);
  const auto* call = ret ? std::get_if<PyExpr::Call>(&ret->value.node) : nullptr;
  if (!call || !call->args.empty() || !call->func) return;
  const auto* inner = std::get_if<PyExpr::Name>(&call->func->node);
  auto* def = std::get_if<PyStmt::FunctionDef>(&body[body.size() - 2].node);
  if (!inner || !def || def->name != inner->name || !def->params.empty() || !def->is_async) return;
  // Statements in front of the definition (the unpacking of destructured
  // parameters) run once per call of the outer function; a loop inside `g`
  // would skip them on every later round and read stale values. Without them
  // nothing before the definition can use `g` either.
  if (rest_size > 2) return;

  const std::size_t arity = params.size();
  if (std::none_of(def->body.begin(), def->body.end(), [&](const PyStmt& s) {
        return has_await_self_tail_call(s, name, arity);
      }))
    return;
  bool captured = false;
  std::optional<std::string> reason = refusal(def->body, name, params, &captured);
  if (!reason && !loop_fits(def->body)) reason = kTooDeepForALoop, captured = true;
  if (reason) {
    if (captured && fresh) {
      per_round_async(name, params, *def, *fresh);
      return;
    }
    note = note_text(name, *reason);
    return;
  }

  const std::size_t inner_head = leading_declarations(def->body);
  std::vector<PyStmt> loop_body = split_off(def->body, inner_head);
  bool changed = false;
  rewrite_await_stmts(loop_body, name, params, changed);
  if (shares > 0) {
    std::vector<PyStmt> shared_params = split_off(body, head);
    PyStmt wrapper = std::move(shared_params[shares]);
    PyStmt ret_stmt = std::move(shared_params[shares + 1]);
    shared_params.resize(shares);
    loop_body = join(std::move(shared_params), std::move(loop_body));
    body.push_back(std::move(wrapper));
    body.push_back(std::move(ret_stmt));
    def = std::get_if<PyStmt::FunctionDef>(&body[body.size() - 2].node);
  }
  NameSet declared;
  for (const PyStmt& s : def->body) {
    if (const auto* n = std::get_if<PyStmt::Nonlocal>(&s.node))
      for (const std::string& d : n->names) declared.insert(d);
    else if (const auto* g = std::get_if<PyStmt::Global>(&s.node))
      for (const std::string& d : g->names) declared.insert(d);
  }
  // The loop assigns the parameters, which live in the outer function.
  std::vector<std::string> shared;
  for (const std::string& p : params)
    if (!declared.contains(p)) shared.push_back(p);
  if (!shared.empty()) def->body.push_back(PyStmt::Nonlocal{std::move(shared)});
  def->body.push_back(PyStmt::WhileTrue{std::move(loop_body)});
}

PyExpr name_of(std::string_view n) { return PyExpr::Name{std::string(n)}; }

std::unique_ptr<PyExpr> boxed_expr(PyExpr e) { return std::make_unique<PyExpr>(std::move(e)); }

// A self tail call inside a round: its arguments go to the one-slot `cell`,
// which is returned as the sign that another round follows.
std::vector<PyStmt> store_next_round(const std::string& cell, std::vector<PyExpr> args) {
  std::vector<PyStmt> out;
  PyExpr value =
      args.size() == 1 ? std::move(args.front()) : PyExpr(PyExpr::Tuple{std::move(args)});
  out.push_back(PyStmt::SubscriptAssign{name_of(cell), PyExpr::Int{0}, std::move(value)});
  out.push_back(PyStmt::Return{name_of(cell)});
  return out;
}

// The loop that calls (or awaits) one round after another until a round
// returns something other than `cell`.
PyStmt round_driver(const std::vector<std::string>& params, const std::string& cell,
                    const std::string& round, const std::string& result, bool awaited) {
  std::vector<PyExpr> call_args;
  for (const std::string& p : params) call_args.push_back(name_of(p));
  PyExpr call = PyExpr::Call{boxed_expr(name_of(round)), std::move(call_args)};
  if (awaited) call = PyExpr::Await{boxed_expr(std::move(call))};
  std::vector<PyStmt> loop;
  loop.push_back(PyStmt::Assign{result, std::move(call)});
  std::vector<PyExpr> comparators;
  comparators.push_back(name_of(cell));
  PyExpr is_next = PyExpr::Compare{boxed_expr(name_of(result)), {python_emitter::PyBinOp::Is},
                                   std::move(comparators)};
  PyExpr stored = PyExpr::Subscript{boxed_expr(name_of(cell)), boxed_expr(PyExpr::Int{0})};
  std::vector<PyStmt> next;
  if (params.size() == 1) {
    next.push_back(PyStmt::Assign{params.front(), std::move(stored)});
  } else {
    next.push_back(PyStmt::AssignTuple{params, std::move(stored)});
  }
  std::vector<PyStmt> done;
  done.push_back(PyStmt::Return{name_of(result)});
  loop.push_back(PyStmt::If{std::move(is_next), std::move(next), std::move(done)});
  return PyStmt::WhileTrue{std::move(loop)};
}

// The statements that start the markers of the maps and sets that the loop
// owns, and whether a string is appended to in place.
struct InPlaceUpdates {
  std::vector<PyStmt> starts;
  bool appends = false;
};
InPlaceUpdates update_in_place(std::string_view name, const std::vector<std::string>& params,
                               std::vector<PyStmt>& body, const std::vector<bool>& updatable,
                               const FreshNames& fresh, const NameSet& captured,
                               const std::vector<bool>& grouped);

// The round of a loop whose rounds build a string takes its arguments from
// the cell and empties it: the round's own variable is then the string's only
// holder, so that appending to it does not copy it (with the arguments
// passed, the driver would hold it too).
//
//   _ov_t1 = [(i, acc)]
//   def _ov_fn2():
//       i, acc = _ov_t1[0]
//       _ov_t1[0] = None
//       ...
//       acc = acc + _ov_t3
//       _ov_t1[0] = (i - 1, acc)
//       return _ov_t1
//   while True:
//       _ov_t4 = _ov_fn2()
//       if not _ov_t4 is _ov_t1:
//           return _ov_t4
//
// Appends the taking to `round_body`; `cell_start` becomes what the cell
// holds for the first round.
void take_round_arguments(const std::vector<std::string>& params, const std::string& cell,
                          std::vector<PyStmt>& round_body, PyExpr& cell_start) {
  std::vector<PyExpr> names;
  for (const std::string& p : params) names.push_back(name_of(p));
  cell_start =
      names.size() == 1 ? std::move(names.front()) : PyExpr(PyExpr::Tuple{std::move(names)});
  PyExpr stored = PyExpr::Subscript{boxed_expr(name_of(cell)), boxed_expr(PyExpr::Int{0})};
  if (params.size() == 1)
    round_body.push_back(PyStmt::Assign{params.front(), std::move(stored)});
  else
    round_body.push_back(PyStmt::AssignTuple{params, std::move(stored)});
  round_body.push_back(PyStmt::SubscriptAssign{name_of(cell), PyExpr::Int{0}, PyExpr::None{}});
}

// The loop that calls one such round after another.
PyStmt taking_driver(const std::string& cell, const std::string& round, const std::string& result) {
  std::vector<PyStmt> loop;
  loop.push_back(PyStmt::Assign{result, PyExpr::Call{boxed_expr(name_of(round)), {}}});
  std::vector<PyExpr> comparators;
  comparators.push_back(name_of(cell));
  PyExpr is_next = PyExpr::Compare{boxed_expr(name_of(result)), {python_emitter::PyBinOp::Is},
                                   std::move(comparators)};
  std::vector<PyStmt> done;
  done.push_back(PyStmt::Return{name_of(result)});
  loop.push_back(PyStmt::If{PyExpr::Not{boxed_expr(std::move(is_next))}, std::move(done), {}});
  return PyStmt::WhileTrue{std::move(loop)};
}

// The loop for a body whose closures capture the variables of a round: each
// round runs in its own call of an inner function, so every closure keeps the
// variables of the round that made it, as the recursive form kept those of
// its call. A self tail call stores its arguments in a one-slot list and
// returns that list, which no other value can be:
//
//   _ov_t1 = [None]
//   def _ov_fn2(i, acc):
//       ...
//       _ov_t1[0] = (i - 1, ...)
//       return _ov_t1
//   while True:
//       _ov_t3 = _ov_fn2(i, acc)
//       if _ov_t3 is _ov_t1:
//           i, acc = _ov_t1[0]
//       else:
//           return _ov_t3
std::vector<PyStmt> per_round_loop(std::string_view name, const std::vector<std::string>& params,
                                   std::vector<PyStmt> body, std::size_t head,
                                   const FreshNames& fresh, const std::vector<bool>& updatable,
                                   const std::vector<bool>& grouped) {
  std::vector<PyStmt> rest = split_off(body, head);
  // A map or set that only the parameter holds is updated in place by the
  // round, which marks the copy it makes in the function around it. A
  // string is appended to unless a closure of the round reads it: that
  // closure must keep the string of its own round.
  NameSet captured;
  for (const PyStmt& s : rest) nested_refs_stmt(s, captured);
  InPlaceUpdates updates;
  if (fresh.in_place)
    updates = update_in_place(name, params, rest, updatable, fresh, captured, grouped);
  auto& [starts, appends] = updates;
  const std::string cell = fresh.tmp();
  const std::string round = fresh.fn();
  const std::string result = fresh.tmp();
  bool changed = false;
  rewrite_calls(rest, name, params, false, changed,
                [&](std::vector<PyExpr> args) { return store_next_round(cell, std::move(args)); });
  // The round declares what the function declares: its names are not the round's.
  std::vector<PyStmt> round_body;
  for (const PyStmt& s : body) {
    if (const auto* n = std::get_if<PyStmt::Nonlocal>(&s.node)) round_body.push_back(PyStmt::Nonlocal{n->names});
    if (const auto* g = std::get_if<PyStmt::Global>(&s.node)) round_body.push_back(PyStmt::Global{g->names});
  }
  std::vector<std::string> markers;
  for (const PyStmt& s : starts) markers.push_back(std::get<PyStmt::Assign>(s.node).target);
  if (!markers.empty()) round_body.push_back(PyStmt::Nonlocal{std::move(markers)});
  std::vector<PyExpr> first;
  first.push_back(PyExpr::None{});
  if (appends) take_round_arguments(params, cell, round_body, first.front());
  for (PyStmt& s : rest) round_body.push_back(std::move(s));

  for (PyStmt& s : starts) body.push_back(std::move(s));
  body.push_back(PyStmt::Assign{cell, PyExpr::List{std::move(first)}});
  if (appends) {
    body.push_back(PyStmt::FunctionDef{round, {}, std::move(round_body), false});
    body.push_back(taking_driver(cell, round, result));
  } else {
    body.push_back(PyStmt::FunctionDef{round, params, std::move(round_body), false});
    body.push_back(round_driver(params, cell, round, result, false));
  }
  return body;
}

// The same inside the inner `async def g():` of an `async` function: each
// round is an inner `async def` awaited once per turn of g's loop, and g
// rebinds the outer parameters (as the plain async loop does).
//
//   async def _ov_fn1():
//       nonlocal i, acc
//       _ov_t2 = [None]
//       async def _ov_fn3(i, acc):
//           ...
//           _ov_t2[0] = (i - 1, ...)
//           return _ov_t2
//       while True:
//           _ov_t4 = await _ov_fn3(i, acc)
//           if _ov_t4 is _ov_t2:
//               i, acc = _ov_t2[0]
//           else:
//               return _ov_t4
void per_round_async(std::string_view name, const std::vector<std::string>& params,
                     PyStmt::FunctionDef& def, const FreshNames& fresh) {
  const std::size_t head = leading_declarations(def.body);
  std::vector<PyStmt> rest = split_off(def.body, head);
  const std::string cell = fresh.tmp();
  const std::string round = fresh.fn();
  const std::string result = fresh.tmp();
  bool changed = false;
  rewrite_calls(rest, name, params, true, changed,
                [&](std::vector<PyExpr> args) { return store_next_round(cell, std::move(args)); });
  // The round declares what g declares, but for its own parameters.
  const NameSet own(params);
  NameSet declared;
  std::vector<PyStmt> round_body;
  for (const PyStmt& s : def.body) {
    std::vector<std::string> names;
    const std::vector<std::string>* listed = nullptr;
    if (const auto* n = std::get_if<PyStmt::Nonlocal>(&s.node)) listed = &n->names;
    if (const auto* g = std::get_if<PyStmt::Global>(&s.node)) listed = &g->names;
    if (!listed) continue;
    for (const std::string& d : *listed) {
      declared.insert(d);
      if (!own.contains(d)) names.push_back(d);
    }
    if (names.empty()) continue;
    if (s.is<PyStmt::Nonlocal>()) {
      round_body.push_back(PyStmt::Nonlocal{std::move(names)});
    } else {
      round_body.push_back(PyStmt::Global{std::move(names)});
    }
  }
  for (PyStmt& s : rest) round_body.push_back(std::move(s));

  // g assigns the parameters, which live in the outer function.
  std::vector<std::string> shared;
  for (const std::string& p : params)
    if (!declared.contains(p)) shared.push_back(p);
  if (!shared.empty()) def.body.push_back(PyStmt::Nonlocal{std::move(shared)});
  std::vector<PyExpr> none;
  none.push_back(PyExpr::None{});
  def.body.push_back(PyStmt::Assign{cell, PyExpr::List{std::move(none)}});
  def.body.push_back(PyStmt::FunctionDef{round, params, std::move(round_body), true});

  def.body.push_back(round_driver(params, cell, round, result, true));
}

// ---- Accumulators updated in place ----

// One update that a self tail call makes of a parameter's object.
struct InPlace {
  enum Kind {
    MapAdd, MapRemove, MapUnion, SetAdd, SetRemove, SetUnion, StrAppend, ListAppend, ListExtend,
    ListPrepend, GroupList, GroupSet
  };
  Kind kind;
  std::vector<PyExpr*> operands;  // into the call's argument, in evaluation order
  PyExpr* group = nullptr;        // a group's new value, as `Map.add` stores it
};

// The runtime functions that build an updated copy of their receiver: the
// update, the number of arguments and the receiver's position.
struct CopyingUpdate {
  std::string_view fn;
  InPlace::Kind kind;
  std::size_t args;
  std::size_t receiver;
};
constexpr std::array<CopyingUpdate, 8> kCopyingUpdates{{
    {"_ov_map_union", InPlace::MapUnion, 2, 0},
    {"_ov_set_union", InPlace::SetUnion, 2, 0},
    {"_ov_map_add", InPlace::MapAdd, 3, 2},
    {"_ov_map_remove", InPlace::MapRemove, 2, 1},
    {"_ov_set_add", InPlace::SetAdd, 2, 1},
    {"_ov_set_remove", InPlace::SetRemove, 2, 1},
    {"_ov_str_concat", InPlace::StrAppend, 2, 0},
    {"_ov_concat", InPlace::ListExtend, 2, 0},
}};

// The constructor of the object that updates of `kind` change: a map, a
// set or a list is copied through it once before the loop changes it.
const char* update_ctor(InPlace::Kind kind) {
  switch (kind) {
    case InPlace::MapAdd:
    case InPlace::MapRemove:
    case InPlace::MapUnion:
    case InPlace::GroupList:
    case InPlace::GroupSet:
      return "dict";
    case InPlace::SetAdd:
    case InPlace::SetRemove:
    case InPlace::SetUnion:
      return "set";
    case InPlace::ListAppend:
    case InPlace::ListExtend:
      return "list";
    case InPlace::ListPrepend:
      return "reversed list";
    case InPlace::StrAppend:
      break;
  }
  return "str";
}

bool is_group(InPlace::Kind kind) { return kind == InPlace::GroupList || kind == InPlace::GroupSet; }

const PyExpr* only_element(const PyExpr& e) {
  const auto* items = std::get_if<PyExpr::List>(&e.node);
  return items && items->elements.size() == 1 ? &items->elements.front() : nullptr;
}

// `_ov_concat([x], rest)`, which puts one element in front: `rest`, or null.
PyExpr* prepended_to(PyExpr& e) {
  auto* call = std::get_if<PyExpr::Call>(&e.node);
  const auto* fn = call && call->func ? std::get_if<PyExpr::Name>(&call->func->node) : nullptr;
  if (!fn || fn->name != "_ov_concat" || call->args.size() != 2 || !only_element(call->args[0]))
    return nullptr;
  return &call->args[1];
}

bool is_name_of(const PyExpr& e, std::string_view name) {
  const auto* n = std::get_if<PyExpr::Name>(&e.node);
  return n && n->name == name;
}

// `_ov_rev(param)`.
bool is_reversal_of(const PyExpr& e, std::string_view param) {
  const auto* call = std::get_if<PyExpr::Call>(&e.node);
  const auto* fn = call && call->func ? std::get_if<PyExpr::Name>(&call->func->node) : nullptr;
  return fn && fn->name == "_ov_rev" && call->args.size() == 1 && is_name_of(call->args[0], param);
}

// Calls `visit(block, from)` on each exit of the loop body `root`: the
// statements of a block from `from` on, which follow its last self tail call
// and hold a `return`. Once a round reaches them it makes no further round,
// so what they do runs once. `visit` may insert statements at `from` and
// erase from there on; the blocks nested before `from` are walked after it.
template <class Visit>
void each_exit(std::vector<PyStmt>& root, std::string_view name, std::size_t arity,
               Visit&& visit) {
  // Which statements hold a self tail call, found in one walk: asking each
  // block in turn would walk a deep `elif` ladder once per level.
  struct Walked {
    const PyStmt* stmt;
    std::size_t parent;
  };
  constexpr std::size_t kTop = static_cast<std::size_t>(-1);
  std::vector<Walked> walked;
  std::vector<std::pair<const std::vector<PyStmt>*, std::size_t>> blocks{{&root, kTop}};
  while (!blocks.empty()) {
    const auto [block, parent] = blocks.back();
    blocks.pop_back();
    for (const PyStmt& s : *block) {
      const std::size_t at = walked.size();
      walked.push_back({&s, parent});
      if (const auto* n = std::get_if<PyStmt::If>(&s.node)) {
        blocks.push_back({&n->then_body, at});
        blocks.push_back({&n->else_body, at});
      } else if (const auto* m = std::get_if<PyStmt::Match>(&s.node)) {
        for (const PyCase& c : m->cases) blocks.push_back({&c.body, at});
      }
    }
  }
  // A statement's blocks come after it in the walk.
  std::vector<bool> holds(walked.size());
  std::unordered_set<const PyStmt*> holding;
  for (std::size_t k = walked.size(); k-- > 0;) {
    const auto* ret = std::get_if<PyStmt::Return>(&walked[k].stmt->node);
    if (ret && self_call(ret->value, name, arity, false)) holds[k] = true;
    if (!holds[k]) continue;
    holding.insert(walked[k].stmt);
    if (walked[k].parent != kTop) holds[walked[k].parent] = true;
  }
  // The statements of a block move when `visit` inserts in front of them,
  // but not the blocks they hold, nor what those hold.
  std::vector<std::vector<PyStmt>*> pending{&root};
  while (!pending.empty()) {
    std::vector<PyStmt>& list = *pending.back();
    pending.pop_back();
    std::size_t from = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (holding.contains(&list[i])) from = i + 1;
    const bool exits = std::any_of(list.begin() + std::ptrdiff_t(from), list.end(),
                                   [](const PyStmt& s) { return s.is<PyStmt::Return>(); });
    std::size_t nested_end = list.size();
    if (exits) {
      visit(list, from);
      nested_end = from;
    }
    for (std::size_t i = 0; i < nested_end && i < list.size(); ++i) {
      if (auto* n = std::get_if<PyStmt::If>(&list[i].node)) {
        pending.push_back(&n->then_body);
        pending.push_back(&n->else_body);
      } else if (auto* m = std::get_if<PyStmt::Match>(&list[i].node)) {
        for (PyCase& c : m->cases) pending.push_back(&c.body);
      }
    }
  }
}

// The parameters that a list is built in front of (`List.concat [x] acc`)
// and that the body reads only at its exits (see `each_exit`): the loop
// keeps such a list back to front and appends to it; an exit that reads it
// turns it once. A parameter that the self tail calls pass elsewhere, or
// that a round reads before it goes on, stays as it was.
NameSet lists_built_in_front(std::string_view name, const std::vector<std::string>& params,
                             const std::vector<PyStmt>& body, const std::vector<bool>& updatable) {
  NameSet candidates;
  for (std::size_t j = 0; j < params.size(); ++j)
    if (j < updatable.size() && updatable[j]) candidates.insert(params[j]);
  if (candidates.empty()) return {};
  // On a copy: take out every read that the loop may serve, then whatever
  // still reads a candidate keeps it as it was.
  std::vector<PyStmt> rest = python_emitter::deep_copy(body);
  NameSet prepended;
  rewrite_stmts_with(rest, name, params, [&](std::vector<PyExpr> args) {
    for (std::size_t j = 0; j < args.size() && j < params.size(); ++j) {
      PyExpr* cur = &args[j];
      bool chain = false;
      while (PyExpr* next = prepended_to(*cur)) cur = next, chain = true;
      if (!is_name_of(*cur, params[j])) continue;
      if (chain) prepended.insert(params[j]);
      *cur = PyExpr::None{};
    }
    std::vector<PyStmt> out;
    out.push_back(PyStmt::Return{PyExpr::Call{std::make_unique<PyExpr>(name_of(name)), std::move(args)}});
    return out;
  });
  each_exit(rest, name, params.size(), [](std::vector<PyStmt>& block, std::size_t from) {
    block.erase(block.begin() + std::ptrdiff_t(from), block.end());
  });
  NameSet used;
  python_emitter::free_stmts(rest, NameSet{}, used);
  NameSet out;
  for (const std::string& p : candidates.in_order())
    if (prepended.contains(p) && !used.contains(p)) out.insert(p);
  return out;
}

// Whether the receiver is the first argument, computed before the rest.
bool receiver_first(InPlace::Kind kind) {
  return kind == InPlace::StrAppend || kind == InPlace::ListAppend ||
         kind == InPlace::ListExtend || kind == InPlace::MapUnion || kind == InPlace::SetUnion;
}

// The string that `e` appends to, when it appends: the first argument of
// `_ov_str_concat(a, b)`, or the first hole of an f-string (`f"{a}…"`).
const PyExpr* appended_receiver(const PyExpr& e) {
  if (const auto* f = std::get_if<PyExpr::FStr>(&e.node)) {
    const auto* hole = f->parts.empty() ? nullptr : std::get_if<PyFStrPart::Expr>(&f->parts.front().node);
    return hole ? &hole->expr : nullptr;
  }
  const auto* call = std::get_if<PyExpr::Call>(&e.node);
  const auto* fn = call && call->func ? std::get_if<PyExpr::Name>(&call->func->node) : nullptr;
  return fn && fn->name == "_ov_str_concat" && call->args.size() == 2 ? &call->args[0] : nullptr;
}

// Whether `e` is a chain of appends, f-strings among them, down to `param`.
bool appends_to(const PyExpr& e, std::string_view param) {
  const PyExpr* cur = &e;
  while (const PyExpr* receiver = appended_receiver(*cur)) cur = receiver;
  return cur != &e && is_name_of(*cur, param);
}

// `f"{a}…"` as `_ov_str_concat(a, f"…")`: the f-string formats the string
// `a` as it is, then the rest, computed after it.
void split_first_hole(PyExpr& e) {
  auto& parts = std::get<PyExpr::FStr>(e.node).parts;
  PyExpr receiver = std::move(std::get<PyFStrPart::Expr>(parts.front().node).expr);
  std::vector<PyFStrPart> rest(std::make_move_iterator(parts.begin() + 1),
                               std::make_move_iterator(parts.end()));
  std::vector<PyExpr> args;
  args.push_back(std::move(receiver));
  if (rest.empty())
    args.push_back(PyExpr::Str{""});
  else
    args.push_back(PyExpr::FStr{std::move(rest)});
  e = PyExpr::Call{std::make_unique<PyExpr>(name_of("_ov_str_concat")), std::move(args)};
}

// A call of the runtime function `fn` with `args` arguments.
PyExpr::Call* runtime_call(PyExpr& e, std::string_view fn, std::size_t args) {
  auto* call = std::get_if<PyExpr::Call>(&e.node);
  if (!call || !call->func || call->args.size() != args || !is_name_of(*call->func, fn))
    return nullptr;
  return call;
}

// `_ov_map_add(k, _ov_concat(_ov_map_find_or(k, [], p), [x]), p)`, or with
// `_ov_set_add(x, _ov_map_find_or(k, set(), p))`: the group at k grows by x.
std::optional<InPlace> group_growth(PyExpr& arg, const std::string& param) {
  PyExpr::Call* add = runtime_call(arg, "_ov_map_add", 3);
  if (!add || !is_name_of(add->args[2], param)) return std::nullopt;
  PyExpr& value = add->args[1];
  PyExpr* item = nullptr;
  PyExpr* found = nullptr;
  InPlace::Kind kind = InPlace::GroupList;
  if (PyExpr::Call* concat = runtime_call(value, "_ov_concat", 2)) {
    auto* one = std::get_if<PyExpr::List>(&concat->args[1].node);
    if (!one || one->elements.size() != 1) return std::nullopt;
    item = &one->elements.front();
    found = &concat->args[0];
  } else if (PyExpr::Call* grow = runtime_call(value, "_ov_set_add", 2)) {
    item = &grow->args[0];
    found = &grow->args[1];
    kind = InPlace::GroupSet;
  } else {
    return std::nullopt;
  }
  PyExpr::Call* find = runtime_call(*found, "_ov_map_find_or", 3);
  if (!find || !is_name_of(find->args[2], param) || !(find->args[0] == add->args[0]))
    return std::nullopt;
  const PyExpr& none = find->args[1];
  const auto* list = std::get_if<PyExpr::List>(&none.node);
  const auto* set = std::get_if<PyExpr::Call>(&none.node);
  const bool empty = kind == InPlace::GroupList
                         ? list && list->elements.empty()
                         : set && set->func && is_name_of(*set->func, "set") && set->args.empty();
  if (!empty) return std::nullopt;
  return InPlace{kind, {&add->args[0], item}, &value};
}

// The updates, innermost first, of a chain of copying updates that ends at
// the name `param`; empty when `arg` is no such chain. A string is appended
// to, unless `strings` is false, whether or not anything else holds it
// (Python copies it then); a map or set only when `owned` says that nothing
// but the parameter holds it. An f-string that starts with the string is an
// append too: it is split there, which changes nothing of its value.
std::vector<InPlace> update_chain(PyExpr& arg, const std::string& param, bool owned,
                                  bool in_front, bool strings) {
  std::vector<InPlace> outer_first;
  PyExpr* cur = &arg;
  for (;;) {
    if (const auto* n = std::get_if<PyExpr::Name>(&cur->node)) {
      if (n->name != param) return {};
      break;
    }
    if (cur->is<PyExpr::FStr>()) {
      if (!strings || !appends_to(*cur, param)) return {};
      split_first_hole(*cur);
    }
    if (in_front) {
      // A list kept back to front: each element put in front is appended.
      PyExpr* rest = prepended_to(*cur);
      if (!rest) return {};
      auto& first = std::get<PyExpr::List>(std::get<PyExpr::Call>(cur->node).args[0].node);
      outer_first.push_back(InPlace{InPlace::ListPrepend, {&first.elements.front()}});
      cur = rest;
      continue;
    }
    auto* call = std::get_if<PyExpr::Call>(&cur->node);
    const auto* fn = call && call->func ? std::get_if<PyExpr::Name>(&call->func->node) : nullptr;
    if (!fn) return {};
    const auto* update = std::find_if(kCopyingUpdates.begin(), kCopyingUpdates.end(),
                                      [&](const CopyingUpdate& u) {
                                        return u.fn == fn->name && u.args == call->args.size();
                                      });
    if (update == kCopyingUpdates.end()) return {};
    const bool is_str = update->kind == InPlace::StrAppend;
    if (is_str ? !strings : !owned) return {};
    if (!outer_first.empty() &&
        std::string_view(update_ctor(outer_first.back().kind)) != update_ctor(update->kind))
      return {};
    InPlace step{update->kind, {}};
    for (std::size_t i = 0; i < call->args.size(); ++i)
      if (i != update->receiver) step.operands.push_back(&call->args[i]);
    // `List.concat xs [x]` appends the one element.
    if (update->kind == InPlace::ListExtend) {
      auto* items = std::get_if<PyExpr::List>(&step.operands.front()->node);
      if (items && items->elements.size() == 1) {
        step.kind = InPlace::ListAppend;
        step.operands.front() = &items->elements.front();
      }
    }
    outer_first.push_back(std::move(step));
    cur = &call->args[update->receiver];
  }
  return {std::make_move_iterator(outer_first.rbegin()),
          std::make_move_iterator(outer_first.rend())};
}

bool mentions_any(const PyExpr& expr, const NameSet& names) {
  NameSet used;
  python_emitter::free_expr(expr, NameSet{}, used);
  for (const std::string& n : used.in_order())
    if (names.contains(n)) return true;
  return false;
}

PyStmt method_stmt(const std::string& receiver, std::string_view method, std::vector<PyExpr> args) {
  PyExpr callee = PyExpr::Attribute{std::make_unique<PyExpr>(name_of(receiver)), std::string(method)};
  return PyStmt::Expr{PyExpr::Call{std::make_unique<PyExpr>(std::move(callee)), std::move(args)}};
}

// A list kept back to front is turned where an exit of the loop reads it,
// when the loop made it. An exit that returns it turned returns it as it is:
// `return p if p is marker else _ov_rev(p)`; any other exit that reads it
// turns it in place first, once: `if p is marker: p.reverse()`.
void turn_at_exits(std::string_view name, const std::vector<std::string>& params,
                   std::vector<PyStmt>& body, const NameSet& in_front,
                   const std::vector<std::optional<std::string>>& markers) {
  auto owned_by_loop = [&](std::size_t j) {
    std::vector<PyExpr> whose;
    whose.push_back(name_of(*markers[j]));
    return PyExpr::Compare{std::make_unique<PyExpr>(name_of(params[j])),
                           {python_emitter::PyBinOp::Is}, std::move(whose)};
  };
  each_exit(body, name, params.size(), [&](std::vector<PyStmt>& block, std::size_t from) {
    const std::span<PyStmt> exit(block.data() + from, block.size() - from);
    NameSet read;
    python_emitter::free_stmts(exit, NameSet{}, read);
    const auto ret = std::find_if(exit.begin(), exit.end(),
                                  [](const PyStmt& s) { return s.is<PyStmt::Return>(); });
    std::vector<PyStmt> turns;
    for (std::size_t j = 0; j < params.size(); ++j) {
      if (!markers[j] || !in_front.contains(params[j]) || !read.contains(params[j])) continue;
      NameSet before;
      python_emitter::free_stmts(exit.subspan(0, std::size_t(ret - exit.begin())), NameSet{},
                                 before);
      auto* r = std::get_if<PyStmt::Return>(&ret->node);
      if (!before.contains(params[j]) && is_reversal_of(r->value, params[j])) {
        r->value = PyExpr::IfExp{std::make_unique<PyExpr>(name_of(params[j])),
                                 std::make_unique<PyExpr>(owned_by_loop(j)),
                                 std::make_unique<PyExpr>(std::move(r->value))};
        continue;
      }
      std::vector<PyStmt> turn;
      turn.push_back(method_stmt(params[j], "reverse", {}));
      turns.push_back(PyStmt::If{owned_by_loop(j), std::move(turn), {}});
    }
    block.insert(block.begin() + std::ptrdiff_t(from), std::make_move_iterator(turns.begin()),
                 std::make_move_iterator(turns.end()));
  });
}

// Rewrites the self tail calls whose arguments update a parameter's own
// object by a copying chain (`m = _ov_map_add(k, v, m)`) so that they update
// it in place and pass the parameter on. Every operand is computed first,
// in the order the call computed it; then, for a map or set that the loop
// does not own yet (the one the caller passed, or one that another round
// rebound the parameter to), a copy is made once and marked as the loop's;
// then the updates run. A string is appended to unless it is `captured`
// (read by a closure). The statements that start the markers go in front
// of the loop.
InPlaceUpdates update_in_place(std::string_view name, const std::vector<std::string>& params,
                               std::vector<PyStmt>& body, const std::vector<bool>& updatable,
                               const FreshNames& fresh, const NameSet& captured,
                               const std::vector<bool>& grouped) {
  std::vector<std::optional<std::string>> markers(params.size());
  std::vector<std::optional<std::string>> owns(params.size());  // groups made, by key
  bool appends = false;
  const NameSet in_front = lists_built_in_front(name, params, body, updatable);
  rewrite_stmts_with(body, name, params, [&](std::vector<PyExpr> args) {
    std::vector<std::vector<InPlace>> chains(args.size());
    NameSet updated;
    for (std::size_t j = 0; j < args.size(); ++j) {
      const bool owned = j < updatable.size() && updatable[j];
      std::optional<InPlace> group;
      if (owned && j < grouped.size() && grouped[j]) group = group_growth(args[j], params[j]);
      if (group)
        chains[j].push_back(std::move(*group));
      else
        chains[j] = update_chain(args[j], params[j], owned, in_front.contains(params[j]),
                                 !captured.contains(params[j]));
      const bool is_str = !chains[j].empty() && chains[j].front().kind == InPlace::StrAppend;
      if (chains[j].empty()) continue;
      updated.insert(params[j]);
      appends = appends || is_str;
    }
    std::vector<PyStmt> out;
    if (updated.empty()) {
      out.push_back(PyStmt::Return{
          PyExpr::Call{std::make_unique<PyExpr>(name_of(name)), std::move(args)}});
      return out;
    }
    // The operands in the order the call computed them; the arguments other
    // than the chains are left in the call when nothing computed later could
    // tell, that is, when they come after every operand that may not be read
    // later and do not read an updated parameter.
    struct Operand {
      PyExpr* expr;
      bool in_chain;
    };
    std::vector<Operand> order;
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (chains[j].empty()) {
        order.push_back({&args[j], false});
        continue;
      }
      // Outer calls first; a string's or a list's receiver, the first
      // argument, comes before its piece, so its chain runs innermost first.
      std::vector<PyExpr*> operands;
      if (receiver_first(chains[j].front().kind)) {
        for (const InPlace& u : chains[j]) operands.insert(operands.end(), u.operands.begin(), u.operands.end());
      } else {
        for (auto u = chains[j].rbegin(); u != chains[j].rend(); ++u)
          operands.insert(operands.end(), u->operands.begin(), u->operands.end());
      }
      for (PyExpr* op : operands) order.push_back({op, true});
    }
    static const AssignedByCalls kNone;
    const AssignedByCalls& assigned = fresh.assigned ? *fresh.assigned : kNone;
    auto read_later = [&](const PyExpr& e) { return may_read_later(e, assigned); };
    std::size_t last_effect = 0;
    for (std::size_t k = 0; k < order.size(); ++k)
      if (order[k].in_chain && !read_later(*order[k].expr)) last_effect = k + 1;
    for (std::size_t k = 0; k < order.size(); ++k) {
      PyExpr& e = *order[k].expr;
      const bool reads_updated = mentions_any(e, updated);
      const bool hoist =
          reads_updated || (!read_later(e) && (order[k].in_chain || k < last_effect));
      if (!hoist) continue;
      std::string tmp = fresh.tmp();
      out.push_back(PyStmt::Assign{tmp, std::move(e)});
      e = name_of(tmp);
    }
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (chains[j].empty()) continue;
      const std::string& p = params[j];
      if (chains[j].front().kind != InPlace::StrAppend) {
        if (!markers[j]) markers[j] = fresh.tmp();
        const bool turned = chains[j].front().kind == InPlace::ListPrepend;
        const char* ctor = turned ? "list" : update_ctor(chains[j].front().kind);
        std::vector<PyExpr> whose;
        whose.push_back(name_of(*markers[j]));
        PyExpr owned = PyExpr::Compare{std::make_unique<PyExpr>(name_of(p)), {python_emitter::PyBinOp::Is},
                                       std::move(whose)};
        std::vector<PyExpr> copied;
        copied.push_back(name_of(p));
        PyExpr made = PyExpr::Call{std::make_unique<PyExpr>(name_of(ctor)), std::move(copied)};
        // A list built in front is kept back to front: `list(reversed(p))`.
        if (turned) {
          std::vector<PyExpr> back_to_front;
          back_to_front.push_back(PyExpr::Call{std::make_unique<PyExpr>(name_of("reversed")),
                                               std::move(std::get<PyExpr::Call>(made.node).args)});
          made = PyExpr::Call{std::make_unique<PyExpr>(name_of("list")), std::move(back_to_front)};
        }
        std::vector<PyStmt> copy;
        copy.push_back(PyStmt::Assign{p, std::move(made)});
        copy.push_back(PyStmt::Assign{*markers[j], name_of(p)});
        // The groups that this copy's loop made, which it alone holds.
        if (is_group(chains[j].front().kind)) {
          if (!owns[j]) owns[j] = fresh.tmp();
          copy.push_back(
              PyStmt::Assign{*owns[j], PyExpr::Call{std::make_unique<PyExpr>(name_of("set")), {}}});
        }
        out.push_back(PyStmt::If{PyExpr::Not{std::make_unique<PyExpr>(std::move(owned))}, std::move(copy), {}});
      }
      for (InPlace& u : chains[j]) {
        auto operand = [&](std::size_t i) { return std::move(*u.operands[i]); };
        switch (u.kind) {
          case InPlace::MapAdd:
            out.push_back(PyStmt::SubscriptAssign{name_of(p), operand(0), operand(1)});
            break;
          case InPlace::MapRemove: {
            std::vector<PyExpr> a;
            a.push_back(operand(0));
            a.push_back(PyExpr::None{});
            out.push_back(method_stmt(p, "pop", std::move(a)));
            break;
          }
          case InPlace::SetAdd:
          case InPlace::SetRemove: {
            std::vector<PyExpr> a;
            a.push_back(operand(0));
            out.push_back(method_stmt(p, u.kind == InPlace::SetAdd ? "add" : "discard", std::move(a)));
            break;
          }
          case InPlace::MapUnion:
          case InPlace::SetUnion: {
            std::vector<PyExpr> a;
            a.push_back(operand(0));
            out.push_back(method_stmt(p, "update", std::move(a)));
            break;
          }
          case InPlace::ListAppend:
          case InPlace::ListPrepend:
          case InPlace::ListExtend: {
            std::vector<PyExpr> a;
            a.push_back(operand(0));
            out.push_back(method_stmt(p, u.kind == InPlace::ListExtend ? "extend" : "append",
                                      std::move(a)));
            break;
          }
          case InPlace::GroupList:
          case InPlace::GroupSet: {
            // A group that this loop made grows in place; any other is
            // stored anew, as `Map.add` stores it, and is the loop's from then on.
            const PyExpr& key = *u.operands[0];
            std::vector<PyExpr> mine;
            mine.push_back(name_of(*owns[j]));
            PyExpr made = PyExpr::Compare{std::make_unique<PyExpr>(python_emitter::deep_copy(key)),
                                          {python_emitter::PyBinOp::In}, std::move(mine)};
            std::vector<PyExpr> item;
            item.push_back(python_emitter::deep_copy(*u.operands[1]));
            PyExpr at = PyExpr::Subscript{std::make_unique<PyExpr>(name_of(p)),
                                          std::make_unique<PyExpr>(python_emitter::deep_copy(key))};
            PyExpr grow = PyExpr::Attribute{std::make_unique<PyExpr>(std::move(at)),
                                            u.kind == InPlace::GroupList ? "append" : "add"};
            std::vector<PyStmt> grown;
            grown.push_back(PyStmt::Expr{
                PyExpr::Call{std::make_unique<PyExpr>(std::move(grow)), std::move(item)}});
            std::vector<PyStmt> stored;
            stored.push_back(PyStmt::SubscriptAssign{name_of(p), python_emitter::deep_copy(key),
                                                     std::move(*u.group)});
            std::vector<PyExpr> k;
            k.push_back(python_emitter::deep_copy(key));
            stored.push_back(method_stmt(*owns[j], "add", std::move(k)));
            out.push_back(PyStmt::If{std::move(made), std::move(grown), std::move(stored)});
            break;
          }
          case InPlace::StrAppend:
            // `s = s + t` on a local that nothing else holds appends in place
            // in CPython; where something else holds it, it copies, as before.
            out.push_back(PyStmt::Assign{
                p, PyExpr::BinOp{python_emitter::PyBinOp::Add, std::make_unique<PyExpr>(name_of(p)),
                                 std::make_unique<PyExpr>(operand(0))}});
            break;
        }
      }
      args[j] = name_of(p);
    }
    out.push_back(PyStmt::Return{
        PyExpr::Call{std::make_unique<PyExpr>(name_of(name)), std::move(args)}});
    return out;
  });
  turn_at_exits(name, params, body, in_front, markers);
  InPlaceUpdates out{{}, appends};
  for (const std::optional<std::string>& m : markers)
    if (m) out.starts.push_back(PyStmt::Assign{*m, PyExpr::None{}});
  for (const std::optional<std::string>& o : owns)
    if (o) out.starts.push_back(PyStmt::Assign{*o, PyExpr::None{}});
  return out;
}

// The walk of a list may run the loop in a function of its own, which its
// calls outside tail position call again: each call starts its own markers,
// so that a call never takes a map that another made for its own. Returns
// the markers when the walk has no such function: they start in front of it.
std::vector<PyStmt> place_markers(std::vector<PyStmt> markers, std::vector<PyStmt>& walked) {
  if (markers.empty()) return markers;
  for (PyStmt& s : walked) {
    auto* def = std::get_if<PyStmt::FunctionDef>(&s.node);
    if (!def) continue;
    const auto at = def->body.begin() + std::ptrdiff_t(leading_declarations(def->body));
    def->body.insert(at, std::make_move_iterator(markers.begin()),
                     std::make_move_iterator(markers.end()));
    return {};
  }
  return markers;
}

// A body without self tail calls whose other self calls walk a list: the
// walk over an index, when it applies. The function must keep its name and
// stay a plain function.
bool walk_without_loop(std::string_view name, const std::vector<std::string>& params,
                       std::vector<PyStmt>& body, std::size_t head, const FreshNames& fresh) {
  const std::span<const PyStmt> rest(body.data() + head, body.size() - head);
  if (std::any_of(rest.begin(), rest.end(),
                  [&](const PyStmt& s) { return binds(s, name) || has_yield(s); }))
    return false;
  std::vector<PyStmt> walk_body = split_off(body, head);
  const list_walk::Fresh names{fresh.tmp, fresh.fn};
  auto walked = list_walk::index_walk(name, params, body, walk_body, false, names);
  if (!walked) {
    body = join(std::move(body), std::move(walk_body));
    return false;
  }
  body = join(std::move(body), std::move(*walked));
  return true;
}

}  // namespace

Rewritten rewrite(std::string_view name, const std::vector<std::string>& params,
                  std::vector<PyStmt> body, const FreshNames* fresh,
                  const std::vector<bool>& updatable, const RecordParam* record,
                  const std::vector<bool>& grouped, const TupleParam* tuple) {
  Rewritten result{std::move(body), std::nullopt};
  if (params.empty()) return result;
  const std::size_t head = leading_declarations(result.body);
  const std::span<const PyStmt> rest(result.body.data() + head, result.body.size() - head);
  const bool plain = std::any_of(rest.begin(), rest.end(), [&](const PyStmt& s) {
    return has_self_tail_call(s, name, params.size());
  });
  if (!plain) {
    if (fresh && walk_without_loop(name, params, result.body, head, *fresh)) return result;
    rewrite_async_wrapper(name, params, result.body, head, result.note, fresh);
    return result;
  }
  bool captured = false;
  std::optional<std::string> reason = refusal(rest, name, params, &captured);
  if (!reason && !loop_fits(rest)) reason = kTooDeepForALoop, captured = true;
  if (reason && !(captured && fresh)) {
    result.note = note_text(name, *reason);
    return result;
  }
  std::vector<PyStmt> loop_body = split_off(result.body, head);
  // A record accumulator kept in slots: from here on the loop passes the
  // slots in its place, and the slots start from the record given.
  std::vector<std::string> loop_params = params;
  const std::vector<bool>* loop_updatable = &updatable;
  static const std::vector<bool> kNoGroups;
  const std::vector<bool>* loop_grouped = &grouped;
  bool slotted = false;
  if (fresh && fresh->in_place && record) {
    if (auto slots = slot_record(name, params, *record, loop_body, fresh->tmp)) {
      loop_params = std::move(slots->params);
      loop_updatable = &record->updatable;
      loop_grouped = &kNoGroups;
      result.body = join(std::move(result.body), std::move(slots->entry));
      slotted = true;
    }
  }
  // A tuple taken apart by the parameter's pattern: its parts are the loop's
  // parameters, each updated in place or rebound as a parameter would be.
  if (fresh && fresh->in_place && tuple && !slotted) {
    if (auto parts = slot_tuple(name, loop_params, *tuple, loop_body)) {
      loop_params = std::move(parts->params);
      loop_updatable = &tuple->updatable;
      loop_grouped = &kNoGroups;
      result.body = join(std::move(result.body), std::move(parts->entry));
    }
  }
  if (reason) {
    const std::size_t entered = result.body.size();
    result.body = per_round_loop(name, loop_params,
                                 join(std::move(result.body), std::move(loop_body)), entered,
                                 *fresh, *loop_updatable, *loop_grouped);
    return result;
  }
  std::vector<PyStmt> markers;
  // Nothing captures the variables of a round here: the loop would be refused.
  if (fresh && fresh->in_place)
    markers =
        update_in_place(name, loop_params, loop_body, *loop_updatable, *fresh, NameSet{},
                        *loop_grouped)
            .starts;
  if (fresh) {
    const list_walk::Fresh names{fresh->tmp, fresh->fn};
    if (auto walked =
            list_walk::index_walk(name, loop_params, result.body, loop_body, true, names)) {
      markers = place_markers(std::move(markers), *walked);
      result.body = join(join(std::move(result.body), std::move(markers)), std::move(*walked));
      return result;
    }
  }
  result.body = join(std::move(result.body), std::move(markers));
  bool changed = false;
  rewrite_stmts(loop_body, name, loop_params, changed);
  std::vector<PyStmt> loop;
  loop.push_back(PyStmt::WhileTrue{std::move(loop_body)});
  result.body = join(std::move(result.body), std::move(loop));
  return result;
}

void rewrite_stmts(std::vector<PyStmt>& stmts, std::string_view name,
                   const std::vector<std::string>& params, bool& changed) {
  rewrite_calls(stmts, name, params, false, changed,
                [&params](std::vector<PyExpr> args) { return rebind(params, std::move(args)); });
}

void rewrite_stmts_with(std::vector<PyStmt>& stmts, std::string_view name,
                        const std::vector<std::string>& params, const Replacement& replace) {
  bool changed = false;
  rewrite_calls(stmts, name, params, false, changed, replace);
}

void rewrite_await_stmts(std::vector<PyStmt>& stmts, std::string_view name,
                         const std::vector<std::string>& params, bool& changed) {
  rewrite_calls(stmts, name, params, true, changed,
                [&params](std::vector<PyExpr> args) { return rebind(params, std::move(args)); });
}

std::vector<PyStmt> rebind(const std::vector<std::string>& params, std::vector<PyExpr> args) {
  std::vector<PyStmt> out;
  out.reserve(2);
  if (params.size() == 1 && args.size() == 1) {
    out.push_back(PyStmt::Assign{params.front(), std::move(args.front())});
  } else {
    out.push_back(PyStmt::AssignTuple{params, PyExpr::Tuple{std::move(args)}});
  }
  out.push_back(PyStmt::Continue{});
  return out;
}

std::vector<PyStmt> join(std::vector<PyStmt> first, std::vector<PyStmt> second) {
  first.reserve(first.size() + second.size());
  for (PyStmt& s : second) first.push_back(std::move(s));
  return first;
}

NameSet frame_names(std::span<const PyStmt> body, const std::vector<std::string>& params) {
  NameSet names(params);
  python_emitter::collect_binders(body, names);
  return names;
}

bool has_self_tail_call(const PyStmt& stmt, std::string_view name, std::size_t arity) {
  return holds_tail_call(stmt, name, arity, false);
}

bool has_await_self_tail_call(const PyStmt& stmt, std::string_view name, std::size_t arity) {
  return holds_tail_call(stmt, name, arity, true);
}

}  // namespace lowering::self_tail_call
