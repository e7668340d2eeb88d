#include "runtime/combinator_prelude.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::combinator_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
namespace b = runtime::decode_prelude;
using runtime::list_prelude::assign;

namespace {

PyExpr first() { return b::name("x"); }

PyExpr flip() { return b::call("f", b::args(b::name("y"), b::name("x"))); }

PyExpr fst() { return b::subscript(b::name("p"), b::integer(0)); }

PyExpr ignore() { return PyExpr::None{}; }

// `(x > 0) - (x < 0)`: the difference of two bools, so the result is the int
// -1, 0 or 1 for ints and floats alike.
PyExpr sign() {
  return b::binop(PyBinOp::Sub, b::compare(b::name("x"), PyBinOp::Gt, b::integer(0)),
                  b::compare(b::name("x"), PyBinOp::Lt, b::integer(0)));
}

PyExpr snd() { return b::subscript(b::name("p"), b::integer(1)); }

struct Entry {
  std::string_view name;
  std::array<std::string_view, 3> params;
  std::size_t arity;
  PyExpr (*value)();
};

// The family, one row per function, in byte order of the names.
constexpr std::array<Entry, 7> kTable = {{
    {"_ov_const", {"x", "y"}, 2, first},
    {"_ov_flip", {"f", "x", "y"}, 3, flip},
    {"_ov_fst", {"p"}, 1, fst},
    {"_ov_id", {"x"}, 1, first},
    {"_ov_ignore", {"x"}, 1, ignore},
    {"_ov_sign", {"x"}, 1, sign},
    {"_ov_snd", {"p"}, 1, snd},
}};

static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

// Calls a function value whose arity the lowering does not know with the
// arguments of a curried application, finding the arity at run time:
// exactly that many arguments make one call, fewer a partial application
// (a function that gathers the rest and comes back here, so that the count
// is found again from the whole), more a call whose result takes the rest.
// Its second argument is the number of arrows the value's type has at the
// call (0 when the lowering does not know it): what has no Python code to
// count (a class, a built-in) or takes `*args` is called with that many
// arguments, and the count left after each call goes on to its result.
constexpr std::string_view kApply = "_ov_apply";

// The same for an application whose arguments come in stages, so that a
// call the first ones allow runs before the next are computed:
// `_ov_stage(f, t, more, *args)` makes the calls these arguments allow and,
// with `more`, gives the application still waiting for arguments as the
// tuple `(f, t, args)` (a function value is never a tuple), which the next
// stage continues; the last stage (`more` false) ends as `_ov_apply` does.
constexpr std::string_view kStage = "_ov_stage";

// The loop both helpers share; `wanting` is what is returned when the
// function wants more arguments than there are.
std::vector<PyStmt> apply_loop(PyExpr wanting) {
  using b::attr;
  using b::call;
  using b::compare;
  using b::name;
  auto call_all = [] { return call("f", b::args(b::starred(name("args")))); };
  auto len_args = [] { return call("len", b::args(name("args"))); };
  auto slice = [](PyExpr lower, PyExpr upper) -> PyExpr {
    return PyExpr::Slice{std::make_unique<PyExpr>(name("args")),
                         std::make_unique<PyExpr>(std::move(lower)),
                         std::make_unique<PyExpr>(std::move(upper))};
  };

  std::vector<PyStmt> loop;
  loop.push_back(assign("code", call("getattr", b::args(name("f"), b::str("__code__"),
                                                        PyExpr(PyExpr::None{})))));
  // No Python code, or `*args`/`**kwargs` (flags 4 and 8): the type's count.
  std::vector<PyStmt> counted;
  // A bound method does not count its receiver.
  counted.push_back(assign("n", b::binop(PyBinOp::Sub, attr(name("code"), "co_argcount"),
                                         call("hasattr", b::args(name("f"), b::str("__self__"))))));
  PyExpr fewest = b::binop(
      PyBinOp::Sub, name("n"),
      call("len", b::args(b::binop(PyBinOp::Or, attr(name("f"), "__defaults__"),
                                   PyExpr(PyExpr::List{})))));
  std::vector<PyExpr> bounds;
  bounds.push_back(len_args());
  bounds.push_back(name("n"));
  PyExpr in_range = PyExpr::Compare{std::make_unique<PyExpr>(std::move(fewest)),
                                    {PyBinOp::LtE, PyBinOp::LtE}, std::move(bounds)};
  counted.push_back(b::if_then(std::move(in_range), b::stmts(b::ret(call_all()))));
  loop.push_back(PyStmt::If{
      b::binop(PyBinOp::Or, compare(name("code"), PyBinOp::Is, PyExpr(PyExpr::None{})),
               compare(b::binop(PyBinOp::Mod,
                                b::binop(PyBinOp::FloorDiv, attr(name("code"), "co_flags"),
                                         b::integer(4)),
                                b::integer(4)),
                       PyBinOp::NotEq, b::integer(0))),
      b::stmts(assign("n", name("t"))), std::move(counted)});
  loop.push_back(b::if_then(
      b::binop(PyBinOp::Or, compare(name("n"), PyBinOp::Eq, b::integer(0)),
               compare(name("n"), PyBinOp::Eq, len_args())),
      b::stmts(b::ret(call_all()))));
  loop.push_back(b::if_then(compare(name("n"), PyBinOp::Gt, len_args()),
                            b::stmts(b::ret(std::move(wanting)))));
  loop.push_back(assign("f", call("f", b::args(b::starred(slice(b::integer(0), name("n")))))));
  loop.push_back(assign("args", slice(name("n"), len_args())));
  loop.push_back(assign("t", b::if_exp(b::binop(PyBinOp::Sub, name("t"), name("n")),
                                       compare(name("t"), PyBinOp::Gt, name("n")),
                                       b::integer(0))));
  return loop;
}

PyStmt apply_helper() {
  using b::name;
  // A Python function rather than a `functools.partial`, whose call goes
  // through C and so counts against the C recursion limit of Python 3.12.
  PyExpr again = b::call(kApply, b::args(name("f"), name("t"), b::starred(name("args")),
                                         b::starred(name("rest"))));
  std::vector<PyStmt> body;
  body.push_back(PyStmt::WhileTrue{
      apply_loop(PyExpr::Lambda{{"*rest"}, std::make_unique<PyExpr>(std::move(again))})});
  return b::def_body(kApply, {"f", "t", "*args"}, std::move(body));
}

PyStmt stage_helper() {
  using b::call;
  using b::name;
  std::vector<PyStmt> body;
  // A waiting application takes these arguments after its own.
  std::vector<PyExpr> items;
  for (std::int64_t i = 0; i < 2; ++i) items.push_back(b::subscript(name("f"), b::integer(i)));
  items.push_back(b::binop(PyBinOp::Add, b::subscript(name("f"), b::integer(2)), name("args")));
  body.push_back(b::if_then(
      b::compare(call("type", b::args(name("f"))), PyBinOp::Is, name("tuple")),
      b::stmts(PyStmt::AssignTuple{{"f", "t", "args"}, PyExpr::Tuple{std::move(items)}})));
  body.push_back(b::if_then(b::not_(name("more")),
                            b::stmts(b::ret(call(kApply, b::args(name("f"), name("t"),
                                                                 b::starred(name("args"))))))));
  std::vector<PyExpr> waiting;
  waiting.push_back(name("f"));
  waiting.push_back(name("t"));
  waiting.push_back(name("args"));
  body.push_back(PyStmt::WhileTrue{apply_loop(PyExpr::Tuple{std::move(waiting)})});
  return b::def_body(kStage, {"f", "t", "more", "*args"}, std::move(body));
}

// Partial applications: `_ov_partial{given}_{rest}(f, a0, ...)` is `f` with
// its first `given` arguments bound, a Python function of exactly `rest`
// parameters (so that `_ov_apply` counts them), whose call stays in Python
// code; the `_kw` form takes a dictionary of keyword arguments after `f`.
constexpr std::string_view kPartial = "_ov_partial";
constexpr std::string_view kKeywords = "_kw";

struct PartialShape {
  std::size_t given = 0;
  std::size_t rest = 0;
  bool keywords = false;
};

// The number at the front of `text`, consumed; none when it is absent, has a
// leading zero or is out of range.
std::optional<std::size_t> take_count(std::string_view& text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  std::size_t used = static_cast<std::size_t>(end - text.data());
  if (ec != std::errc{} || used == 0 || (used > 1 && text.front() == '0')) return std::nullopt;
  text.remove_prefix(used);
  return value;
}

std::optional<PartialShape> partial_shape(std::string_view fn) {
  if (!fn.starts_with(kPartial)) return std::nullopt;
  fn.remove_prefix(kPartial.size());
  PartialShape shape;
  auto given = take_count(fn);
  if (!given || !fn.starts_with('_')) return std::nullopt;
  fn.remove_prefix(1);
  auto rest = take_count(fn);
  if (!rest) return std::nullopt;
  if (fn == kKeywords) {
    shape.keywords = true;
  } else if (!fn.empty()) {
    return std::nullopt;
  }
  shape.given = *given;
  shape.rest = *rest;
  if (shape.rest == 0 || (shape.given == 0 && !shape.keywords)) return std::nullopt;
  return shape;
}

PyStmt partial_helper(std::string_view fn, const PartialShape& shape) {
  std::vector<std::string> given = numbered_names("a", shape.given);
  std::vector<std::string> rest = numbered_names("x", shape.rest);
  std::vector<std::string_view> params{"f"};
  if (shape.keywords) params.emplace_back("kw");
  params.insert(params.end(), given.begin(), given.end());
  std::vector<PyExpr> passed;
  for (const std::string& a : given) passed.push_back(b::name(a));
  for (const std::string& x : rest) passed.push_back(b::name(x));
  // `**kw`: a starred starred name prints as the double star.
  if (shape.keywords) passed.push_back(b::starred(b::starred(b::name("kw"))));
  PyExpr call = PyExpr::Call{std::make_unique<PyExpr>(b::name("f")), std::move(passed)};
  return def_return(fn, params, PyExpr::Lambda{std::move(rest), std::make_unique<PyExpr>(std::move(call))});
}

// `input` that reads the end of standard input as an empty line, so that a
// loop reading until an empty line ends there instead of failing.
constexpr std::string_view kInput = "_ov_input";

PyStmt input_helper() {
  return b::def_body(
      kInput, {"prompt"},
      b::stmts(PyStmt::Try{b::stmts(b::ret(b::call("input", b::args(b::name("prompt"))))),
                           std::string("EOFError"), std::nullopt, b::stmts(b::ret(b::str("")))}));
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out = names_of(kTable);
  out.insert(std::lower_bound(out.begin(), out.end(), kApply), kApply);
  out.insert(std::lower_bound(out.begin(), out.end(), kInput), kInput);
  out.insert(std::lower_bound(out.begin(), out.end(), kStage), kStage);
  return out;
}

bool is_name(std::string_view fn) {
  return fn == kApply || fn == kInput || fn == kStage || find(fn) != nullptr || partial_shape(fn).has_value();
}

std::string partial_name(std::size_t given, std::size_t rest, bool keywords) {
  std::string out(kPartial);
  out += std::to_string(given);
  out += '_';
  out += std::to_string(rest);
  if (keywords) out += kKeywords;
  return out;
}

bool is_partial_name(std::string_view fn) { return partial_shape(fn).has_value(); }

PyStmt build(std::string_view fn) {
  if (fn == kApply) return apply_helper();
  if (fn == kInput) return input_helper();
  if (fn == kStage) return stage_helper();
  if (auto shape = partial_shape(fn)) return partial_helper(fn, *shape);
  const Entry* entry = find(fn);
  if (entry == nullptr) {
    std::string what = "unknown combinator helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  std::vector<std::string_view> params(entry->params.begin(), entry->params.begin() + entry->arity);
  return def_return(entry->name, params, entry->value());
}

std::vector<PyStmt> generate(const std::set<std::string>& used) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn));
  return out;
}

PyStmt def_return(std::string_view fn, const std::vector<std::string_view>& params, PyExpr value) {
  return return_def(fn, params, std::move(value));
}

}  // namespace runtime::combinator_prelude
