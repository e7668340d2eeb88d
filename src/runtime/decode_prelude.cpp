/*
 * Builds the Python functions that decode JSON values, most as syntax trees and the text parser as
 * a fixed block of Python. `generate` passes each requested name to `build`, which finds its row
 * in the sorted `kTable` and runs that row's builder; the builders assemble a `def` from the small
 * syntax functions at the end. In the resulting Python, a decoder takes one parsed value `v` and
 * either returns a result or raises. Combinators take other decoders and return a closure `go`
 * over them, so failures travel up as exceptions until `_ov_dec_decode_string` turns them into an
 * `Error`.
 */
#include "runtime/decode_prelude.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/list_prelude.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::decode_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;

namespace {

// A `PyExpr` cannot hold another by value, so nodes own their operands through `unique_ptr`; the
// operand is moved to the heap and belongs to the new node.
std::unique_ptr<PyExpr> box(PyExpr e) { return std::make_unique<PyExpr>(std::move(e)); }

// The spelling must match the parameter that `def_go` and `def_check` declare. Each use needs its
// own node, because an expression is moved into the one place where it appears.
PyExpr v() { return name("v"); }

// `isinstance(v, int) and not isinstance(v, bool)`: Python's bool is an int,
// and a JSON `true` must not pass for a number.
PyExpr number_but_not_bool(PyExpr type) {
  // For `True` the first test holds and the second does not, so `_ov_dec_int(True)` goes on to
  // raise "expected an int, got bool".
  return binop(PyBinOp::And, is_instance_v(std::move(type)), not_(is_instance_v(name("bool"))));
}

// Emits `f(dec(v))(v)`: the decoded value only chooses the next decoder, which then reads the same
// `v` from the start, not the decoded value. This lets a tag field decide how the rest of its
// object is read.
PyStmt build_and_then(std::string_view fn) {
  PyExpr decoded = call("dec", args(v()));
  return def_go(fn, {"f", "dec"},
                stmts(ret(call_expr(call("f", args(std::move(decoded))), args(v())))));
}

PyStmt build_bool(std::string_view fn) {
  return def_check(fn, "a bool", is_instance_v(name("bool")), v());
}

// `json.loads` recurses on the C stack once per level of nesting, with a
// limit that differs between Pythons (3.12 stops short of 10,000 levels, 3.11
// overflows a thread's stack). The parser here keeps the open arrays and
// objects on a list, follows the standard parser's grammar, values and
// messages, and is only used for texts nested deeper than the standard parser
// safely goes; it stops at a depth of its own with a plain decoding error.
constexpr std::string_view kJsonLoads = R"py(import itertools as _ov_itertools
_ov_json_marks = __import__("re").compile(r'"(?:[^"\\]+|\\.)*"|[^\[\]{}"]+')
_ov_json_steps = bytes.maketrans(b"[]{}", b"\2\0\2\0")
def _ov_json_loads(s):
    # Few brackets cannot nest deeply; otherwise the depth is read from the
    # brackets outside strings, each a step of +1 or -1.
    if s.count("[") + s.count("{") <= 400:
        return json.loads(s)
    steps = _ov_json_marks.sub("", s).encode().translate(_ov_json_steps)
    steps = map(int.__sub__, steps, _ov_itertools.repeat(1))
    depth = max(_ov_itertools.accumulate(steps), default=0)
    return json.loads(s) if depth <= 400 else _ov_json_deep(s)
def _ov_json_deep(s):
    fail = json.JSONDecodeError
    space = json.decoder.WHITESPACE.match
    number = json.scanner.NUMBER_RE.match
    text = json.decoder.scanstring
    words = (("null", None), ("true", True), ("false", False), ("NaN", float("nan")),
             ("Infinity", float("inf")), ("-Infinity", float("-inf")))
    open_ = []
    i = space(s, 0).end()
    while True:
        c = s[i:i + 1]
        if c == "[" or c == "{":
            if len(open_) >= {max_json_depth}:
                raise ValueError({json_too_deep})
            i = space(s, i + 1).end()
            close = "]" if c == "[" else "}"
            if s[i:i + 1] == close:
                value = [] if c == "[" else {}
                i += 1
            elif c == "[":
                open_.append([[], None])
                continue
            else:
                if s[i:i + 1] != "\"":
                    raise fail("Expecting property name enclosed in double quotes", s, i)
                key, i = text(s, i + 1)
                i = space(s, i).end()
                if s[i:i + 1] != ":":
                    raise fail("Expecting ':' delimiter", s, i)
                i = space(s, i + 1).end()
                open_.append([{}, key])
                continue
        elif c == "\"":
            value, i = text(s, i + 1)
        else:
            m = number(s, i)
            if m is not None:
                whole, frac, exp = m.groups()
                value = float(whole + (frac or "") + (exp or "")) if frac or exp else int(whole)
                i = m.end()
            else:
                for word, value in words:
                    if s.startswith(word, i):
                        i += len(word)
                        break
                else:
                    raise fail("Expecting value", s, i)
        while True:
            if not open_:
                end = space(s, i).end()
                if end != len(s):
                    raise fail("Extra data", s, end)
                return value
            top = open_[-1]
            into, key = top
            if key is None:
                into.append(value)
            else:
                into[key] = value
            i = space(s, i).end()
            c = s[i:i + 1]
            if c == ("]" if key is None else "}"):
                open_.pop()
                value = into
                i += 1
                continue
            if c != ",":
                raise fail("Expecting ',' delimiter", s, i)
            i = space(s, i + 1).end()
            if key is not None:
                if s[i:i + 1] != "\"":
                    raise fail("Expecting property name enclosed in double quotes", s, i)
                key, i = text(s, i + 1)
                i = space(s, i).end()
                if s[i:i + 1] != ":":
                    raise fail("Expecting ':' delimiter", s, i)
                i = space(s, i + 1).end()
                top[1] = key
            break
def _ov_dec_decode_string(dec, s):
    try:
        return Ok(dec(_ov_json_loads(s)))
    except Exception as e:
        return Error(_Exception(type(e).__name__, str(e))))py";

