// Specialised decoders for `Decode.decodeString`: classification of the
// decoder, the lowering of its embedded expressions, and the walk that checks
// the parsed JSON value.
#include "lowering/optimize/decode_spec.h"

#include <algorithm>
#include <optional>

#include "lowering/optimize/fold_loop.h"
#include "lowering/python_limits.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"
#include "types/names.h"

namespace lowering {

namespace ast = parser::ast;
using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
using runtime::boxed;
using runtime::call_named;
using runtime::name_expr;

namespace decode_spec {

namespace {

// Python refuses a function whose blocks (`for`, `try`, `except`) nest more
// than 20 deep. The specialised code stays below that and within what the
// loops and handlers open around the call leave; a deeper decoder (a
// `Decode.oneOf` with many alternatives, say) takes the ordinary path.
constexpr unsigned kMaxSpecialisedBlocks = 16;

// Module-level decoders may refer to one another in long chains; past this
// many nested classifications the call simply takes the ordinary path.
constexpr unsigned kMaxClassifyDepth = 512;

PyExpr str(std::string text) { return PyExpr::Str{std::move(text)}; }

// The operand is moved to the heap because the syntax nodes hold their children through
// `unique_ptr`; the caller's expression is used up by the call.
PyExpr attr(PyExpr value, std::string attribute) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(std::move(value)), std::move(attribute)};
}

PyExpr binop(PyBinOp op, PyExpr left, PyExpr right) {
  return PyExpr::BinOp{op, std::make_unique<PyExpr>(std::move(left)),
                       std::make_unique<PyExpr>(std::move(right))};
}

PyExpr not_(PyExpr operand) { return PyExpr::Not{std::make_unique<PyExpr>(std::move(operand))}; }

// The fold over the comma operator pushes left to right, so the Python arguments keep the order
// given here. Pushing one by one lets the expressions be moved, where an initializer list would
// have to copy them.
template <class... Args>
std::vector<PyExpr> exprs(Args&&... args) {
  std::vector<PyExpr> out;
  (out.push_back(std::forward<Args>(args)), ...);
  return out;
}

// Takes the name of a Python variable, not an expression, so the value under test can be mentioned
// again in the check or its message without being computed twice.
PyExpr isinstance(std::string_view value, PyExpr cls) {
  return call_named("isinstance", exprs(name_expr(std::string(value)), std::move(cls)));
}

PyStmt raise_value_error(PyExpr message) {
  return PyStmt::Raise{call_named("ValueError", exprs(std::move(message)))};
}

// `if not cond: raise ValueError("expected <what>, got " + type(v).__name__)`.
PyStmt guard(std::string_view value, PyExpr cond, std::string_view what) {
  PyExpr found = attr(call_named("type", exprs(name_expr(std::string(value)))), "__name__");
  // The type name is read when the generated code runs. Where an int is wanted, a JSON string
  // gives "expected an int, got str" and a JSON null gives "expected an int, got NoneType".
  PyExpr message = binop(PyBinOp::Add, str("expected " + std::string(what) + ", got "),
                         std::move(found));
  Stmts raise;
  raise.push_back(raise_value_error(std::move(message)));
  return PyStmt::If{not_(std::move(cond)), std::move(raise), {}};
}

// `if not cond: raise ValueError(message)` with a fixed message.
PyStmt container_check(std::string_view value, std::string_view cls, std::string message) {
  Stmts raise;
  raise.push_back(raise_value_error(str(std::move(message))));
  return PyStmt::If{not_(isinstance(value, name_expr(std::string(cls)))), std::move(raise), {}};
}

PyExpr take(std::deque<PyExpr>& configs) {
  // lower_configs made one config per embedded expression, in this order.
  if (configs.empty()) return PyExpr::None{};
  // Each config is moved out once, so the walk must call this exactly where `lower_configs`
  // visited an embedded expression. One call too many or out of turn would shift each later key,
  // function or message onto the wrong node.
  PyExpr front = std::move(configs.front());
  configs.pop_front();
  return front;
}

std::optional<Plan> classify(const Lowerer& l, const ast::Expr& decoder, const Locals& locals,
                             const NameSet& bound, NameSet& visiting, unsigned depth);

// Dereferences without a test, so callers must have ruled out nullopt first.
std::unique_ptr<Plan> boxed(std::optional<Plan> plan) {
  return std::make_unique<Plan>(std::move(*plan));
}

// Builds the plan by recursion over the decoder expression and emits no code. A single part that
// is not recognised makes the entire result nullopt, since a plan cannot mix specialised and
// ordinary decoders.
std::optional<Plan> classify(const Lowerer& l, const ast::Expr& decoder, const Locals& locals,
                             const NameSet& bound, NameSet& visiting, unsigned depth) {
  if (depth > kMaxClassifyDepth) return std::nullopt;
  auto inner = [&](const ast::Expr& e) {
    return classify(l, e, locals, bound, visiting, depth + 1);
  };

  if (const auto* var = std::get_if<ast::ExprKind::Var>(&decoder.kind)) {
    // A local of the same name hides the module-level value, so it must not be inlined. A name
    // already in `visiting` means the definition refers back to itself, and following it would
    // recurse without end.
    if (locals.count(var->name) || visiting.count(var->name)) return std::nullopt;
    auto it = l.module_values.find(var->name);
    if (it == l.module_values.end() || !it->second) return std::nullopt;
    // Inlined here, the definition's names must mean what they meant there.
    NameSet free;
    fold_loop::collect_free(*it->second, NameSet{}, free);
    for (const std::string& n : free)
      if (bound.count(n)) return std::nullopt;
    visiting.insert(var->name);
    auto plan = inner(*it->second);
    // Removed again whether or not the inner classification succeeded: `visiting` holds the
    // current chain, not every name seen. That way `Decode.map2 f name name` can inline `name`
    // twice, while a cycle is still caught.
    visiting.erase(var->name);
    return plan;
  }

  std::vector<const ast::Expr*> args;
  // Splits a curried application into its head and arguments: `Decode.field "age" Decode.int`
  // gives the head `Decode.field` and two arguments. The argument counts tested below therefore
  // also turn away partial applications such as `Decode.field "age"`.
  const ast::Expr& head = flatten_app(decoder, args);
  auto q = types::qualified_name(head);
  if (!q) return std::nullopt;
  const std::string& f = *q;
  const std::size_t n = args.size();
  if (n == 0) {
    if (f == "Decode.string") return Plan{Plan::String{}};
    if (f == "Decode.int") return Plan{Plan::Int{}};
    if (f == "Decode.float") return Plan{Plan::Float{}};
    if (f == "Decode.bool") return Plan{Plan::Bool{}};
    return std::nullopt;
  }
  if (f == "Decode.field" && n == 2) {
    auto field = inner(*args[1]);
    if (!field) return std::nullopt;
    return Plan{Plan::Field{args[0], boxed(std::move(field))}};
  }
  if ((f == "Decode.list" || f == "Decode.nullable") && n == 1) {
    auto element = inner(*args[0]);
    if (!element) return std::nullopt;
    if (f == "Decode.list") return Plan{Plan::List{boxed(std::move(element))}};
    return Plan{Plan::Nullable{boxed(std::move(element))}};
  }
  // Zero means the head is not one of the map combinators. The function comes before the decoders,
  // so `Decode.map2 f a b` has three arguments, `decoders` is 2 and the test is 3 == 2 + 1;
  // `args[0]` is `f` and the loop starts at 1.
  const std::size_t decoders = f == "Decode.map"    ? 1
                               : f == "Decode.map2" ? 2
                               : f == "Decode.map3" ? 3
                               : f == "Decode.map4" ? 4
                                                    : 0;
  if (decoders > 0 && n == decoders + 1) {
    Plan::Map map{{}, args[0]};
    for (std::size_t i = 1; i < n; ++i) {
      auto plan = inner(*args[i]);
      if (!plan) return std::nullopt;
      map.decoders.push_back(std::move(*plan));
    }
    return Plan{std::move(map)};
  }
  if (f == "Decode.succeed" && n == 1) return Plan{Plan::Succeed{args[0]}};
  if (f == "Decode.fail" && n == 1) return Plan{Plan::Fail{args[0]}};
  if (f == "Decode.oneOf" && n == 1) {
    // The alternatives must be written out as a list literal, because each becomes its own `try`
    // in the generated code. A list that is computed or named elsewhere is declined.
    const auto* list = std::get_if<ast::ExprKind::List>(&args[0]->kind);
    if (!list) return std::nullopt;
    Plan::OneOf one_of;
    for (const ast::Expr& alt : list->elems) {
      auto plan = inner(alt);
      if (!plan) return std::nullopt;
      one_of.alternatives.push_back(std::move(*plan));
    }
    return Plan{std::move(one_of)};
  }
  return std::nullopt;
}

// Lowers one embedded expression ahead of the walk. The statements it needs go to `out`, and
// exactly one config is pushed, which keeps the queue in step with the plan.
Status lower_config(Lowerer& l, const ast::Expr& expr, const Locals& locals, Stmts& out,
                    std::deque<PyExpr>& configs) {
  ORVEL_LTRY(lowered, l.lower_value(expr, locals));
  for (PyStmt& s : lowered.stmts) out.push_back(std::move(s));
  if (l.may_read_later(lowered.value)) {
    configs.push_back(std::move(lowered.value));
    return ok();
  }
  // The walk may place a config inside a `for` body, where an inline expression would be computed
  // again for each element. Assigning it to a temporary computes it once, at this point in the
  // order.
  std::string tmp = l.fresh_tmp();
  out.push_back(PyStmt::Assign{tmp, std::move(lowered.value)});
  configs.push_back(name_expr(std::move(tmp)));
  return ok();
}

}  // namespace

