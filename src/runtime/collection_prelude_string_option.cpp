// The `_ov_str_`, option (`_ov_opt_`, `_ov_option_`), result (`_ov_res_`,
// `_ov_result_`) and `_ov_fmt_` functions. Options are told apart by
// `isinstance(o, Some)` alone, so anything that is not a `Some` counts as empty;
// results by `Ok`, except where the `Error` case is the one handled.

#include <string>
#include <string_view>
#include <utility>

#include "runtime/collection_prelude_detail.h"

namespace runtime::collection_prelude::detail {

namespace {

// `return s.<method>()`.
Body str_method(std::string_view method_name) {
  return returns(method_of(name("s"), method_name));
}

// `try: return Some(<parse>(s)) except ValueError: return <empty option>`.
Body parse_or_empty(std::string_view parse, bool singleton) {
  return stmts(try_value_error(stmts(ret(some(call_of(parse, name("s"))))),
                               stmts(ret(empty_option(singleton)))));
}

// `isinstance(<variable>, <cls>)`.
PyExpr is_instance(std::string_view variable, std::string_view cls) {
  return call_of("isinstance", name(variable), name(cls));
}

// The tests shared by the option and result groups, over `o`/`Some` or `r`/`Ok`.
Body contains_test(std::string_view v, std::string_view cls) {
  return returns(binop(PyBinOp::And, is_instance(v, cls),
                       binop(PyBinOp::Eq, payload(v), name("x"))));
}
Body exists_test(std::string_view v, std::string_view cls) {
  return returns(binop(PyBinOp::And, is_instance(v, cls), call_of("f", payload(v))));
}
Body forall_test(std::string_view v, std::string_view cls) {
  return returns(binop(PyBinOp::Or, not_of(is_instance(v, cls)), call_of("f", payload(v))));
}
Body or_else(std::string_view v, std::string_view cls) {
  return returns(if_exp(name(v), is_instance(v, cls), name("fallback")));
}
Body to_list(std::string_view v, std::string_view cls) {
  return returns(
      if_exp(PyExpr::List{exprs(payload(v))}, is_instance(v, cls), PyExpr::List{}));
}
Body iter_payload(std::string_view v, std::string_view cls) {
  return stmts(if_stmt(is_instance(v, cls), stmts(expr_stmt(call_of("f", payload(v))))),
               ret(py_none()));
}

// `if isinstance(<v>, <cls>): return <then>` followed by `return <otherwise>`.
Body when_instance(std::string_view v, std::string_view cls, PyExpr then, PyExpr otherwise) {
  return stmts(if_stmt(is_instance(v, cls), stmts(ret(std::move(then)))),
               ret(std::move(otherwise)));
}

// `format(x, f"<before>{min(max(n, 0), 2147483647)}<after>")`: a negative
// count of decimals counts as 0, and one past the most that Python's format
// specifications take (a C int: "precision too big") as that most.
PyExpr format_spec(std::string_view before, std::string_view after) {
  std::vector<python_emitter::PyFStrPart> parts;
  parts.emplace_back(python_emitter::PyFStrPart::Lit{std::string(before)});
  parts.emplace_back(python_emitter::PyFStrPart::Expr{
      call_of("min", at_least_zero("n"), integer(2147483647))});
  parts.emplace_back(python_emitter::PyFStrPart::Lit{std::string(after)});
  return call_of("format", name("x"), PyExpr::FStr{std::move(parts)});
}

// Pads `s` to the width `w` with `fill` repeated and cut to the missing length,
// on the left or on the right; an empty fill, or a text already as wide, is
// left as it is.
Body pad(bool left) {
  PyExpr missing = binop(PyBinOp::Sub, name("w"), call_of("len", name("s")));
  PyExpr copies = binop(PyBinOp::Add,
                        binop(PyBinOp::FloorDiv, name("n"), call_of("len", name("fill"))),
                        integer(1));
  PyExpr padding =
      slice(binop(PyBinOp::Mul, name("fill"), std::move(copies)), integer(0), name("n"));
  PyExpr padded = left ? binop(PyBinOp::Add, std::move(padding), name("s"))
                       : binop(PyBinOp::Add, name("s"), std::move(padding));
  PyExpr nothing_to_do = binop(PyBinOp::Or, not_of(name("fill")),
                               compare(name("n"), {PyBinOp::LtE}, exprs(integer(0))));
  return stmts(assign("n", std::move(missing)),
               if_stmt(std::move(nothing_to_do), stmts(ret(name("s")))), ret(std::move(padded)));
}

}  // namespace

// Strings: one method call.

Body body_str_lower(bool) { return str_method("lower"); }
Body body_str_upper(bool) { return str_method("upper"); }
Body body_str_strip(bool) { return str_method("strip"); }
Body body_str_trim_start(bool) { return str_method("lstrip"); }
Body body_str_trim_end(bool) { return str_method("rstrip"); }
Body body_str_split_lines(bool) { return str_method("splitlines"); }
// An empty separator splits into characters (Python's `split` rejects it).
Body body_str_split(bool) {
  return returns(if_exp(method_of(name("s"), "split", name("sep")), name("sep"),
                        call_of("list", name("s"))));
}
Body body_str_join(bool) { return returns(method_of(name("sep"), "join", name("xs"))); }
Body body_str_starts_with(bool) {
  return returns(method_of(name("s"), "startswith", name("pre")));
}
Body body_str_ends_with(bool) { return returns(method_of(name("s"), "endswith", name("suf"))); }
Body body_str_replace(bool) {
  return returns(method_of(name("s"), "replace", name("old"), name("new")));
}

// Strings: operators and slicing.

Body body_str_concat(bool) { return returns(binop(PyBinOp::Add, name("a"), name("b"))); }
Body body_str_contains(bool) { return returns(binop(PyBinOp::In, name("sub"), name("s"))); }
// The empty string repeated any number of times, however large, is empty.
Body body_str_repeat(bool) {
  return returns(
      if_exp(binop(PyBinOp::Mul, name("s"), at_least_zero("n")), name("s"), PyExpr::Str{""}));
}
Body body_str_is_empty(bool) { return returns(not_of(name("s"))); }

// `String.slice` is total and clamps out-of-range bounds; Python would count a
// negative bound from the end instead, so both bounds are clamped at zero first
// (bounds past the end are already clamped by Python).
Body body_str_slice(bool) {
  return returns(slice(name("s"), at_least_zero("start"), at_least_zero("end")));
}

Body body_str_of_list(bool) {
  return returns(method_of(PyExpr::Str{""}, "join", name("xs")));
}
Body body_str_rev(bool) {
  return returns(method_of(PyExpr::Str{""}, "join", call_of("reversed", name("s"))));
}

// Strings that answer with an option.

Body body_str_get(bool singleton) {
  PyExpr in_range = compare(integer(0), {PyBinOp::LtE, PyBinOp::Lt},
                            exprs(name("i"), call_of("len", name("s"))));
  return returns(some_if(subscript(name("s"), name("i")), std::move(in_range), singleton));
}

Body body_str_index_of(bool singleton) {
  PyExpr found = compare(name("i"), {PyBinOp::GtE}, exprs(integer(0)));
  return stmts(assign("i", method_of(name("s"), "find", name("sub"))),
               ret(some_if(name("i"), std::move(found), singleton)));
}

Body body_str_to_int(bool singleton) { return parse_or_empty("int", singleton); }
Body body_str_to_float(bool singleton) { return parse_or_empty("float", singleton); }

// Options.

Body body_option_is_some(bool) { return returns(is_some("o")); }
Body body_option_is_none(bool) { return returns(not_of(is_some("o"))); }
Body body_opt_contains(bool) { return contains_test("o", "Some"); }
Body body_opt_exists(bool) { return exists_test("o", "Some"); }
Body body_opt_forall(bool) { return forall_test("o", "Some"); }

Body body_opt_flatten(bool singleton) {
  return returns(if_exp(payload("o"), is_some("o"), empty_option(singleton)));
}
Body body_opt_or_else(bool) { return or_else("o", "Some"); }
Body body_opt_to_list(bool) { return to_list("o", "Some"); }
Body body_option_filter(bool singleton) {
  return returns(if_exp(name("o"),
                        binop(PyBinOp::And, is_some("o"), call_of("f", payload("o"))),
                        empty_option(singleton)));
}

Body body_opt_iter(bool) { return iter_payload("o", "Some"); }

Body body_opt_map2(bool singleton) {
  return stmts(if_stmt(binop(PyBinOp::And, is_some("a"), is_some("b")),
                       stmts(ret(some(call_of("f", payload("a"), payload("b")))))),
               ret(empty_option(singleton)));
}

Body body_option_bind(bool singleton) {
  return when_instance("o", "Some", call_of("f", payload("o")), empty_option(singleton));
}
Body body_option_map(bool singleton) {
  return when_instance("o", "Some", some(call_of("f", payload("o"))), empty_option(singleton));
}
Body body_option_to_result(bool) {
  return when_instance("o", "Some", call_of("Ok", payload("o")), call_of("Error", name("err")));
}
Body body_option_with_default(bool) {
  return when_instance("o", "Some", payload("o"), name("d"));
}

// Results.

Body body_result_is_ok(bool) { return returns(r_is_ok()); }
Body body_result_is_error(bool) { return returns(is_error("r")); }
Body body_res_contains(bool) { return contains_test("r", "Ok"); }
Body body_res_exists(bool) { return exists_test("r", "Ok"); }
Body body_res_forall(bool) { return forall_test("r", "Ok"); }
Body body_res_or_else(bool) { return or_else("r", "Ok"); }
Body body_res_to_list(bool) { return to_list("r", "Ok"); }
Body body_res_iter(bool) { return iter_payload("r", "Ok"); }

// The first argument that is an `Error` wins, unchanged.
Body body_res_map2(bool) {
  return stmts(if_stmt(is_error("a"), stmts(ret(name("a")))),
               if_stmt(is_error("b"), stmts(ret(name("b")))),
               ret(call_of("Ok", call_of("f", payload("a"), payload("b")))));
}

Body body_result_bind(bool) {
  return when_instance("r", "Ok", call_of("f", payload("r")), name("r"));
}
Body body_result_map(bool) {
  return when_instance("r", "Ok", call_of("Ok", call_of("f", payload("r"))), name("r"));
}
Body body_result_map_error(bool) {
  return when_instance("r", "Error", call_of("Error", call_of("f", payload("r"))), name("r"));
}
Body body_result_to_option(bool singleton) {
  return when_instance("r", "Ok", some(payload("r")), empty_option(singleton));
}
Body body_result_with_default(bool) {
  return when_instance("r", "Ok", payload("r"), name("d"));
}

// `**` at `float`: a negative base under a fractional exponent has no real
// power, and Python's answer there is a complex number; a `float` gets NaN.
Body body_float_pow(bool) {
  PyExpr is_complex =
      compare(call_of("type", name("r")), {PyBinOp::Is}, exprs(name("complex")));
  return stmts(assign("r", binop(PyBinOp::Pow, name("x"), name("y"))),
               ret(if_exp(call_of("float", PyExpr::Str{"nan"}), std::move(is_complex),
                          name("r"))));
}

// Format.

Body body_fmt_fixed(bool) { return returns(format_spec(".", "f")); }
Body body_fmt_thousands(bool) { return returns(format_spec(",.", "f")); }
Body body_fmt_percent(bool) { return returns(format_spec(".", "%")); }
Body body_fmt_currency(bool) {
  return returns(binop(PyBinOp::Add, name("sym"), format_spec(",.", "f")));
}
Body body_fmt_grouped(bool) { return returns(call_of("format", name("x"), PyExpr::Str{","})); }
Body body_fmt_pad_left(bool) { return pad(true); }
Body body_fmt_pad_right(bool) { return pad(false); }

}  // namespace runtime::collection_prelude::detail