// The parser helpers and `_ov_dec_decode_string` go out as one block, so the function never
// appears without them. Text with more than 400 opening brackets is measured first: strings and
// other text are stripped, brackets become bytes 2 and 0, and subtracting 1 gives steps of +1 and
// -1. For `[[],[]]` the running sums are 1, 2, 1, 2, 1, 0, so the depth is 2. A flat array of 500
// empty objects also measures 2 and stays with `json.loads`.
PyStmt build_decode_string(std::string_view) {
  // The limit and its message are holes in the text and must be filled before it is emitted; left
  // as they are, `{max_json_depth}` would be a Python set of an undefined name. In the deep parser
  // an entry of `open_` pairs a container with its pending key, where a key of `None` marks an
  // array. With 50000 containers open, one more opening bracket is refused, even for an empty
  // container.
  return PyStmt::Lines{with_json_depth(kJsonLoads)};
}

// The error is raised when the decoder runs, not when it is made: `_ov_dec_fail(msg)` just returns
// `go`.
PyStmt build_fail(std::string_view fn) {
  return def_go(fn, {"msg"}, stmts(raise_value_error(name("msg"))));
}

// Only the container type is checked here. An absent key makes `v[name]` raise `KeyError`, which
// `_ov_dec_decode_string` reports with the kind "KeyError" and the quoted key as its message.
PyStmt build_field(std::string_view fn) {
  return def_go(fn, {"name", "dec"},
                stmts(if_then(not_(is_instance_v(name("dict"))),
                              stmts(raise_value_error(str("expected a JSON object")))),
                      ret(call("dec", args(subscript(v(), name("name")))))));
}

// Whole numbers are accepted too, since the parser yields an `int` for `3`; the `float(v)` call
// turns it into `3.0`, so the result has one type.
PyStmt build_float(std::string_view fn) {
  PyExpr types = PyExpr::Tuple{args(name("int"), name("float"))};
  return def_check(fn, "a float", number_but_not_bool(std::move(types)), call("float", args(v())));
}

// The test is on the parsed type, not the value: `3.0` arrives as a `float` and is refused with
// "expected an int, got float".
PyStmt build_int(std::string_view fn) {
  return def_check(fn, "an int", number_but_not_bool(name("int")), v());
}

// The items are decoded from a Python loop: a decoder called from C (`map`)
// counts against Python 3.12's C recursion limit, which a recursive decoder
// of deeply nested arrays would reach.
PyStmt build_list(std::string_view fn) {
  namespace lp = runtime::list_prelude;
  // `out` is created inside `go`, so each run fills a list of its own. The first item that `dec`
  // rejects raises out of the loop, and no partial list is returned.
  PyStmt each = PyStmt::Expr{lp::method(name("out"), "append", args(call("dec", args(name("x")))))};
  return def_go(fn, {"dec"},
                stmts(if_then(not_(is_instance_v(name("list"))),
                              stmts(raise_value_error(str("expected a JSON array")))),
                      lp::assign("out", PyExpr::List{}), lp::for_loop('x', v(), stmts(std::move(each))),
                      ret(name("out"))));
}

PyStmt build_map(std::string_view fn) {
  return def_go(fn, {"f", "dec"}, stmts(ret(apply_f({"dec"}))));
}

PyStmt build_map2(std::string_view fn) {
  return def_go(fn, {"f", "da", "db"}, stmts(ret(apply_f({"da", "db"}))));
}