PyExpr call(std::string_view fn, std::vector<PyExpr> args) {
  return call_named(fn, std::move(args));
}

// Counts only what Python counts as a block, so the `if` that a nullable decoder emits adds
// nothing. A list adds its `for`, and sibling decoders of a map run one after another, so the
// deepest of them decides.
unsigned block_depth(const Plan& plan) {
  return std::visit(
      support::overloaded{
          [](const Plan::Field& x) { return block_depth(*x.decoder); },
          [](const Plan::List& x) { return 1 + block_depth(*x.element); },
          [](const Plan::Nullable& x) { return block_depth(*x.inner); },
          [](const Plan::Map& x) {
            unsigned deepest = 0;
            for (const Plan& d : x.decoders) deepest = std::max(deepest, block_depth(d));
            return deepest;
          },
          [](const Plan::OneOf& x) {
            // Alternative k runs in the `try` nested in k - 1 handlers (a
            // handler is two blocks); the final `raise` sits in the last one.
            const auto n = static_cast<unsigned>(x.alternatives.size());
            // With two plain alternatives this is 4: the second `try` sits in the first handler at
            // depth 3, and the final `raise` is in the second handler at depth 4. An empty list
            // gives 0, as just the `raise` is emitted.
            unsigned deepest = 2 * n;
            for (unsigned k = 1; k <= n; ++k)
              deepest = std::max(deepest, 2 * k - 1 + block_depth(x.alternatives[k - 1]));
            return deepest;
          },
          [](const auto&) { return 0u; },
      },
      plan.node);
}

