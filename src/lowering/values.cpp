// Expressions in value position: the dispatch over the expression kinds, the
// kinds lowered here (literals, operators, lambdas, conditionals, `try`,
// lists, tuples, record literals, field access, assignment) and the driver
// that walks the unbounded chains (operators, `elif`, prefix operators, `try`,
// pipelines) without native recursion.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "desugar/desugar.h"
#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"
#include "types/names.h"

namespace lowering {

using namespace parser::ast;
using value_steps::descend;
using value_steps::descend_into_block;
using value_steps::done;
using value_steps::Step;
using runtime::append_stmts;
using runtime::boxed;

namespace {

// The source operators are the first fifteen Python operators, in order.
python_emitter::PyBinOp py_op(BinOp op) {
  static_assert(static_cast<int>(BinOp::Add) == static_cast<int>(python_emitter::PyBinOp::Add));
  static_assert(static_cast<int>(BinOp::Ne) == static_cast<int>(python_emitter::PyBinOp::NotEq));
  static_assert(static_cast<int>(BinOp::Ge) == static_cast<int>(python_emitter::PyBinOp::GtE));
  static_assert(static_cast<int>(BinOp::Or) == static_cast<int>(python_emitter::PyBinOp::Or));
  return static_cast<python_emitter::PyBinOp>(static_cast<int>(op));
}

Step error(LowerError e) { return done(support::err(std::move(e))); }

Step hole_error(const ExprKind::Hole& hole) {
  std::string text = hole.name ? "?" + *hole.name : "?";
  return done(fail("cannot compile: unfilled hole `" + text + "`"));
}

// Elements lowered in order into one prelude.
// With `share`, an `Async` element is shared: it may be awaited each time it
// is read.
LowerResult<std::pair<Stmts, std::vector<PyExpr>>> lower_all(Lowerer& L,
                                                             const std::vector<Expr>& elems,
                                                             const Locals& locals,
                                                             bool share = true) {
  value_steps::OperandOrder ops(L);
  ops.values.reserve(elems.size());
  for (const Expr& e : elems) {
    ORVEL_LTRY(lowered, L.lower_value(e, locals));
    if (share) lowered.value = L.share_if_async(e, std::move(lowered.value));
    ops.add(std::move(lowered));
  }
  return std::pair<Stmts, std::vector<PyExpr>>{std::move(ops.stmts), std::move(ops.values)};
}

Step lower_fstr(Lowerer& L, const ExprKind::FStr& fstr, const Locals& locals) {
  return done(value_steps::lower_fstr_parts(L, fstr, 0, locals));
}

// Past this many enclosing lambdas, a lambda is not first tried as a Python
// `lambda` when its body may need statements: it is lifted at once, so that
// its body is lowered once. (Trying and then lifting lowers the body twice,
// which doubles the work at every level of nested lifted lambdas.)
constexpr unsigned kTriedLambdaDepth = 6;

bool is_head_needing_statements(const Lowerer& L, const Expr& head) {
  if (const auto* v = std::get_if<ExprKind::Var>(&head.kind)) {
    return L.receivers.count(v->name) || L.extern_unit_slots.count(v->name) ||
           L.extern_kwargs.count(v->name);
  }
  std::optional<std::string> q = types::qualified_name(head);
  return q && (*q == "List.fold" || *q == "Seq.fold" || *q == "Decode.decodeString");
}

// Whether lowering `expr` in value position may give statements: a syntactic
// over-approximation (a wrong "no" only costs a second lowering).
bool may_need_statements(const Lowerer& L, const Expr& expr) {
  std::vector<const Expr*> work{&expr};
  while (!work.empty()) {
    const Expr& e = *work.back();
    work.pop_back();
    const ExprKind& k = e.kind;
    if (std::holds_alternative<ExprKind::Match>(k) || std::holds_alternative<ExprKind::Block>(k) ||
        std::holds_alternative<ExprKind::Ce>(k) || std::holds_alternative<ExprKind::Try>(k) ||
        std::holds_alternative<ExprKind::Assign>(k) ||
        std::holds_alternative<ExprKind::RecordUpdate>(k) ||
        std::holds_alternative<ExprKind::Hole>(k)) {
      return true;
    }
    if (const auto* lambda = std::get_if<ExprKind::Lambda>(&k)) {
      for (const Param& p : lambda->params)
        if (!std::holds_alternative<Pattern::Var>(p.pattern)) return true;
    } else if (const auto* app = std::get_if<ExprKind::App>(&k)) {
      if (is_head_needing_statements(L, *app->func)) return true;
    } else if (const auto* pipe = std::get_if<ExprKind::Pipe>(&k)) {
      if (is_head_needing_statements(L, pipe->backward ? *pipe->lhs : *pipe->rhs)) return true;
    }
    for_each_child(e, [&](const Expr& child) { work.push_back(&child); });
  }
  return false;
}

struct DepthGuard {
  explicit DepthGuard(unsigned& depth) : depth(depth) { ++depth; }
  ~DepthGuard() { --depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  unsigned& depth;
};

Step lower_lambda(Lowerer& L, const ExprKind::Lambda& lambda, const Locals& locals) {
  DepthGuard guard(L.lambda_depth);
  std::vector<std::string> names = param_names(lambda.params);
  Locals body_locals = locals;
  for (std::string& name : param_bindings(lambda.params)) body_locals.insert(std::move(name));
  bool plain = true;
  for (const Param& p : lambda.params)
    plain = plain && std::holds_alternative<Pattern::Var>(p.pattern);

  bool attempt =
      L.lambda_depth <= kTriedLambdaDepth || (plain && !may_need_statements(L, *lambda.body));
  if (attempt) {
    // A Python `lambda` is a scope of its own; what an attempt that needs
    // statements lowered is dropped with it.
    FunctionLanding landing(L);
    Shadowed shadowed = L.shadow_local_fns(names);
    auto body = L.lower_value(*lambda.body, body_locals);
    L.unshadow_local_fns(std::move(shadowed));
    if (!body) return error(std::move(body).error());
    if (plain && body->stmts.empty()) {
      return done(
          Lowered{{}, PyExpr::Lambda{py_param_names(names), boxed(std::move(body->value))}});
    }
  }
  // The body needs statements (or a parameter is a pattern): a lifted `def`,
  // whose body is lowered in tail position.
  std::string fn = L.fresh_fn();
  auto stmts = L.lower_fn_body(lambda.params, *lambda.body, body_locals);
  if (!stmts) return error(std::move(stmts).error());
  Lowered out;
  out.stmts.push_back(
      PyStmt::FunctionDef{fn, py_param_names(lambda.params), std::move(*stmts), false});
  out.value = PyExpr::Name{std::move(fn)};
  return done(std::move(out));
}

Step lower_if(Lowerer& L, const ExprKind::If& branch, const Locals& locals) {
  auto cond = L.lower_value(*branch.cond, locals);
  if (!cond) return error(std::move(cond).error());
  auto then = L.lower_value(*branch.then_branch, locals);
  if (!then) return error(std::move(then).error());
  return descend(
      *branch.else_branch,
      [&L, c = std::move(*cond), a = std::move(*then)](Lowered b) mutable -> LowerResult<Lowered> {
        Lowered out{std::move(c.stmts), {}};
        if (a.stmts.empty() && b.stmts.empty()) {
          out.value = PyExpr::IfExp{boxed(std::move(a.value)), boxed(std::move(c.value)),
                                    boxed(std::move(b.value))};
          return out;
        }
        std::string t = L.fresh_tmp();
        Stmts then_body = with_assign(std::move(a.stmts), t, std::move(a.value));
        Stmts else_body = with_assign(std::move(b.stmts), t, std::move(b.value));
        out.stmts.push_back(
            PyStmt::If{std::move(c.value), std::move(then_body), std::move(else_body)});
        out.value = PyExpr::Name{std::move(t)};
        return out;
      });
}

// `try e`: the value as `Ok`, or the Python exception as an `Error` holding
// the runtime exception record.
Step lower_try(Lowerer& L, const ExprKind::Try& attempt) {
  L.uses_result = true;
  L.uses_exception = true;
  return descend_into_block(*attempt.expr, [&L](Lowered e) -> LowerResult<Lowered> {
    std::string result = L.fresh_tmp();
    std::string exc = L.fresh_tmp();
    Stmts body = std::move(e.stmts);
    body.push_back(PyStmt::Assign{result, call1("Ok", std::move(e.value))});
    std::vector<PyExpr> fields;
    fields.push_back(PyExpr::Attribute{boxed(call1("type", PyExpr::Name{exc})), "__name__"});
    fields.push_back(call1("str", PyExpr::Name{exc}));
    PyExpr record =
        PyExpr::Call{boxed(PyExpr::Name{py_record_class("Exception")}), std::move(fields)};
    Stmts handler;
    handler.push_back(PyStmt::Assign{result, call1("Error", std::move(record))});
    Lowered out;
    out.stmts.push_back(PyStmt::Try{std::move(body), "Exception", exc, std::move(handler)});
    out.value = PyExpr::Name{std::move(result)};
    return out;
  });
}

// `l op r` with the operands evaluated left to right; for `and` and `or`
// whose right operand needs statements, those run only when the left
// operand does not decide the result.
LowerResult<Lowered> join_binop(Lowerer& L, const ExprKind::BinOp& bin, Lowered l, Lowered r) {
  const bool short_circuit = bin.op == BinOp::And || bin.op == BinOp::Or;
  if (short_circuit && !r.stmts.empty()) {
    std::string t = L.fresh_tmp();
    Lowered out{std::move(l.stmts), PyExpr::Name{t}};
    out.stmts.push_back(PyStmt::Assign{t, std::move(l.value)});
    PyExpr test = PyExpr::Name{t};
    if (bin.op == BinOp::Or) test = PyExpr::Not{boxed(std::move(test))};
    out.stmts.push_back(
        PyStmt::If{std::move(test), with_assign(std::move(r.stmts), t, std::move(r.value)), {}});
    return out;
  }
  value_steps::OperandOrder ops(L);
  ops.add(std::move(l));
  ops.add(std::move(r));
  return Lowered{std::move(ops.stmts),
                 PyExpr::BinOp{py_op(bin.op), boxed(std::move(ops.values[0])),
                               boxed(std::move(ops.values[1]))}};
}

// A literal, possibly negated, and its value.
std::optional<double> literal_value(const Expr& e) {
  if (const auto* i = std::get_if<ExprKind::Int>(&e.kind)) return static_cast<double>(i->value);
  if (const auto* f = std::get_if<ExprKind::Float>(&e.kind)) return f->value;
  if (const auto* u = std::get_if<ExprKind::Unary>(&e.kind); u && u->op == UnaryOp::Neg) {
    if (auto v = literal_value(*u->operand)) return -*v;
  }
  return std::nullopt;
}

// Whether `a ** b` at `float` can meet a negative base under a fractional
// exponent, where Python's power is complex: not with a whole literal
// exponent (`x ** 2.0`) or a literal base that is not negative.
bool may_be_complex_pow(const Lowerer& L, const Expr& expr, const ExprKind::BinOp& bin) {
  if (!L.typed_float(expr)) return false;
  if (auto e = literal_value(*bin.rhs); e && *e == static_cast<double>(static_cast<int64_t>(*e)))
    return false;
  if (auto b = literal_value(*bin.lhs); b && *b >= 0) return false;
  return true;
}

// `l ** r` at `float` through the runtime's real power.
LowerResult<Lowered> real_pow(Lowerer& L, LowerResult<Lowered> joined) {
  if (!joined) return joined;
  auto* pow = std::get_if<PyExpr::BinOp>(&joined->value.node);
  if (pow == nullptr) return joined;
  L.collection_helpers.insert("_ov_float_pow");
  std::vector<PyExpr> args;
  args.push_back(std::move(*pow->left));
  args.push_back(std::move(*pow->right));
  joined->value = PyExpr::Call{boxed(PyExpr::Name{"_ov_float_pow"}), std::move(args)};
  return joined;
}

Step lower_binop(Lowerer& L, const Expr& expr, const ExprKind::BinOp& bin,
                 const Locals& locals) {
  if (bin.op == BinOp::Pow) {
    // `**` nests to the right: the chain continues through the right operand.
    auto left = L.lower_value(*bin.lhs, locals);
    if (!left) return error(std::move(left).error());
    const bool real = may_be_complex_pow(L, expr, bin);
    return descend(*bin.rhs, [&L, &bin, real, l = std::move(*left)](
                                 Lowered r) mutable -> LowerResult<Lowered> {
      auto joined = join_binop(L, bin, std::move(l), std::move(r));
      if (real) return real_pow(L, std::move(joined));
      return joined;
    });
  }
  return descend(*bin.lhs, [&L, &bin, &locals](Lowered l) -> LowerResult<Lowered> {
    ORVEL_LTRY(r, L.lower_value(*bin.rhs, locals));
    return join_binop(L, bin, std::move(l), std::move(r));
  });
}

Step lower_unary(const ExprKind::Unary& unary) {
  bool negate = unary.op == UnaryOp::Neg;
  return descend(*unary.operand, [negate](Lowered x) -> LowerResult<Lowered> {
    if (negate) {
      x.value = PyExpr::Neg{boxed(std::move(x.value))};
    } else {
      x.value = PyExpr::Not{boxed(std::move(x.value))};
    }
    return x;
  });
}

bool runs_code(const Stmts& stmts) {
  return std::any_of(stmts.begin(), stmts.end(),
                     [](const PyStmt& s) { return !s.is<PyStmt::FunctionDef>(); });
}

// `a < b < c` whose later operands need statements: Python's chain would not
// evaluate `c` once `a < b` fails, so each comparison after the first runs,
// with its operand's statements, only while the chain still holds; every
// operand is evaluated once, in order.
Lowered short_circuit_chain(Lowerer& L, const ExprKind::Chain& chain,
                            std::vector<Lowered> parts) {
  const std::size_t n = parts.size();
  std::vector<Stmts> runs(n);
  std::vector<PyExpr> values;
  values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    runs[i] = std::move(parts[i].stmts);
    values.push_back(i + 1 < n ? L.hoist_tmp(std::move(parts[i].value), runs[i])
                               : std::move(parts[i].value));
  }
  const std::string t = L.fresh_tmp();
  Stmts inner;
  for (std::size_t i = n - 1; i >= 1; --i) {
    Stmts level = std::move(runs[i]);
    PyExpr::Compare compare{boxed(python_emitter::deep_copy(values[i - 1])),
                            {py_op(chain.rest[i - 1].first)},
                            {}};
    compare.comparators.push_back(i + 1 < n ? python_emitter::deep_copy(values[i])
                                            : std::move(values[i]));
    level.push_back(PyStmt::Assign{t, std::move(compare)});
    if (i + 1 < n) level.push_back(PyStmt::If{PyExpr::Name{t}, std::move(inner), {}});
    inner = std::move(level);
  }
  Lowered out{std::move(runs[0]), PyExpr::Name{t}};
  append_stmts(out.stmts, std::move(inner));
  return out;
}

Step lower_chain(Lowerer& L, const ExprKind::Chain& chain, const Locals& locals) {
  std::vector<Lowered> parts;
  parts.reserve(chain.rest.size() + 1);
  auto first = L.lower_value(*chain.first, locals);
  if (!first) return error(std::move(first).error());
  parts.push_back(std::move(*first));
  for (const auto& [op, operand] : chain.rest) {
    auto lowered = L.lower_value(operand, locals);
    if (!lowered) return error(std::move(lowered).error());
    parts.push_back(std::move(*lowered));
  }
  if (std::any_of(parts.begin() + 2, parts.end(),
                  [](const Lowered& p) { return runs_code(p.stmts); })) {
    return done(short_circuit_chain(L, chain, std::move(parts)));
  }
  value_steps::OperandOrder ops(L);
  ops.add(std::move(parts[0]));
  for (std::size_t i = 0; i < chain.rest.size(); ++i) ops.add(std::move(parts[i + 1]));
  PyExpr::Compare compare{boxed(std::move(ops.values[0])), {}, {}};
  for (std::size_t i = 0; i < chain.rest.size(); ++i) {
    compare.ops.push_back(py_op(chain.rest[i].first));
    compare.comparators.push_back(std::move(ops.values[i + 1]));
  }
  return done(Lowered{std::move(ops.stmts), std::move(compare)});
}

// Nothing borrows into a desugared expression once it is lowered: the local
// functions recorded in it end with their blocks.
Step lower_desugared(Lowerer& L, Expr expr, const Locals& locals) {
  return done(L.lower_value(expr, locals));
}

Step lower_record(Lowerer& L, const ExprKind::Record::Parts& record, const Locals& locals) {
  const std::vector<std::string>* declared = L.fields_of_record(record.ty);
  if (!declared) {
    support::invariant_failure("a record literal that passed the checker names a known record");
  }
  // The initialisers in source order; what is left in place is evaluated in
  // declared order by the call.
  value_steps::OperandOrder ops(L);
  std::vector<PyExpr>& values = ops.values;
  values.reserve(record.fields.size());
  // The first initialiser of each name, by its position in source order.
  std::unordered_map<std::string_view, std::size_t> first;
  for (const FieldInit& init : record.fields) {
    auto lowered = L.lower_value(init.value, locals);
    if (!lowered) return error(std::move(lowered).error());
    first.emplace(init.name, values.size());
    lowered->value = L.share_if_async(init.value, std::move(lowered->value));
    ops.add(std::move(*lowered));
  }
  std::vector<std::size_t> computed;
  computed.reserve(declared->size());
  for (const std::string& field : *declared) {
    auto at = first.find(field);
    if (at == first.end()) {
      support::invariant_failure("a record literal that passed the checker gives every field");
    }
    computed.push_back(at->second);
  }
  L.stage_in_written_order(values, computed, ops.stmts);
  Lowered out{std::move(ops.stmts), {}};
  std::vector<PyExpr> args;
  args.reserve(declared->size());
  for (std::size_t at : computed) args.push_back(std::move(values[at]));
  out.value = PyExpr::Call{boxed(PyExpr::Name{L.record_class_name(record.ty)}), std::move(args)};
  return done(std::move(out));
}

Step lower_field(Lowerer& L, const Expr& expr, const ExprKind::Field& field, const Locals& locals) {
  if (std::optional<std::string> member = value_steps::member_name(L, expr, locals)) {
    if (*member == "Decode.auto") return done(Lowered{{}, L.lower_auto_decoder(expr.id)});
    if (auto shared = L.shared_ctor_value(expr, *member, locals))
      return done(Lowered{{}, std::move(*shared)});
    if (!L.float_version(expr).empty()) {
      // An empty sum at `float` is 0.0.
      if (*member == "List.sumBy")
        return done(Lowered{{}, L.record_helper(Family::List, "_ov_sum_by_f")});
      if (*member == "Seq.sumBy")
        return done(Lowered{{}, L.record_helper(Family::Collection, "_ov_seq_sum_by_f")});
    }
    return done(Lowered{{}, L.versioned(expr, L.lower_module_member(*member))});
  }
  return descend(*field.expr,
                 [attr = py_field_name(field.name)](Lowered base) mutable -> LowerResult<Lowered> {
                   base.value = PyExpr::Attribute{boxed(std::move(base.value)), std::move(attr)};
                   return base;
                 });
}

// The arity at which calls read a `let mut` function variable: the one its
// first value gave it, for a top-level or nested-module variable.
std::optional<unsigned> assigned_arity(const Lowerer& L, const std::string& name,
                                       const Locals& locals) {
  if (locals.contains(name) || L.renames.contains(name)) return std::nullopt;
  if (L.nested_module && L.nested_module->second.count(name)) {
    auto it = L.arities.find(L.nested_module->first + "." + name);
    if (it != L.arities.end()) return it->second;
    return std::nullopt;
  }
  if (!L.top_level_names.contains(name)) return std::nullopt;
  auto it = L.arities.find(name);
  if (it == L.arities.end()) return std::nullopt;
  return it->second;
}

Step lower_assign(Lowerer& L, const ExprKind::Assign& assign, const Locals& locals) {
  // A value of another arity is adapted to the one the variable is called at.
  const Expr* source = assign.value.get();
  if (std::optional<unsigned> arity = assigned_arity(L, assign.name, locals))
    source = L.adapt_arg(*source, *arity, locals);
  auto value = L.lower_value(*source, locals);
  if (!value) return error(std::move(value).error());
  Lowered out{std::move(value->stmts), PyExpr::None{}};
  // Each value the variable holds may be awaited more than once.
  value->value = L.share_if_async(*assign.value, std::move(value->value));
  std::string target = L.py_binder_name(assign.name);
  if (!locals.contains(assign.name) && !L.renames.contains(assign.name)) {
    if (auto member = L.nested_member_name(assign.name)) target = std::move(*member);
  }
  // A variable bound outside the code being lowered: the function this code
  // lands in declares it, wherever a rewrite placed the code.
  if (!locals.contains(assign.name)) L.landed.back().assigned.emplace(assign.name, target);
  out.stmts.push_back(PyStmt::Assign{std::move(target), std::move(value->value)});
  return done(std::move(out));
}

constexpr std::array<std::string_view, 12> kLibraryModules = {
    "List",   "Set",    "Map",    "Option", "Result", "Seq",
    "String", "Format", "Decode", "Async",  "Task",   "Encode"};

}  // namespace

namespace value_steps {

std::optional<std::string> member_name(const Lowerer& L, const Expr& expr, const Locals& locals) {
  std::optional<std::string> qualified = types::qualified_name(expr);
  if (!qualified) return std::nullopt;
  if (L.arities.count(*qualified)) return qualified;
  const std::string& base =
      std::get<ExprKind::Var>(std::get<ExprKind::Field>(expr.kind).expr->kind).name;
  for (std::string_view m : kLibraryModules)
    if (base == m) return qualified;
  if (L.imported_modules.count(base)) return qualified;
  // A capitalised value (a builder object, a capitalised parameter) is an
  // object whose field is read, as the checker reads it.
  if (locals.count(base) || L.top_level_names.count(base)) return std::nullopt;
  return qualified;
}

namespace {

Step begin_value_as_is(Lowerer& L, const Expr& expr, const Locals& locals);

}  // namespace

Step begin_value(Lowerer& L, const Expr& expr, const Locals& locals) {
  return begin_value_as_is(L, expr, locals);
}

namespace {

Step begin_value_as_is(Lowerer& L, const Expr& expr, const Locals& locals) {
  using K = ExprKind;
  return std::visit(
      support::overloaded{
          [&](const K::Int& n) -> Step {
            if (L.typed_float(expr) || L.float_literal(expr)) {
              return done(Lowered{{}, PyExpr::Float{static_cast<double>(n.value)}});
            }
            return done(Lowered{{}, PyExpr::Int{n.value}});
          },
          [&](const K::Float& x) -> Step {
            return done(Lowered{{}, PyExpr::Float{x.value}});
          },
          [&](const K::Str& s) -> Step {
            return done(Lowered{{}, PyExpr::Str{s.value}});
          },
          [&](const K::Hole& hole) -> Step { return hole_error(hole); },
          [&](const K::FStr& fstr) -> Step { return lower_fstr(L, fstr, locals); },
          [&](const K::Bool& b) -> Step {
            return done(Lowered{{}, PyExpr::Bool{b.value}});
          },
          [&](const K::Unit&) -> Step {
            return done(Lowered{{}, PyExpr::None{}});
          },
          [&](const K::Var& v) -> Step {
            if (const Expr* wrapped = L.escaping_fn(expr, locals))
              return done(L.lower_value(*wrapped, locals));
            if (auto shared = L.shared_ctor_value(expr, v.name, locals))
              return done(Lowered{{}, std::move(*shared)});
            return done(Lowered{{}, L.versioned(expr, L.lower_var(v.name, locals))});
          },
          [&](const K::Lambda& lambda) -> Step { return lower_lambda(L, lambda, locals); },
          [&](const K::App&) -> Step { return begin_application(L, expr, locals); },
          [&](const K::If& branch) -> Step { return lower_if(L, branch, locals); },
          [&](const K::Try& attempt) -> Step { return lower_try(L, attempt); },
          [&](const K::Match& match) -> Step {
            return done(L.lower_match_value(*match.scrutinee, match.arms, locals));
          },
          [&](const K::BinOp& bin) -> Step { return lower_binop(L, expr, bin, locals); },
          [&](const K::Unary& unary) -> Step { return lower_unary(unary); },
          [&](const K::Chain& chain) -> Step { return lower_chain(L, chain, locals); },
          [&](const K::OpSection& section) -> Step {
            if (const Expr* expanded = L.expansion(expr)) return done(L.lower_value(*expanded, locals));
            return lower_desugared(L, desugar::op_func(section.op, expr.span), locals);
          },
          [&](const K::Pipe&) -> Step { return begin_application(L, expr, locals); },
          [&](const K::Compose& compose) -> Step {
            if (const Expr* expanded = L.expansion(expr)) return done(L.lower_value(*expanded, locals));
            return lower_desugared(L,
                                   desugar::compose(clone(*compose.lhs), clone(*compose.rhs),
                                                    compose.backward, expr.span),
                                   locals);
          },
          [&](const K::Ce& ce) -> Step {
            return done(L.lower_ce(ce.parts->builder, ce.parts->items, expr, locals));
          },
          [&](const K::WithUnit& with_unit) -> Step {
            return done(L.lower_value(*with_unit.expr, locals));
          },
          [&](const K::List& list) -> Step {
            auto all = lower_all(L, list.elems, locals, !L.unshared_lists.contains(expr.id));
            if (!all) return error(std::move(all).error());
            return done(Lowered{std::move(all->first), PyExpr::List{std::move(all->second)}});
          },
          [&](const K::Tuple& tuple) -> Step {
            auto all = lower_all(L, tuple.elems, locals);
            if (!all) return error(std::move(all).error());
            return done(Lowered{std::move(all->first), PyExpr::Tuple{std::move(all->second)}});
          },
          [&](const K::Record& record) -> Step { return lower_record(L, *record.parts, locals); },
          [&](const K::RecordUpdate& update) -> Step {
            return done(L.lower_record_update(*update.base, update.updates, locals));
          },
          [&](const K::Field& field) -> Step {
            if (const Expr* wrapped = L.escaping_fn(expr, locals))
              return done(L.lower_value(*wrapped, locals));
            return lower_field(L, expr, field, locals);
          },
          [&](const K::Block& block) -> Step {
            return done(L.lower_block_value(block.stmts, locals));
          },
          [&](const K::Assign& assign) -> Step { return lower_assign(L, assign, locals); },
      },
      static_cast<const ExprKindVariant&>(expr.kind));
}

}  // namespace

LowerResult<Lowered> run(Lowerer& L, Step step, const Locals& locals) {
  struct Pending {
    std::unique_ptr<Then> then;
    const Expr* child;
    unsigned open_blocks;  // around the step
  };
  const unsigned around = L.open_blocks;
  std::vector<Pending> pending;
  while (!step.done) {
    const Expr& child = *step.child;
    pending.push_back({std::move(step.then), &child, L.open_blocks});
    if (step.in_block) ++L.open_blocks;
    step = begin_value(L, child, locals);
  }
  LowerResult<Lowered> result = std::move(*step.done);
  while (!pending.empty() && result) {
    Pending p = std::move(pending.back());
    pending.pop_back();
    // A child descended into (the last argument of a call, a piped value)
    // is an argument kept as much as one lowered on its own.
    L.share_kept_arg(*p.child, *result);
    L.open_blocks = p.open_blocks;
    result = p.then->finish(std::move(*result));
  }
  L.open_blocks = around;
  return result;
}

}  // namespace value_steps

void Lowerer::share_kept_arg(const Expr& expr, Lowered& lowered) {
  if (facts && facts->async_args.contains(expr.id) && !async_member_args.contains(expr.id))
    lowered.value = share_async_arg(expr, std::move(lowered.value));
}

LowerResult<Lowered> Lowerer::lower_value(const Expr& expr, const Locals& locals) {
  LowerResult<Lowered> out =
      value_steps::run(*this, value_steps::begin_value(*this, expr, locals), locals);
  if (out) share_kept_arg(expr, *out);
  return out;
}

PyExpr Lowerer::nullary_value(std::string_view ctor) {
  if (ctor == "None") uses_option = true;
  std::string cls = py_ctor_name(ctor);
  if (singleton_ctors.count(std::string(ctor))) return PyExpr::Name{"_" + cls};
  return call0(cls);
}

Stmts with_assign(Stmts stmts, std::string_view name, PyExpr value) {
  stmts.push_back(PyStmt::Assign{std::string(name), std::move(value)});
  return stmts;
}

namespace value_steps {

LowerResult<Lowered> lower_fstr_parts(Lowerer& L, const ExprKind::FStr& fstr, std::size_t first,
                                      const Locals& locals) {
  OperandOrder ops(L);
  for (std::size_t i = first; i < fstr.parts.size(); ++i) {
    if (const auto* hole = std::get_if<InterpPart::Hole>(&fstr.parts[i])) {
      ORVEL_LTRY(lowered, L.lower_value(*hole->expr, locals));
      ops.add(std::move(lowered));
    }
  }
  PyExpr::FStr parts;
  std::size_t next = 0;
  for (std::size_t i = first; i < fstr.parts.size(); ++i) {
    if (const auto* lit = std::get_if<InterpPart::Lit>(&fstr.parts[i])) {
      parts.parts.push_back(python_emitter::PyFStrPart::Lit{lit->text});
    } else {
      parts.parts.push_back(python_emitter::PyFStrPart::Expr{std::move(ops.values[next++])});
    }
  }
  return Lowered{std::move(ops.stmts), std::move(parts)};
}

}  // namespace value_steps

const Expr& flatten_app(const Expr& expr, std::vector<const Expr*>& args) {
  // Walk down the function sides, collecting the arguments last first.
  std::vector<const Expr*> reversed;
  const Expr* cur = &expr;
  for (;;) {
    if (const auto* app = std::get_if<ExprKind::App>(&cur->kind)) {
      reversed.push_back(app->arg.get());
      cur = app->func.get();
    } else if (const auto* pipe = std::get_if<ExprKind::Pipe>(&cur->kind)) {
      reversed.push_back(pipe->backward ? pipe->rhs.get() : pipe->lhs.get());
      cur = pipe->backward ? pipe->lhs.get() : pipe->rhs.get();
    } else {
      break;
    }
  }
  args.insert(args.end(), reversed.rbegin(), reversed.rend());
  return *cur;
}

std::vector<std::size_t> forward_piped(const Expr& expr, std::size_t count) {
  std::vector<std::size_t> out;
  std::size_t position = count;
  for (const Expr* cur = &expr;;) {
    if (const auto* app = std::get_if<ExprKind::App>(&cur->kind)) {
      --position;
      cur = app->func.get();
    } else if (const auto* pipe = std::get_if<ExprKind::Pipe>(&cur->kind)) {
      --position;
      if (!pipe->backward) out.push_back(position);
      cur = pipe->backward ? pipe->lhs.get() : pipe->rhs.get();
    } else {
      return out;
    }
  }
}

}  // namespace lowering
