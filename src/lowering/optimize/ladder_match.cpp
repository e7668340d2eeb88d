// Matches lowered to plain `if` statements: lookups (`List.get`, `List.head`,
// `Map.tryFind` matched with `Some`/`None`, without building the option) and
// ladders of `isinstance` tests over `Ok`/`Error` or `Some`/`None`.
#include <algorithm>
#include <utility>

#include "lowering/lowerer.h"
#include "runtime/syntax_builders.h"
#include "types/names.h"

namespace lowering {

using namespace parser::ast;
using runtime::append_stmts;
using runtime::isinstance_test;
using runtime::name_expr;

namespace {

// The tail of a ladder whose unguarded arms leave some value unmatched, so such a value raises
// instead of falling out of the match silently.
Stmts raise_non_exhaustive() {
  Stmts out;
  out.push_back(PyStmt::RaiseRuntimeError{"non-exhaustive match"});
  return out;
}

// Gives `bind_irrefutable` the same `py_binder_name` mapping that the plain variable cases below
// call directly, so a name is spelled alike however deep it is bound. The closure holds `L` by
// reference and must not outlive it.
Namer binder_namer(Lowerer& L) {
  return [&L](std::string_view n) { return L.py_binder_name(n); };
}

// Pointer subtraction, so `arm` must point into `arms` itself; a pointer to a copied arm would
// give a meaningless index.
std::size_t index_of(const std::vector<MatchArm>& arms, const MatchArm* arm) {
  return static_cast<std::size_t>(arm - arms.data());
}

// The library call a lookup match reads from, with its arguments in call order.
struct Lookup {
  std::string member;
  // Borrowed from the scrutinee's tree, which must outlive the lookup.
  std::vector<const Expr*> args;
};

// Recognises only a call with exactly the member's argument count: `List.get i` alone is still a
// function, and declines.
std::optional<Lookup> lookup_call(const Expr& scrutinee) {
  Lookup lookup;
  const Expr& head = flatten_app(scrutinee, lookup.args);
  std::optional<std::string> qualified = types::qualified_name(head);
  if (!qualified) return std::nullopt;
  const std::size_t n = lookup.args.size();
  if ((*qualified == "List.get" && n == 2) || (*qualified == "List.head" && n == 1) ||
      (*qualified == "Map.tryFind" && n == 2)) {
    lookup.member = std::move(*qualified);
    return lookup;
  }
  return std::nullopt;
}

// Values that can be named more than once without a temporary.
bool is_atom(const PyExpr& e) {
  return e.is<PyExpr::Int>() || e.is<PyExpr::Float>() || e.is<PyExpr::Str>() ||
         e.is<PyExpr::Bool>() || e.is<PyExpr::Name>() || e.is<PyExpr::None>();
}

}  // namespace

// Whether the pattern matches any value of its shape without a test. Tuples are checked
// recursively, so `(a, (_, b))` passes, while `(a, Some b)` does not because its inner constructor
// could fail.
bool simple_irrefutable(const Pattern& pattern) {
  if (std::holds_alternative<Pattern::Wildcard>(pattern) ||
      std::holds_alternative<Pattern::Var>(pattern)) {
    return true;
  }
  const auto* tuple = std::get_if<Pattern::Tuple>(&pattern);
  return tuple != nullptr && std::all_of(tuple->elems.begin(), tuple->elems.end(),
                                         [](const Pattern& e) { return simple_irrefutable(e); });
}

// Accepts exactly two unguarded arms, `Some p` and `None`, in either order, and returns them by
// role. A guard declines because a failed one would have to go on to another arm, which a two-way
// `if` cannot express. The result points into `arms`.
std::optional<OptionArms> option_arms(const std::vector<MatchArm>& arms) {
  if (arms.size() != 2 || arms[0].guard || arms[1].guard) return std::nullopt;
  const auto* first = std::get_if<Pattern::Ctor>(&arms[0].pattern);
  const auto* second = std::get_if<Pattern::Ctor>(&arms[1].pattern);
  if (first == nullptr || second == nullptr) return std::nullopt;
  auto is_some = [](const Pattern::Ctor& c) {
    return c.name == "Some" && c.args.size() == 1 && simple_irrefutable(c.args[0]);
  };
  auto is_none = [](const Pattern::Ctor& c) { return c.name == "None" && c.args.empty(); };
  if (is_some(*first) && is_none(*second)) {
    return OptionArms{&first->args[0], &arms[0], &arms[1]};
  }
  if (is_none(*first) && is_some(*second)) {
    return OptionArms{&second->args[0], &arms[1], &arms[0]};
  }
  return std::nullopt;
}

// Makes the same two checks with which `try_lower_lookup_match` declines, without lowering
// anything or using up a temporary. Keep the two in step.
bool is_lookup_match(const Expr& scrutinee, const std::vector<MatchArm>& arms) {
  return option_arms(arms).has_value() && lookup_call(scrutinee).has_value();
}

// Emits one `if` whose test asks whether the element exists and whose `Some` branch reads it. An
// empty optional means declined, and is returned before anything is lowered; an error comes only
// from lowering an operand or an arm.
LowerResult<std::optional<Stmts>> Lowerer::try_lower_lookup_match(
    const Expr& scrutinee, const std::vector<MatchArm>& arms, const Locals& locals,
    const std::optional<std::string>& target) {
  std::optional<OptionArms> shape = option_arms(arms);
  if (!shape) return std::optional<Stmts>{};
  std::optional<Lookup> lookup = lookup_call(scrutinee);
  if (!lookup) return std::optional<Stmts>{};

  // Each argument is read twice, by the test and by the element: anything
  // but an atom is taken into a temporary. An atom that may not be read
  // later is taken too once a later argument computes something.
  Stmts out;
  std::vector<PyExpr> args;
  std::vector<std::size_t> unread;
  // Moves the value into a fresh temporary and leaves that temporary's name in its place, so later
  // copies repeat a name and not the computation.
  auto take = [&](PyExpr& value) {
    std::string tmp = fresh_tmp();
    out.push_back(PyStmt::Assign{tmp, std::move(value)});
    value = name_expr(std::move(tmp));
  };
  for (const Expr* arg : lookup->args) {
    ORVEL_LTRY(lowered, lower_value(*arg, locals));
    // Earlier atoms must be saved before this argument's statements are appended, or they would be
    // read after its effects. For `List.get i (f xs)`, with `i` not readable later, the output is
    // `t0 = i`, then `t1 = f(xs)`, and the test uses `t0` and `t1`.
    if (!lowered.stmts.empty() || !is_atom(lowered.value)) {
      for (std::size_t i : unread) take(args[i]);
      unread.clear();
    }
    append_stmts(out, std::move(lowered.stmts));
    args.push_back(std::move(lowered.value));
    if (!is_atom(args.back())) {
      take(args.back());
    } else if (!may_read_later(args.back())) {
      unread.push_back(args.size() - 1);
    }
  }

  PyExpr test;
  PyExpr element;
  // The test and the element each need a tree of their own, so arguments are copied and never
  // moved out of `args`.
  auto copy = [&args](std::size_t i) { return python_emitter::deep_copy(args[i]); };
  // Arguments are index, then list, giving `0 <= i < len(xs)`. The lower bound matters because
  // Python reads `xs[-1]` as the last element. With three elements, index 2 takes the `Some` arm,
  // while 3 and -1 take `None`.
  if (lookup->member == "List.get") {
    std::vector<PyExpr> len_args;
    len_args.push_back(copy(1));
    PyExpr::Compare chain;
    chain.left = std::make_unique<PyExpr>(PyExpr::Int{0});
    chain.ops = {python_emitter::PyBinOp::LtE, python_emitter::PyBinOp::Lt};
    chain.comparators.push_back(copy(0));
    chain.comparators.push_back(
        PyExpr::Call{std::make_unique<PyExpr>(name_expr("len")), std::move(len_args)});
    test = std::move(chain);
    element = PyExpr::Subscript{std::make_unique<PyExpr>(copy(1)), std::make_unique<PyExpr>(copy(0))};
  } else if (lookup->member == "List.head") {
    // An empty Python list is false, so the list is its own test and `xs[0]` is read only when
    // there is an element.
    test = copy(0);
    element = PyExpr::Subscript{std::make_unique<PyExpr>(copy(0)),
                                std::make_unique<PyExpr>(PyExpr::Int{0})};
  } else {
    // Arguments are key, then map. Testing with `in` keeps a key whose stored value is Python's
    // `None` in the `Some` arm.
    PyExpr::Compare in;
    in.left = std::make_unique<PyExpr>(copy(0));
    in.ops = {python_emitter::PyBinOp::In};
    in.comparators.push_back(copy(1));
    test = std::move(in);
    element = PyExpr::Subscript{std::make_unique<PyExpr>(copy(1)), std::make_unique<PyExpr>(copy(0))};
  }

  ArmScope scope = enter_arm(arms, index_of(arms, shape->some_arm), locals);
  Stmts some_body;
  const Pattern& payload = *shape->payload;
  // The element is read inside the branch, after the test has passed. A wildcard payload matches
  // neither case below, so no read is emitted for it.
  if (const auto* var = std::get_if<Pattern::Var>(&payload)) {
    some_body.push_back(PyStmt::Assign{py_binder_name(var->name), std::move(element)});
  } else if (std::holds_alternative<Pattern::Tuple>(payload)) {
    // The temporary only names the parts of nested tuples; it is never assigned.
    const std::string base = fresh_tmp();
    bind_irrefutable(payload, std::move(element), base, binder_namer(*this), some_body);
  }
  ORVEL_LTRY(body, lower_arm_body(shape->some_arm->body, scope.locals, target));
  append_stmts(some_body, std::move(body));
  exit_arm(std::move(scope));

  // The `None` arm binds nothing, so it needs no scope of its own.
  ORVEL_LTRY(none_body, lower_arm_body(shape->none_arm->body, locals, target));
  out.push_back(PyStmt::If{std::move(test), std::move(some_body), std::move(none_body)});
  return std::optional<Stmts>{std::move(out)};
}

// Lowers the match in three passes: classify the arms, lower each into a `Piece`, then join the
// pieces from last to first. An empty optional means declined.
LowerResult<std::optional<Stmts>> Lowerer::try_lower_ladder_match(
    const Expr& scrutinee, const std::vector<MatchArm>& arms, const Locals& locals,
    const std::optional<std::string>& target) {
  // The ladder's view of one arm: the class it tests (none for a catch-all)
  // and its payload pattern.
  struct Shaped {
    const MatchArm* arm = nullptr;
    std::optional<std::string> cls;
    const Pattern* payload = nullptr;
    const std::string* binder = nullptr;  // a variable catch-all
  };
  enum class FamilyKind { Unset, Result, Option };
  FamilyKind family = FamilyKind::Unset;
  std::vector<Shaped> shaped;
  for (const MatchArm& arm : arms) {
    const Pattern& p = arm.pattern;
    if (std::holds_alternative<Pattern::Wildcard>(p)) {
      shaped.push_back(Shaped{&arm, std::nullopt, nullptr, nullptr});
      // An unguarded catch-all ends the ladder. Arms after it can never run, so they are not
      // examined and cannot cause a decline.
      if (!arm.guard) break;
      continue;
    }
    if (const auto* var = std::get_if<Pattern::Var>(&p)) {
      shaped.push_back(Shaped{&arm, std::nullopt, nullptr, &var->name});
      if (!arm.guard) break;
      continue;
    }
    const auto* ctor = std::get_if<Pattern::Ctor>(&p);
    if (ctor == nullptr) return std::optional<Stmts>{};
    if (ctor->name == "Ok" || ctor->name == "Error" || ctor->name == "Some") {
      const FamilyKind own = ctor->name == "Some" ? FamilyKind::Option : FamilyKind::Result;
      // All constructor arms must belong to one family, since the exhaustiveness check below knows
      // just two classes.
      if (family != FamilyKind::Unset && family != own) return std::optional<Stmts>{};
      if (ctor->args.size() != 1 || !simple_irrefutable(ctor->args[0])) {
        return std::optional<Stmts>{};
      }
      family = own;
      shaped.push_back(Shaped{&arm, ctor->name, &ctor->args[0], nullptr});
    } else if (ctor->name == "None") {
      if (family == FamilyKind::Result || !ctor->args.empty()) return std::optional<Stmts>{};
      family = FamilyKind::Option;
      shaped.push_back(Shaped{&arm, std::string("None_"), nullptr, nullptr});
    } else {
      return std::optional<Stmts>{};
    }
  }
  // Catch-alls alone give no class to test, so the match is declined.
  if (family == FamilyKind::Unset) return std::optional<Stmts>{};
  // After a guarded arm the remaining arms follow as sibling statements, not in an `else`, so a
  // body that assigned `target` and carried on would run into them.
  if (target && std::any_of(shaped.begin(), shaped.end(),
                            [](const Shaped& s) { return s.arm->guard != nullptr; })) {
    return std::optional<Stmts>{};
  }

  // Set only once no decline is possible, so a declined match does not mark a family as used here.
  if (family == FamilyKind::Result) {
    uses_result = true;
  } else {
    uses_option = true;
  }
  ORVEL_LTRY(lowered, lower_value(scrutinee, locals));
  Stmts out = std::move(lowered.stmts);
  // A guard that fails runs before the tests after it.
  const bool guarded = std::any_of(shaped.begin(), shaped.end(),
                                   [](const Shaped& s) { return s.arm->guard != nullptr; });
  std::string subject = subject_name(std::move(lowered.value), out, guarded);
  // Nested payload parts are named "{subject}_{i}…" unless the module binds
  // a name of that shape itself; then they take a temporary's name instead.
  std::optional<std::string> parts_base;
  // Decided on first use and then shared by every arm, so at most one temporary is spent on it.
  auto part_base = [&](const std::string& base) -> const std::string& {
    if (parts_base) return *parts_base;
    bool taken = binds_name_with_prefix(base + "_");
    parts_base = taken ? fresh_tmp() : base;
    return *parts_base;
  };

  bool has_catch_all = false;
  {
    bool first_class = false;
    bool second_class = false;
    const std::string first = family == FamilyKind::Result ? "Ok" : "Some";
    const std::string second = family == FamilyKind::Result ? "Error" : "None_";
    for (const Shaped& s : shaped) {
      // A guarded arm may fail and so covers nothing. `Ok x | Error e` is exhaustive, but `Ok x
      // when g | Error e` still needs the raise.
      if (s.arm->guard) continue;
      if (!s.cls) has_catch_all = true;
      else if (*s.cls == first) first_class = true;
      else if (*s.cls == second) second_class = true;
    }
    has_catch_all = has_catch_all || (first_class && second_class);
  }

  struct Piece {
    std::optional<PyExpr> test;
    Stmts body;
    bool guarded = false;
  };
  std::vector<Piece> pieces;
  pieces.reserve(shaped.size());
  Stmts hoisted;
  for (const Shaped& s : shaped) {
    ArmScope scope = enter_arm(arms, index_of(arms, s.arm), locals);
    // All guards share `hoisted`, which is emitted ahead of the whole ladder, at a point where no
    // arm has bound its payload yet.
    ORVEL_LTRY(guard, lower_guard(s.arm->guard.get(), scope.locals, hoisted));
    ORVEL_LTRY(body, lower_arm_body(s.arm->body, scope.locals, target));
    Piece piece;
    if (s.payload != nullptr) {
      PyExpr field = PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(subject)), "_0"};
      bind_irrefutable(*s.payload, std::move(field), part_base(subject), binder_namer(*this),
                       piece.body);
    } else if (s.binder != nullptr) {
      piece.body.push_back(PyStmt::Assign{py_binder_name(*s.binder), name_expr(subject)});
    }
    exit_arm(std::move(scope));
    // The payload is already bound in `piece.body`, so the guard can read it. The inner `if` has
    // no `else`: a failed guard drops through to whatever is joined after the piece.
    if (guard) {
      Stmts guarded;
      guarded.push_back(PyStmt::If{std::move(*guard), std::move(body), {}});
      append_stmts(piece.body, std::move(guarded));
      piece.guarded = true;
    } else {
      append_stmts(piece.body, std::move(body));
    }
    if (s.cls) piece.test = isinstance_test(subject, *s.cls);
    pieces.push_back(std::move(piece));
  }

  Stmts rest = has_catch_all ? Stmts{} : raise_non_exhaustive();
  // Built backwards because each piece wraps or precedes the finished `rest`. For `Some x when g |
  // Some x | None`, the `None` body becomes `rest`, the second arm wraps it as `if`/`else`, and
  // the guarded arm is placed before both.
  for (std::size_t i = pieces.size(); i-- > 0;) {
    Piece& piece = pieces[i];
    const bool last = i + 1 == pieces.size();
    if (piece.test && piece.guarded) {
      Stmts next;
      next.push_back(PyStmt::If{std::move(*piece.test), std::move(piece.body), {}});
      append_stmts(next, std::move(rest));
      rest = std::move(next);
    } else if (piece.test) {
      // With a class test on the last arm, coverage must come from both classes, as an unguarded
      // catch-all would itself be last. The other class has been handled by then, so the test is
      // dropped.
      if (last && has_catch_all) {
        rest = std::move(piece.body);
      } else {
        Stmts next;
        next.push_back(PyStmt::If{std::move(*piece.test), std::move(piece.body), std::move(rest)});
        rest = std::move(next);
      }
    } else if (piece.guarded) {
      // A guarded catch-all has no class test: it binds, tries its guard, and the remaining arms
      // follow.
      append_stmts(piece.body, std::move(rest));
      rest = std::move(piece.body);
    } else {
      // An unguarded catch-all is the last piece, so the `rest` it replaces is still empty.
      rest = std::move(piece.body);
    }
  }
  append_stmts(out, std::move(hoisted));
  append_stmts(out, std::move(rest));
  return std::optional<Stmts>{std::move(out)};
}

}  // namespace lowering