PyStmt build_map3(std::string_view fn) {
  return def_go(fn, {"f", "da", "db", "dc"}, stmts(ret(apply_f({"da", "db", "dc"}))));
}

PyStmt build_map4(std::string_view fn) {
  return def_go(fn, {"f", "da", "db", "dc", "dd"}, stmts(ret(apply_f({"da", "db", "dc", "dd"}))));
}

// The empty option is always a fresh `None_()` here: the decoder family does
// not depend on whether the module has the shared instance.
PyStmt build_nullable(std::string_view fn) {
  // Python evaluates only the chosen branch of the conditional, so `dec` never sees a null.
  // Wrapping the other case in `Some` keeps a present value distinct from an absent one even when
  // `dec` itself yields an option.
  PyExpr absent = call("None_", {});
  PyExpr present = call("Some", args(call("dec", args(v()))));
  PyExpr is_null = binop(PyBinOp::Is, v(), PyExpr::None{});
  return def_go(fn, {"dec"},
                stmts(ret(if_exp(std::move(absent), std::move(is_null), std::move(present)))));
}

// `go` defines a local `_try(i)` that runs decoder `i` on `v` and moves on to `i + 1` when it
// raises. With two decoders that both fail, `_try(0)` calls `_try(1)`, which calls `_try(2)`,
// where `2 >= 2` raises the final error. An empty list raises at once, and the errors of the
// single attempts do not appear in the final message.
PyStmt build_one_of(std::string_view fn) {
  PyExpr exhausted = binop(PyBinOp::GtE, name("i"), call("len", args(name("decs"))));
  PyExpr attempt = call_expr(subscript(name("decs"), name("i")), args(v()));
  // This call sits in the `except` body, outside the `try`, so the final error passes through the
  // earlier attempts without being caught and retried.
  PyExpr next = call("_try", args(binop(PyBinOp::Add, name("i"), integer(1))));
  std::vector<PyStmt> try_body =
      stmts(if_then(std::move(exhausted),
                    stmts(raise_value_error(str("Decode.oneOf: no decoder matched")))),
            PyStmt::Try{stmts(ret(std::move(attempt))), std::string("Exception"), std::nullopt,
                        stmts(ret(std::move(next)))});
  return def_go(
      fn, {"decs"},
      stmts(def_body("_try", {"i"}, std::move(try_body)), ret(call("_try", args(integer(0))))));
}

PyStmt build_string(std::string_view fn) {
  return def_check(fn, "a string", is_instance_v(name("str")), v());
}

// `go` ignores `v` and returns the same `x` object on each run.
PyStmt build_succeed(std::string_view fn) { return def_go(fn, {"x"}, stmts(ret(name("x")))); }

struct Entry {
  std::string_view name;
  // Takes the function's own name so that the table is the one place that spells it;
  // `build_decode_string` ignores it because its text already contains the `def` lines.
  PyStmt (*build)(std::string_view name);
};

// The family, one row per function, in byte order of the names.
constexpr std::array<Entry, 16> kTable = {{
    {"_ov_dec_and_then", build_and_then},
    {"_ov_dec_bool", build_bool},
    {"_ov_dec_decode_string", build_decode_string},
    {"_ov_dec_fail", build_fail},
    {"_ov_dec_field", build_field},
    {"_ov_dec_float", build_float},
    {"_ov_dec_int", build_int},
    {"_ov_dec_list", build_list},
    {"_ov_dec_map", build_map},
    {"_ov_dec_map2", build_map2},
    {"_ov_dec_map3", build_map3},
    {"_ov_dec_map4", build_map4},
    {"_ov_dec_nullable", build_nullable},
    {"_ov_dec_one_of", build_one_of},
    {"_ov_dec_string", build_string},
    {"_ov_dec_succeed", build_succeed},
}};

// A row added out of byte order stops the build here; otherwise the search in `find` could miss
// names that are in the table.
static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

}  // namespace

std::vector<std::string_view> names() { return names_of(kTable); }

bool is_name(std::string_view fn) { return find(fn) != nullptr; }

PyStmt build(std::string_view fn) {
  const Entry* entry = find(fn);
  if (entry == nullptr) {
    std::string what = "unknown decoder helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  return entry->build(entry->name);
}

std::vector<PyStmt> generate(const std::set<std::string>& used) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn));
  return out;
}

// ---- Syntax builders.

PyExpr name(std::string_view id) { return name_expr(id); }

PyExpr str(std::string_view text) { return PyExpr::Str{std::string(text)}; }

PyExpr integer(std::int64_t value) { return PyExpr::Int{value}; }

PyExpr call(std::string_view fn, std::vector<PyExpr> arguments) {
  return call_expr(name(fn), std::move(arguments));
}

