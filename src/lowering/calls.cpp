// Calls, partial application and externs: the Python call for a curried
// application once its head and arguments are lowered (exact calls, partial
// applications, over-applications), the call builders of externs (keyword
// arguments, `unit` parameters that Python does not receive, thunk
// parameters) and the `lambda`s that stand for externs used as values.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "runtime/combinator_prelude.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"

namespace lowering {

using namespace parser::ast;
using runtime::boxed;
using runtime::name_expr;
using runtime::numbered_names;

namespace {

// A negated number is a `Neg` node and does not count here, so `build_call` passes `-1` to a
// partial helper instead of writing it into a lambda body.
bool is_literal(const PyExpr& e) {
  return e.is<PyExpr::Int>() || e.is<PyExpr::Float>() || e.is<PyExpr::Str>() ||
         e.is<PyExpr::Bool>() || e.is<PyExpr::None>();
}

bool is_slot(const std::vector<unsigned>& slots, std::size_t i) {
  return std::find(slots.begin(), slots.end(), i) != slots.end();
}

// `callee(args, k=v, ...)`: a call with keywords when there are keyword pairs.
PyExpr call_bound(PyExpr callee, const KwList& kwargs, std::vector<PyExpr> args) {
  // When `kwargs` is empty, `bind_kwargs` hands every argument back as positional and the result
  // is a plain `Call`.
  auto [positional, pairs] = bind_kwargs(kwargs, std::move(args));
  if (pairs.empty()) return PyExpr::Call{boxed(std::move(callee)), std::move(positional)};
  return PyExpr::CallKw{boxed(std::move(callee)), std::move(positional), std::move(pairs)};
}

// One call per argument, left to right: `f(a)(b)`.
PyExpr apply_each(PyExpr value, std::vector<PyExpr>& args, std::size_t from) {
  // Elements before `from` are left alone, since callers have already moved them into the first
  // call. With `from` equal to the argument count, the value comes back unchanged.
  for (std::size_t i = from; i < args.size(); ++i) {
    // The one-element vector is filled with `push_back` because an initializer list would have to
    // copy its elements, and a `PyExpr` owns its children through unique pointers.
    std::vector<PyExpr> one;
    one.push_back(std::move(args[i]));
    value = PyExpr::Call{boxed(std::move(value)), std::move(one)};
  }
  return value;
}

// `_ov_partial{given}_{rest}(callee, args...)`: a Python function of the
// `rest` missing parameters; callee, arguments and keywords are evaluated now,
// as the helper's arguments. A `functools.partial` would do the same, but a
// call of one goes through C, which Python 3.12 counts against its C
// recursion limit.
PyExpr partial(Lowerer& L, PyExpr callee, std::vector<PyExpr> args, std::size_t rest,
               std::vector<std::pair<std::string, PyExpr>> keywords) {
  // The helper's name and its argument layout must agree: callee first, then the keyword dict if
  // there is one, then the given arguments. This flag decides both the dict and the name.
  const bool with_keywords = !keywords.empty();
  std::vector<PyExpr> all;
  all.reserve(args.size() + 2);
  all.push_back(std::move(callee));
  if (with_keywords) {
    PyExpr::Dict dict;
    for (auto& [key, value] : keywords) dict.entries.emplace_back(PyExpr::Str{key}, std::move(value));
    all.push_back(std::move(dict));
  }
  // Counts only the caller's arguments; the callee and the dict are not part of the number in the
  // helper's name.
  const std::size_t given = args.size();
  for (PyExpr& a : args) all.push_back(std::move(a));
  PyExpr fn = L.record_helper(Family::Combinator,
                              runtime::combinator_prelude::partial_name(given, rest, with_keywords));
  return PyExpr::Call{boxed(std::move(fn)), std::move(all)};
}

}  // namespace

// With arity 2, three arguments give `f(a, b)(c)`, two give `f(a, b)`, and one gives a partial
// helper with 1 given and 1 missing.
PyExpr Lowerer::build_call(PyExpr head, bool arity_known, unsigned arity,
                           std::vector<PyExpr> args) {
  std::size_t l = args.size();
  // An unknown arity is treated as an exact call: all arguments go into one pair of parentheses.
  if (!arity_known || l == arity) return PyExpr::Call{boxed(std::move(head)), std::move(args)};
  if (l > arity) {
    std::vector<PyExpr> first;
    // Moves out exactly the first `arity` arguments, so `apply_each` must start at `arity`. An
    // arity of 0 yields `f()(a)`.
    for (std::size_t i = 0; i < arity; ++i) first.push_back(std::move(args[i]));
    return apply_each(PyExpr::Call{boxed(std::move(head)), std::move(first)}, args, arity);
  }
  // Too few arguments. A lambda head takes literal arguments into its body;
  // names are not substituted, since the lambda would read the variable when
  // it is called, after a later rebinding of that name, instead of its value
  // at the application.
  if (auto* lambda = std::get_if<PyExpr::Lambda>(&head.node); lambda && l < lambda->params.size()) {
    // All arguments are tested before anything is moved, so if one is not a literal, the head and
    // arguments are still whole for the partial below. Literals contain no names, so an inner
    // lambda cannot capture them and a later substitution cannot alter them.
    bool literals = std::all_of(args.begin(), args.end(), is_literal);
    if (literals) {
      PyExpr body = std::move(*lambda->body);
      for (std::size_t i = 0; i < l; ++i)
        body = subst_name(std::move(body), lambda->params[i], args[i]);
      // The guard `l < params.size()` leaves at least one parameter. `lambda a, b: a + b` applied
      // to `1` becomes `lambda b: 1 + b`.
      std::vector<std::string> rest(lambda->params.begin() + static_cast<std::ptrdiff_t>(l),
                                    lambda->params.end());
      return PyExpr::Lambda{std::move(rest), boxed(std::move(body))};
    }
  }
  return partial(*this, std::move(head), std::move(args), arity - l, {});
}

PyExpr Lowerer::build_call_kw(PyExpr callee, bool arity_known, unsigned arity,
                              std::vector<PyExpr> args, const KwList& kwargs, Stmts& out) {
  // `o` is the number of supplied arguments, `pass` the number of keywords that take their value
  // from an argument, and `w` the number of arguments the keyword call itself consumes.
  std::size_t o = args.size();
  std::size_t pass = 0;
  for (const auto& kw : kwargs)
    if (std::holds_alternative<KwSource::Arg>(kw.second.source)) ++pass;
  // With an unknown arity, the call must at least fill its pass-through keywords: one argument and
  // two such keywords give `w` = 2, hence a lambda over one more. Without keywords, whatever was
  // supplied is taken as complete.
  std::size_t w = arity_known ? arity : kwargs.empty() ? o : std::max(o, pass);

  if (o >= w) {
    // Only the first `w` arguments are bound to positions and keywords. Any beyond them are
    // applied to the result one at a time, so they cannot end up in a keyword.
    std::vector<PyExpr> first;
    for (std::size_t i = 0; i < w; ++i) first.push_back(std::move(args[i]));
    auto [positional, pairs] = bind_kwargs(kwargs, std::move(first));
    PyExpr call = PyExpr::CallKw{boxed(std::move(callee)), std::move(positional), std::move(pairs)};
    return apply_each(std::move(call), args, w);
  }
  if (pass > 0) {
    // A lambda over the missing arguments; the supplied ones are evaluated now.
    std::vector<PyExpr> passed;
    // The temporaries are appended to `out` in argument order, so the caller has to place those
    // statements before the one that uses the returned expression.
    for (PyExpr& a : args) passed.push_back(hoist_tmp(std::move(a), out));
    std::vector<std::string> params = numbered_names("_ov_k", w - o);
    for (const std::string& p : params) passed.push_back(name_expr(p));
    // Binding happens after the new parameters are appended, because pass-through keywords take
    // the last arguments. With arity 3, one pass-through `k` and one argument held in `t`, the
    // result has the form `lambda p, q: f(t, p, k=q)`.
    auto [positional, pairs] = bind_kwargs(kwargs, std::move(passed));
    PyExpr call = PyExpr::CallKw{boxed(std::move(callee)), std::move(positional), std::move(pairs)};
    return PyExpr::Lambda{std::move(params), boxed(std::move(call))};
  }
  // No keyword takes an argument on this path, so binding against an empty list yields every
  // literal pair and no positional part.
  auto literal_pairs = bind_kwargs(kwargs, {}).second;
  return partial(*this, std::move(callee), std::move(args), w - o, std::move(literal_pairs));
}

PyExpr Lowerer::build_call_kw_bare(PyExpr callee, bool arity_known, unsigned arity,
                                   const KwList& kwargs) {
  // With no arguments there is nothing to hoist, so this list stays empty and can be dropped. A
  // known arity of 0 gives a direct call; a larger one gives a lambda or a partial helper.
  Stmts unused;
  return build_call_kw(std::move(callee), arity_known, arity, {}, kwargs, unused);
}

// Unit slots count curried positions, before anything is dropped. With arity 3 and slot 1 a unit,
// the arguments `a, u, c, d` become `f(a, c)(d)`.
PyExpr Lowerer::build_call_units(PyExpr callee, unsigned arity,
                                 const std::vector<unsigned>& unit_slots, std::vector<PyExpr> args,
                                 const KwList& kwargs, Stmts& out) {
  std::size_t f = args.size();
  std::size_t m = std::min<std::size_t>(arity, f);
  bool short_call = f < arity;
  // A unit argument with an effect becomes a statement of its own, which runs before the call
  // expression. Arguments to its left must then be hoisted too, or they would run after it:
  // `f(g(), h())` with slot 1 a unit becomes `t = g()`, `h()`, `f(t)`.
  bool hoisting = short_call;
  for (std::size_t i = 0; i < m && !hoisting; ++i)
    if (is_slot(unit_slots, i) && !may_read_later(args[i])) hoisting = true;

  std::vector<PyExpr> passed;
  for (std::size_t i = 0; i < m; ++i) {
    if (is_slot(unit_slots, i)) {
      // Not passed; an argument with an effect still runs, in order.
      if (!may_read_later(args[i])) out.push_back(PyStmt::Expr{std::move(args[i])});
      continue;
    }
    // A `lambda` over missing arguments must not read a variable later than
    // the application: names are evaluated now too.
    bool hoist =
        hoisting && (!may_read_later(args[i]) || (short_call && args[i].is<PyExpr::Name>()));
    // In a complete call, names stay in place even while other arguments are hoisted; only a short
    // call copies them to temporaries.
    passed.push_back(hoist ? hoist_tmp(std::move(args[i]), out) : std::move(args[i]));
  }
  if (short_call) {
    std::vector<std::string> params = numbered_names("_ov_k", arity - f);
    // `params[j]` stands for slot `f + j`. A missing unit stays a parameter, since callers still
    // supply it, but is not forwarded: arity 3, one argument given and slot 2 a unit gives a
    // lambda of two parameters that passes on only the first.
    for (std::size_t j = 0; j < params.size(); ++j)
      if (!is_slot(unit_slots, f + j)) passed.push_back(name_expr(params[j]));
    return PyExpr::Lambda{std::move(params),
                          boxed(call_bound(std::move(callee), kwargs, std::move(passed)))};
  }
  // Here `f >= arity`, so the loop above has consumed slots 0 to `arity - 1` and the remaining
  // arguments start at `arity`.
  return apply_each(call_bound(std::move(callee), kwargs, std::move(passed)), args, arity);
}

// Rewrites the arguments in place, so that each thunk slot holds a Python function of no
// parameters. An extern without recorded slots keeps its arguments as they are.
void Lowerer::wrap_thunk_args(std::string_view extern_name, std::vector<PyExpr>& args) {
  auto it = extern_thunk_slots.find(std::string(extern_name));
  if (it == extern_thunk_slots.end()) return;
  for (unsigned slot : it->second) {
    // A partial application may not reach this slot yet.
    if (slot >= args.size()) continue;
    PyExpr& arg = args[slot];
    if (auto* lambda = std::get_if<PyExpr::Lambda>(&arg.node);
        lambda && lambda->params.size() == 1 && lambda->params[0] == "_") {
      // Dropping the parameter is enough here: `lambda _: g(x)` becomes `lambda: g(x)`, with no
      // second lambda around it.
      lambda->params.clear();
      continue;
    }
    // The thunk runs when Python calls it, maybe more than once and after
    // the application: a value is evaluated now, and so is a name that may
    // change by then (assigned later, bound again, or bound by a loop pass).
    const auto* name = std::get_if<PyExpr::Name>(&arg.node);
    // The null test must come first, because the last operand dereferences `name`.
    const bool read_now = name == nullptr || in_loop_pass || !may_read_later(arg) ||
                          (!frames.empty() && frames.back().binds_again(name->name));
    std::vector<PyExpr> none;
    none.push_back(PyExpr::None{});
    // `arg` is moved from only when the name can be read later; otherwise it stays whole for the
    // binder call below. After this move `name` must not be used, as it pointed into `arg`.
    PyExpr callee = read_now ? name_expr("_ov_f") : std::move(arg);
    PyExpr thunk = PyExpr::Lambda{{}, boxed(PyExpr::Call{boxed(std::move(callee)), std::move(none)})};
    if (!read_now) {
      arg = std::move(thunk);
      continue;
    }
    std::vector<PyExpr> now;
    now.push_back(std::move(arg));
    // The outer lambda is called at once, which fixes the value: `(lambda _ov_f: lambda:
    // _ov_f(None))(value)`. The other path yields just `lambda: f(None)`.
    PyExpr binder = PyExpr::Lambda{{"_ov_f"}, boxed(std::move(thunk))};
    arg = PyExpr::Call{boxed(std::move(binder)), std::move(now)};
  }
}

PyExpr subst_name(PyExpr expr, std::string_view target, const PyExpr& replacement) {
  // In place over the owned copy, with an explicit work list so that long
  // operator chains do not recurse.
  std::vector<PyExpr*> work{&expr};
  // Null children are skipped, so the visitors below need no checks for optional parts.
  auto push = [&](std::unique_ptr<PyExpr>& p) {
    if (p) work.push_back(p.get());
  };
  while (!work.empty()) {
    PyExpr* cur = work.back();
    work.pop_back();
    if (auto* n = std::get_if<PyExpr::Name>(&cur->node)) {
      // The new node is not pushed, so a replacement that itself contains the target is not
      // expanded again. `thunk_params` depends on this when it replaces `p` with `lambda:
      // p(None)`. Each occurrence gets its own copy, since nodes own their children.
      if (n->name == target) *cur = python_emitter::deep_copy(replacement);
      continue;
    }
    std::visit(support::overloaded{
                   [&](PyExpr::FStr& f) {
                     for (auto& part : f.parts)
                       if (auto* x = std::get_if<python_emitter::PyFStrPart::Expr>(&part.node))
                         work.push_back(&x->expr);
                   },
                   [&](PyExpr::BinOp& b) { push(b.left), push(b.right); },
                   [&](PyExpr::Compare& c) {
                     push(c.left);
                     for (PyExpr& x : c.comparators) work.push_back(&x);
                   },
                   [&](PyExpr::Call& c) {
                     push(c.func);
                     for (PyExpr& x : c.args) work.push_back(&x);
                   },
                   [&](PyExpr::CallKw& c) {
                     push(c.func);
                     for (PyExpr& x : c.args) work.push_back(&x);
                     for (auto& kv : c.kwargs) work.push_back(&kv.second);
                   },
                   [&](PyExpr::IfExp& i) { push(i.body), push(i.test), push(i.orelse); },
                   [&](PyExpr::Lambda& l) {
                     // A lambda that binds the name hides it from its body.
                     if (std::find(l.params.begin(), l.params.end(), target) == l.params.end()) {
                       // Only the target is compared with the parameters, not the names inside the
                       // replacement. A replacement that mentions some other name could be
                       // captured by an inner lambda; the uses here pass literals or a thunk over
                       // the target itself.
                       push(l.body);
                     }
                   },
                   [&](PyExpr::Attribute& a) { push(a.value); },
                   [&](PyExpr::Subscript& s) { push(s.value), push(s.index); },
                   [&](PyExpr::Slice& s) { push(s.value), push(s.lower), push(s.upper); },
                   [&](PyExpr::Await& x) { push(x.operand); },
                   [&](PyExpr::Not& x) { push(x.operand); },
                   [&](PyExpr::Neg& x) { push(x.operand); },
                   [&](PyExpr::Starred& x) { push(x.operand); },
                   [&](PyExpr::List& l) {
                     for (PyExpr& x : l.elements) work.push_back(&x);
                   },
                   [&](PyExpr::Tuple& t) {
                     for (PyExpr& x : t.elements) work.push_back(&x);
                   },
                   [&](PyExpr::Dict& d) {
                     for (auto& kv : d.entries) {
                       work.push_back(&kv.first);
                       work.push_back(&kv.second);
                     }
                   },
                   [](auto&) {},
               },
               cur->node);
  }
  return expr;
}

// For keywords `sep` (literal) and `end` (pass-through) with arguments `a, b`, the positional part
// is `a` and the pairs are `sep=<literal>, end=b`. Pairs keep the order of `kwargs`.
std::pair<std::vector<PyExpr>, std::vector<std::pair<std::string, PyExpr>>> bind_kwargs(
    const KwList& kwargs, std::vector<PyExpr> args) {
  std::size_t pass = 0;
  for (const auto& kw : kwargs)
    if (std::holds_alternative<KwSource::Arg>(kw.second.source)) ++pass;
  // The last `pass` arguments fill the pass-through keywords in order.
  std::size_t split = args.size() >= pass ? args.size() - pass : 0;
  std::vector<PyExpr> positional;
  positional.reserve(split);
  for (std::size_t i = 0; i < split; ++i) positional.push_back(std::move(args[i]));
  std::vector<std::pair<std::string, PyExpr>> pairs;
  std::size_t next = split;
  for (const auto& [keyword, source] : kwargs) {
    if (const auto* lit = std::get_if<KwSource::Literal>(&source.source)) {
      // Copied, because `kwargs` is const and its literals may be bound again for another call.
      pairs.emplace_back(keyword, python_emitter::deep_copy(lit->value));
    } else if (next < args.size()) {
      // When arguments run short, `split` is 0 and the earlier pass-through keywords are filled
      // first; those left over are omitted from the call.
      pairs.emplace_back(keyword, std::move(args[next++]));
    }
  }
  return {std::move(positional), std::move(pairs)};
}

// The arity includes the receiver as slot 0. Arity 3 with slot 1 a unit gives `lambda _ov_recv,
// _ov_a1, _ov_a2: _ov_recv.m(_ov_a2)` for the path `m`.
PyExpr receiver_lambda(const std::vector<std::string>& path, unsigned arity, Receiver kind,
                       const KwList& kwargs, const std::vector<unsigned>& unit_slots) {
  PyExpr callee = attr_path(name_expr("_ov_recv"), path);
  // An attribute read is not a call, so arity, keywords and unit slots play no part in it.
  if (kind == Receiver::Attribute) return PyExpr::Lambda{{"_ov_recv"}, boxed(std::move(callee))};
  // An arity of 0 is raised to 1, since the receiver is a parameter in any case.
  unsigned a = std::max(arity, 1u);
  std::vector<std::string> params{"_ov_recv"};
  std::vector<PyExpr> args;
  // Starting at 1 keeps the number in each name equal to its slot, so `unit_slots` needs no
  // offset.
  for (unsigned i = 1; i < a; ++i) {
    params.push_back("_ov_a" + std::to_string(i));
    if (!is_slot(unit_slots, i)) args.push_back(name_expr(params.back()));
  }
  PyExpr call = kwargs.empty() ? PyExpr(PyExpr::Call{boxed(std::move(callee)), std::move(args)})
                               : call_bound(std::move(callee), kwargs, std::move(args));
  return PyExpr::Lambda{std::move(params), boxed(std::move(call))};
}

// The starred parameter accepts any number of positional arguments and forwards none. With no
// arguments to bind, only literal keywords reach the call.
PyExpr nullary_lambda(const std::vector<std::string>& path, const KwList& kwargs) {
  PyExpr call = call_bound(dotted_path(path), kwargs, {});
  return PyExpr::Lambda{{"*_ov_a"}, boxed(std::move(call))};
}

// Every slot stays a parameter, so the lambda is called with the full curried arity. With arity 2
// and slot 0 a unit, it takes two parameters and passes on only the second.
PyExpr unit_dropping_lambda(const std::vector<std::string>& path, unsigned arity,
                            const std::vector<unsigned>& unit_slots, const KwList& kwargs) {
  std::vector<std::string> params = numbered_names("_ov_a", arity);
  std::vector<PyExpr> args;
  for (unsigned i = 0; i < arity; ++i)
    if (!is_slot(unit_slots, i)) args.push_back(name_expr(params[i]));
  PyExpr call = call_bound(dotted_path(path), kwargs, std::move(args));
  return PyExpr::Lambda{std::move(params), boxed(std::move(call))};
}

// The counterpart of `wrap_thunk_args` for externs used as values: the body is changed, not the
// arguments. With slot 1, `lambda a, b: g(a, b)` becomes `lambda a, b: g(a, lambda: b(None))`. An
// expression that is not a lambda is returned unchanged.
PyExpr thunk_params(PyExpr lambda, const std::vector<unsigned>& thunk_slots) {
  auto* l = std::get_if<PyExpr::Lambda>(&lambda.node);
  if (!l) return lambda;
  for (unsigned slot : thunk_slots) {
    if (slot >= l->params.size()) continue;
    // This reference stays valid through the substitution, which replaces the body but leaves the
    // parameter list alone.
    const std::string& param = l->params[slot];
    std::vector<PyExpr> none;
    none.push_back(PyExpr::None{});
    PyExpr thunk = PyExpr::Lambda{{}, boxed(PyExpr::Call{boxed(name_expr(param)), std::move(none)})};
    *l->body = subst_name(std::move(*l->body), param, thunk);
  }
  return lambda;
}

KwSource lower_extern_arg(const ExternArg& arg) {
  return std::visit(
      support::overloaded{
          [](const ExternArg::Str& s) { return KwSource{KwSource::Literal{PyExpr::Str{s.value}}}; },
          [](const ExternArg::Int& i) {
            // A negative default is the negation of its literal; the most
            // negative integer has no positive literal and is written as is.
            if (i.value < 0 && i.value != std::numeric_limits<std::int64_t>::min()) {
              // Excluding the minimum also keeps `-i.value` from overflowing. A value of -5
              // becomes `Neg` over `Int` 5.
              return KwSource{KwSource::Literal{PyExpr::Neg{boxed(PyExpr::Int{-i.value})}}};
            }
            return KwSource{KwSource::Literal{PyExpr::Int{i.value}}};
          },
          [](const ExternArg::Float& x) {
            // Negative zero and NaN do not compare below zero, so both reach the plain `Float`
            // below.
            if (x.value < 0) {
              return KwSource{KwSource::Literal{PyExpr::Neg{boxed(PyExpr::Float{-x.value})}}};
            }
            return KwSource{KwSource::Literal{PyExpr::Float{x.value}}};
          },
          [](const ExternArg::Bool& b) {
            return KwSource{KwSource::Literal{PyExpr::Bool{b.value}}};
          },
          [](const ExternArg::PassThrough&) { return KwSource{KwSource::Arg{}}; },
      },
      static_cast<const ExternArgVariant&>(arg));
}

// Follows the return side of the arrows, counting parameters from 0: `int -> unit -> str` gives
// slot 1. A final `unit` result is not a parameter and is not recorded, and a parameter that is
// itself a function is not searched. Slots come out in ascending order, and a type that is not a
// function gives none.
std::vector<unsigned> unit_param_slots(const TypeExpr& type) {
  std::vector<unsigned> slots;
  const TypeExpr* cur = &type;
  unsigned position = 0;
  while (const auto* fun = std::get_if<TypeExpr::Fun>(cur)) {
    const auto* param = std::get_if<TypeExpr::Named>(fun->param.get());
    if (param && param->name == "unit" && param->args.empty()) slots.push_back(position);
    ++position;
    cur = fun->ret.get();
  }
  return slots;
}

PyExpr call0(std::string_view fn) { return PyExpr::Call{boxed(name_expr(std::string(fn))), {}}; }

PyExpr call1(std::string_view fn, PyExpr arg) {
  std::vector<PyExpr> args;
  args.push_back(std::move(arg));
  return PyExpr::Call{boxed(name_expr(std::string(fn))), std::move(args)};
}

}  // namespace lowering