std::optional<Plan> classify_decoder(const Lowerer& lowerer, const ast::Expr& decoder,
                                     const Locals& locals, const NameSet& bound,
                                     NameSet& visiting) {
  auto plan = classify(lowerer, decoder, locals, bound, visiting, 0);
  if (!plan) return plan;
  // One more block: the `try` around the whole walk.
  const unsigned blocks = 1 + block_depth(*plan);
  // Both limits count the outer `try`. Seven plain alternatives in a `Decode.oneOf` need 2 * 7 + 1
  // = 15 blocks and pass the first test; eight need 17 and are declined. The second test adds the
  // blocks already open around the call.
  if (blocks > kMaxSpecialisedBlocks || lowerer.open_blocks + blocks > kMaxNestedBlocks)
    return std::nullopt;
  return plan;
}

// Visits the plan in the order `emit_plan` takes configs: a field's key before its decoder, a
// map's function before its decoders, alternatives from first to last. Changing the order in one
// of the two functions requires the same change in the other.
Status lower_configs(Lowerer& l, const Plan& plan, const Locals& locals, Stmts& out,
                     std::deque<PyExpr>& configs) {
  return std::visit(
      support::overloaded{
          [&](const Plan::Field& x) -> Status {
            ORVEL_LCHECK(lower_config(l, *x.key, locals, out, configs));
            return lower_configs(l, *x.decoder, locals, out, configs);
          },
          [&](const Plan::List& x) { return lower_configs(l, *x.element, locals, out, configs); },
          [&](const Plan::Nullable& x) { return lower_configs(l, *x.inner, locals, out, configs); },
          [&](const Plan::Map& x) -> Status {
            const unsigned arity = static_cast<unsigned>(x.decoders.size());
            // The function will be called with one positional argument per decoder, so it is
            // adapted to that arity before being lowered.
            ORVEL_LCHECK(lower_config(l, *l.adapt_arg(*x.fn, arity, locals), locals, out, configs));
            for (const Plan& d : x.decoders) ORVEL_LCHECK(lower_configs(l, d, locals, out, configs));
            return ok();
          },
          [&](const Plan::Succeed& x) { return lower_config(l, *x.value, locals, out, configs); },
          [&](const Plan::Fail& x) { return lower_config(l, *x.message, locals, out, configs); },
          [&](const Plan::OneOf& x) -> Status {
            for (const Plan& alt : x.alternatives)
              ORVEL_LCHECK(lower_configs(l, alt, locals, out, configs));
            return ok();
          },
          [](const auto&) { return ok(); },
      },
      plan.node);
}