PyExpr attr(PyExpr value, std::string_view attribute) {
  return PyExpr::Attribute{box(std::move(value)), std::string(attribute)};
}

PyExpr binop(PyBinOp op, PyExpr left, PyExpr right) {
  return PyExpr::BinOp{op, box(std::move(left)), box(std::move(right))};
}

// The operators and the right-hand operands are parallel lists, each of length one here.
PyExpr compare(PyExpr left, PyBinOp op, PyExpr right) {
  return PyExpr::Compare{box(std::move(left)), {op}, args(std::move(right))};
}

PyExpr not_(PyExpr operand) { return PyExpr::Not{box(std::move(operand))}; }

PyExpr starred(PyExpr operand) { return PyExpr::Starred{box(std::move(operand))}; }

// Parameters follow the order of Python's text, with the body before the test, so a call with the
// condition first would still compile but mean something else.
PyExpr if_exp(PyExpr body, PyExpr test, PyExpr orelse) {
  return PyExpr::IfExp{box(std::move(body)), box(std::move(test)), box(std::move(orelse))};
}

PyExpr is_instance_v(PyExpr type) { return call("isinstance", args(v(), std::move(type))); }

// All results go to `f` in a single call, so `f` must take as many arguments as there are
// decoders. Python evaluates them left to right, and the first one that raises decides the error.
PyExpr apply_f(const std::vector<std::string_view>& decoders) {
  std::vector<PyExpr> decoded;
  decoded.reserve(decoders.size());
  for (std::string_view d : decoders) decoded.push_back(call(d, args(v())));
  return call("f", std::move(decoded));
}

// Works in one pass and does not scan inserted values again. Only the two exact hole names are
// replaced, so the braces of Python dictionaries and regular expressions in the text need no
// escaping.
std::string with_json_depth(std::string_view text) {
  const std::string depth = std::to_string(kJsonMaxDepth);
  const std::string message = "\"JSON nested too deeply: more than " + depth + " levels\"";
  // The values are references to the two strings above, which must outlive this array.
  const std::pair<std::string_view, const std::string&> holes[] = {
      {"{max_json_depth}", depth}, {"{json_too_deep}", message}};
  std::string out;
  out.reserve(text.size() + message.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find('{', at);
    if (next == std::string_view::npos) next = text.size();
    out.append(text.substr(at, next - at));
    at = next;
    // No brace is left and the tail is already copied; going on would read `text[at]` past the
    // end.
    if (at == text.size()) break;
    bool filled = false;
    for (const auto& [hole, value] : holes) {
      if (text.substr(at).starts_with(hole)) {
        out += value;
        at += hole.size();
        filled = true;
        break;
      }
    }
    // An ordinary brace is copied alone and the search resumes just after it; without this step
    // `at` would not advance and the loop would not end.
    if (!filled) out += text[at++];
  }
  return out;
}

PyExpr type_name_of_v() { return attr(call("type", args(v())), "__name__"); }

PyStmt ret(PyExpr value) { return PyStmt::Return{std::move(value)}; }

PyStmt if_then(PyExpr cond, std::vector<PyStmt> then_body) {
  return PyStmt::If{std::move(cond), std::move(then_body), {}};
}

PyStmt raise_value_error(PyExpr message) {
  return PyStmt::Raise{call("ValueError", args(std::move(message)))};
}

// The description is fixed when the code is generated, while the type name is added when the
// Python runs: "an int" and a JSON null give "expected an int, got NoneType".
PyStmt raise_expected(std::string_view description) {
  std::string prefix = "expected " + std::string(description) + ", got ";
  return raise_value_error(binop(PyBinOp::Add, str(prefix), type_name_of_v()));
}

PyStmt def_body(std::string_view fn, const std::vector<std::string_view>& params,
                std::vector<PyStmt> body) {
  return PyStmt::FunctionDef{std::string(fn), owned_strs(params), std::move(body), false};
}

// The outer call binds the parameters and runs no decoding; the returned `go` is the decoder.
// `go_body` can therefore use both `params` and `v`.
PyStmt def_go(std::string_view fn, const std::vector<std::string_view>& params,
              std::vector<PyStmt> go_body) {
  return def_body(fn, params, stmts(def_body("go", {"v"}, std::move(go_body)), ret(name("go"))));
}

// Unlike `def_go`, the function made here is itself the decoder and is passed on without a call,
// as in `_ov_dec_list(_ov_dec_int)`. The `raise` needs no else-branch, because a passed test has
// already returned.
PyStmt def_check(std::string_view fn, std::string_view description, PyExpr test, PyExpr result) {
  return def_body(
      fn, {"v"},
      stmts(if_then(std::move(test), stmts(ret(std::move(result)))), raise_expected(description)));
}

}  // namespace runtime::decode_prelude