// The checks go to `out` and the decoded value comes back as an expression that relies on them, so
// the caller must place it after those statements. `value_name` is a variable because the checks
// and the result may both read it.
PyExpr emit_plan(Lowerer& l, const Plan& plan, std::string_view value_name, Stmts& out,
                 std::deque<PyExpr>& configs) {
  const std::string v(value_name);
  return std::visit(
      support::overloaded{
          [&](const Plan::String&) -> PyExpr {
            out.push_back(guard(v, isinstance(v, name_expr("str")), "a string"));
            return name_expr(v);
          },
          [&](const Plan::Int&) -> PyExpr {
            // In Python `bool` is a subclass of `int`, so `isinstance(True, int)` holds. Without
            // the second test a JSON `true` would decode as an int.
            PyExpr cond = binop(PyBinOp::And, isinstance(v, name_expr("int")),
                                not_(isinstance(v, name_expr("bool"))));
            out.push_back(guard(v, std::move(cond), "an int"));
            return name_expr(v);
          },
          [&](const Plan::Float&) -> PyExpr {
            PyExpr numbers = PyExpr::Tuple{exprs(name_expr("int"), name_expr("float"))};
            PyExpr cond = binop(PyBinOp::And, isinstance(v, std::move(numbers)),
                                not_(isinstance(v, name_expr("bool"))));
            out.push_back(guard(v, std::move(cond), "a float"));
            // JSON `3` is loaded as an int, and the conversion turns it into `3.0`. If the int is
            // too large for a float, the conversion raises inside the enclosing `try` and counts
            // as a decoding failure.
            return call_named("float", exprs(name_expr(v)));
          },
          [&](const Plan::Bool&) -> PyExpr {
            out.push_back(guard(v, isinstance(v, name_expr("bool")), "a bool"));
            return name_expr(v);
          },
          [&](const Plan::Field& x) -> PyExpr {
            PyExpr key = take(configs);
            // The check must precede the subscript, since a list or string would fail there with a
            // less useful message. A key missing from the object needs no check: the subscript
            // raises `KeyError`, which the enclosing `try` catches.
            out.push_back(container_check(v, "dict", "expected a JSON object"));
            std::string field = l.fresh_tmp();
            out.push_back(PyStmt::Assign{
                field, PyExpr::Subscript{std::make_unique<PyExpr>(name_expr(v)),
                                         std::make_unique<PyExpr>(std::move(key))}});
            return emit_plan(l, *x.decoder, field, out, configs);
          },
          [&](const Plan::List& x) -> PyExpr {
            out.push_back(container_check(v, "list", "expected a JSON array"));
            std::string list = l.fresh_tmp();
            out.push_back(PyStmt::Assign{list, PyExpr::List{}});
            std::string element = l.fresh_tmp();
            Stmts body;
            // The element's checks go into the loop body instead of `out`, so they run for each
            // item, and the first bad item raises and ends the whole list. Its configs are still
            // taken once, while the code is being generated.
            PyExpr item = emit_plan(l, *x.element, element, body, configs);
            body.push_back(PyStmt::Expr{
                PyExpr::Call{std::make_unique<PyExpr>(attr(name_expr(list), "append")), exprs(std::move(item))}});
            out.push_back(PyStmt::For{python_emitter::PyForTarget(element), name_expr(v), std::move(body)});
            return name_expr(list);
          },
          [&](const Plan::Nullable& x) -> PyExpr {
            std::string result = l.fresh_tmp();
            l.uses_option = true;
            Stmts absent;
            absent.push_back(PyStmt::Assign{result, l.nullary_value("None")});
            Stmts present;
            // The inner decoder reads the same variable `v`, but its checks land in the `else`
            // branch, so they never see a null. Both branches assign `result`, which is why it can
            // be read after the `if`.
            PyExpr inner = emit_plan(l, *x.inner, v, present, configs);
            present.push_back(PyStmt::Assign{result, call_named("Some", exprs(std::move(inner)))});
            out.push_back(PyStmt::If{binop(PyBinOp::Is, name_expr(v), PyExpr::None{}), std::move(absent),
                                     std::move(present)});
            return name_expr(result);
          },
          [&](const Plan::Map& x) -> PyExpr {
            // Taken before the decoders are walked, to match `lower_configs`. Each decoder then
            // examines the same value `v`, and their checks run from left to right before the
            // function is called.
            PyExpr fn = take(configs);
            std::vector<PyExpr> values;
            for (const Plan& d : x.decoders) values.push_back(emit_plan(l, d, v, out, configs));
            return PyExpr::Call{std::make_unique<PyExpr>(std::move(fn)), std::move(values)};
          },
          [&](const Plan::Succeed&) -> PyExpr { return take(configs); },
          [&](const Plan::Fail&) -> PyExpr {
            // The `raise` always leaves the walk, so the `None` returned next is a mere
            // placeholder that lets the surrounding node still build a valid expression.
            out.push_back(raise_value_error(take(configs)));
            return PyExpr::None{};
          },
          [&](const Plan::OneOf& x) -> PyExpr {
            std::string result = l.fresh_tmp();
            std::vector<Stmts> bodies;
            // The bodies are generated first to last because that is the order of the configs; the
            // nesting below has to be built last to first, so the two steps are separate.
            for (const Plan& alt : x.alternatives) {
              Stmts body;
              PyExpr value = emit_plan(l, alt, v, body, configs);
              // Assigned inside the alternative's own `try`, so an exception from computing the
              // value, such as one from a map function, also moves on to the next alternative.
              body.push_back(PyStmt::Assign{result, std::move(value)});
              bodies.push_back(std::move(body));
            }
            // Each alternative is tried in the handler of the one before.
            Stmts handler;
            handler.push_back(raise_value_error(str("Decode.oneOf: no decoder matched")));
            // Works from the inside out. For alternatives A and B, the first turn wraps B with the
            // final `raise` as its handler, and the second wraps A with B's `try` as its handler,
            // so A is tried first.
            for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
              Stmts wrapped;
              wrapped.push_back(
                  PyStmt::Try{std::move(*it), std::string("Exception"), std::nullopt, std::move(handler)});
              handler = std::move(wrapped);
            }
            for (PyStmt& s : handler) out.push_back(std::move(s));
            return name_expr(result);
          },
      },
      plan.node);
}

}  // namespace decode_spec

std::optional<LowerResult<Lowered>> Lowerer::try_decode_application(
    const std::vector<const ast::Expr*>& args, const Locals& locals) {
  // Nothing on the lowerer is changed until classification has succeeded, so a nullopt from here
  // or from the classifier leaves no unused import or flag behind.
  if (!decode_opt || args.size() != 2 || nested_module) return std::nullopt;
  NameSet bound(locals.begin(), locals.end());
  for (const NameSet& scope : scopes) bound.insert(scope.begin(), scope.end());
  NameSet visiting;
  auto plan = decode_spec::classify_decoder(*this, *args[0], locals, bound, visiting);
  if (!plan) return std::nullopt;

  uses_result = true;
  uses_exception = true;
  imports.insert("json");
  Stmts out;
  std::deque<PyExpr> configs;
  // The text is computed before the `try`, so that only a failure to decode
  // becomes an `Error`: an exception of the text's own code propagates as
  // it does from the ordinary call. A piped text is computed before the
  // decoder's configuration, which may read what computing it assigns.
  auto take_text = [&]() -> LowerResult<PyExpr> {
    ORVEL_LTRY(text, lower_value(*args[1], locals));
    for (PyStmt& s : text.stmts) out.push_back(std::move(s));
    // A text that is not simple is stored in a variable in `out`, which fixes its computation
    // before the `try`; left inline, it would run as the argument of `json.loads` inside it.
    return fold_loop::is_simple(text.value) ? std::move(text.value)
                                            : name_expr(name_for(std::move(text.value), out));
  };
  const bool piped = piped_args.contains(args[1]->id);
  std::optional<PyExpr> text;
  if (piped) {
    ORVEL_LTRY(first, take_text());
    // Configurations computed next may assign a `let mut` variable read here.
    if (!may_read_later(first)) first = name_expr(subject_name(std::move(first), out, true));
    text = std::move(first);
  }
  // These statements also precede the `try`, so an exception they raise propagates instead of
  // becoming an `Error`.
  ORVEL_LCHECK(decode_spec::lower_configs(*this, *plan, locals, out, configs));
  // In an ordinary call the text is the second argument, so it is computed after the decoder's
  // configuration.
  if (!piped) {
    ORVEL_LTRY(last, take_text());
    text = std::move(last);
  }

  using decode_spec::call;
  using decode_spec::exprs;
  std::string parsed = fresh_tmp();
  Stmts body;
  PyExpr loads = decode_spec::attr(name_expr("json"), "loads");
  // Parsing sits inside the `try`, so malformed JSON becomes an `Error` just as a value of the
  // wrong shape does.
  body.push_back(PyStmt::Assign{
      parsed, PyExpr::Call{std::make_unique<PyExpr>(std::move(loads)), exprs(std::move(*text))}});
  PyExpr decoded = decode_spec::emit_plan(*this, *plan, parsed, body, configs);
  std::string result = fresh_tmp();
  body.push_back(PyStmt::Assign{result, call_named("Ok", exprs(std::move(decoded)))});

  // `except … as e` makes `e` local to the function and unbinds it
  // afterwards, so where a user's `e` is in view the handler names a
  // temporary instead.
  bool e_in_view =
      bound.contains("e") || top_level_names.contains("e") || live_in_function("e");
  std::string exc = e_in_view ? fresh_tmp() : std::string("e");
  // For a missing field `age`, the record holds "KeyError" and the text of the exception, `'age'`.
  // Both are turned into strings inside the handler, while the exception's name is still bound.
  PyExpr kind = decode_spec::attr(call_named("type", exprs(name_expr(exc))), "__name__");
  PyExpr error = call_named("_Exception", exprs(std::move(kind), call_named("str", exprs(name_expr(exc)))));
  Stmts handler;
  handler.push_back(PyStmt::Assign{result, call_named("Error", exprs(std::move(error)))});
  // The `try` body ends by assigning `result` and the handler assigns it too, so the name returned
  // below is bound on either path.
  out.push_back(PyStmt::Try{std::move(body), std::string("Exception"), std::move(exc),
                            std::move(handler)});
  return LowerResult<Lowered>(Lowered{std::move(out), name_expr(std::move(result))});
}

}  // namespace lowering
