/*
 * Produces the Python functions that write a value as JSON text and that turn parsed JSON back
 * into a value. The encoder is a block of Python source with its depth limit filled in, while the
 * decoder is assembled as syntax trees. The decoder is driven by a descriptor whose element 0
 * names a kind and whose other elements depend on that kind; it calls itself on the nested
 * descriptors and the matching parts of the value. `generate` collects the definitions for a set
 * of names through `build`, which picks the builder from a constant table. The two sides must
 * agree on the JSON shapes, so a change to one needs the same change in the other.
 */
#include "runtime/codec_prelude.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "runtime/name_table.h"
#include "support/result.h"

namespace runtime::codec_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
namespace b = runtime::decode_prelude;
using b::args;
using b::call;
using b::name;
using b::ret;
using b::stmts;
using b::str;
using list_prelude::assign;

namespace {

// The recursive worker behind `_ov_dec_auto`. Its definition and the calls to it both take the
// name from here. It has no table row of its own, so `is_name` does not know it and it is emitted
// along with `_ov_dec_auto`.
constexpr std::string_view kDecValue = "_ov_dec_auto_value";

// These make a new node on each call, since an expression is moved into the tree that uses it and
// cannot be placed twice.
PyExpr v() { return name("v"); }
PyExpr d() { return name("d"); }
// `d[i]`: the descriptor's elements are read by position.
PyExpr d_at(std::int64_t i) { return b::subscript(d(), b::integer(i)); }

PyExpr add(PyExpr left, PyExpr right) {
  return b::binop(PyBinOp::Add, std::move(left), std::move(right));
}
// Python's `or` stops at the first true side, and the shape checks below rely on that: the right
// side may call `len` on something that the left side has already found to be a list.
PyExpr or_(PyExpr left, PyExpr right) {
  return b::binop(PyBinOp::Or, std::move(left), std::move(right));
}
// A tuple of classes, the form in which `isinstance` accepts alternatives, as in `isinstance(v,
// (int, float))`.
PyExpr types(std::vector<std::string_view> classes) {
  std::vector<PyExpr> elements;
  for (std::string_view c : classes) elements.push_back(name(c));
  return PyExpr::Tuple{std::move(elements)};
}
PyExpr is_instance(PyExpr value, PyExpr type) {
  return call("isinstance", args(std::move(value), std::move(type)));
}
PyExpr len(PyExpr value) { return call("len", args(std::move(value))); }
PyExpr empty_list() { return PyExpr::List{}; }
// Each nested call adds one Python frame per level of the value.
PyExpr dec(PyExpr descriptor, PyExpr value) {
  return call(kDecValue, args(std::move(descriptor), std::move(value)));
}
// `_ov_dec_auto_value(descriptor, items[i])`: a loop in place of `map`, whose
// calls back into Python would cost C stack once per level of the value.
PyExpr dec_at(PyExpr descriptor, PyExpr items) {
  // The index is the Python variable `i`, so the result has a meaning only inside a `for i` loop,
  // as in the tuple and adt branches.
  return dec(std::move(descriptor), b::subscript(std::move(items), name("i")));
}
// `k == "kind"`.
PyExpr kind_is(std::string_view kind) { return b::compare(name("k"), PyBinOp::Eq, str(kind)); }

PyStmt expr_stmt(PyExpr value) { return PyStmt::Expr{std::move(value)}; }
PyStmt for_in(std::string_view target, PyExpr iterable, std::vector<PyStmt> body) {
  return PyStmt::For{PyForTarget(target), std::move(iterable), std::move(body)};
}
PyStmt append(std::string_view list, PyExpr item) {
  return expr_stmt(b::method(name(list), "append", args(std::move(item))));
}
// `if not isinstance(v, T): raise ValueError("expected <description>, got " + type(v).__name__)`.
PyStmt require(PyExpr type, std::string_view description) {
  return b::if_then(b::not_(b::is_instance_v(std::move(type))),
                    stmts(b::raise_expected(description)));
}

// ---- Encoding.

// `json.dumps` recurses on the C stack once per level of a value, and Python
// 3.12 caps that recursion far below the depth of a value that a program
// builds with a loop: the text is written here with a stack of its own.
// Scalars and keys are written by the functions that `json.dumps` uses, so
// the text is the one it would write for the whole value.
constexpr std::string_view kEncoder = R"py(_ov_enc_forms = {}
_ov_enc_scalars = {str: json.encoder.encode_basestring_ascii, int: int.__repr__,
                   bool: {True: "true", False: "false"}.__getitem__, type(None): lambda v: "null",
                   float: lambda v: float.__repr__(v) if v - v == 0 else json.dumps(v)}
def _ov_enc_auto(v):
    # The stack holds values still to write, as strings text already made (a
    # scalar is turned into its text when it is pushed) and, as 0 or 1, the end
    # of an open array or object. A value nested deeper than the decoder reads
    # is refused as the decoder refuses its text.
    scalars = _ov_enc_scalars
    out = []
    depth = 0
    text = scalars.get(type(v))
    work = [v if text is None else text(v)]
    while work:
        x = work.pop()
        if type(x) is str:
            out.append(x)
            continue
        if type(x) is int:
            out.append("]}"[x])
            depth -= 1
            continue
        node = _ov_enc_value(x)
        if type(node) is str:
            out.append(node)
            continue
        if depth >= {max_json_depth}:
            raise ValueError({json_too_deep})
        keys, items = node
        if not items:
            out.append("[]" if keys is None else "{}")
            continue
        depth += 1
        out.append("[" if keys is None else "{")
        work.append(0 if keys is None else 1)
        for i in range(len(items) - 1, -1, -1):
            item = items[i]
            text = scalars.get(type(item))
            work.append(item if text is None else text(item))
            if keys is not None:
                work.append(scalars[str](keys[i]) + ": ")
            if i:
                work.append(", ")
    return "".join(out)
def _ov_enc_value(v):
    # One level of a value: its JSON text, or the keys (None for an array) and
    # the items of a container, which the caller writes in turn. How a
    # generated class is written is worked out once per class.
    while isinstance(v, Some):
        v = v._0
    c = type(v)
    if c is list or c is tuple:
        return None, v
    form = _ov_enc_forms.get(c)
    if form is None:
        if v is None or isinstance(v, (bool, int, float, str)):
            return json.dumps(v)
        if isinstance(v, (list, tuple, set, frozenset)):
            return None, list(v)
        if isinstance(v, dict):
            # A map is an object only when every key is a string; otherwise a list of pairs.
            if all(isinstance(key, str) for key in v):
                return list(v), list(v.values())
            return None, [[key, v[key]] for key in v]
        if isinstance(v, None_):
            return "null"
        names = [f.name for f in dataclasses.fields(v)]
        # A record's class prints by the dataclass's own repr, or carries
        # `_ov_json_keys` (which the lowering sets on every other record class)
        # or, as a recursive type's class, the labels of its fields; a
        # constructor's class has none of these, whatever its fields are named.
        if (v.__dataclass_params__.repr or hasattr(c, "_ov_json_keys")
                or getattr(c, "_ov_labels", None) is not None):
            # A field is written under its source name: `_ov_json_keys` maps
            # each attribute whose name differs from it to the source name.
            keys = getattr(c, "_ov_json_keys", {})
            form = names, None, [keys.get(n, n) for n in names]
        else:
            # A case is named by its source name, which the lowering sets as
            # `_ov_json_name` on a class whose Python name differs from it.
            form = names, getattr(c, "_ov_json_name", c.__name__), None
        _ov_enc_forms[c] = form
    names, tag, keys = form
    items = [getattr(v, n) for n in names]
    if keys is not None:
        return keys, items
    return (("type", "fields"), [tag, items]) if names else (("type",), [tag]))py";

// ---- Decoding.

std::vector<PyStmt> dec_auto_body() {
  // `_ov_dec_auto(d)` decodes nothing yet: it returns a function of `v` that remembers the
  // descriptor. A "ref" is therefore looked up when a value is decoded, not when the decoder is
  // made.
  return stmts(ret(PyExpr::Lambda{{"v"}, std::make_unique<PyExpr>(dec(d(), v()))}));
}

// The body is a run of separate `if k == ...` blocks, and each of them ends in a return or a
// raise. A new kind needs its own block ahead of the final raise and must not fall through, or its
// values would be reported as an unknown codec.
std::vector<PyStmt> dec_value_body(bool singleton) {
  std::vector<PyStmt> body;
  body.push_back(assign("k", d_at(0)));
  // A "ref" stands for the descriptor stored in `_ov_codecs` under `d[1]`. It lets the descriptor
  // of a recursive type mention itself without containing itself. The value is passed on
  // unchanged, so following a reference does not go down a level in the JSON.
  body.push_back(
      b::if_then(kind_is("ref"), stmts(ret(dec(b::subscript(name("_ov_codecs"), d_at(1)), v())))));

  // A JSON `true` is a Python bool, which is also an int: rule it out first.
  body.push_back(b::if_then(
      kind_is("int"),
      stmts(b::if_then(or_(b::is_instance_v(name("bool")), b::not_(b::is_instance_v(name("int")))),
                       stmts(b::raise_expected("an int"))),
            ret(v()))));
  // JSON does not tell 3 from 3.0, so an int is accepted and converted: 3 becomes 3.0. A bool is
  // an int to Python and would become 1.0, hence the separate test that refuses it.
  body.push_back(b::if_then(
      kind_is("float"), stmts(b::if_then(or_(b::is_instance_v(name("bool")),
                                             b::not_(b::is_instance_v(types({"int", "float"})))),
                                         stmts(b::raise_expected("a float"))),
                              ret(call("float", args(v()))))));
  // No test for int is needed here, because a bool is an int but an int is not a bool: 1 is
  // refused.
  body.push_back(b::if_then(kind_is("bool"), stmts(require(name("bool"), "a bool"), ret(v()))));
  body.push_back(b::if_then(kind_is("str"), stmts(require(name("str"), "a string"), ret(v()))));
  body.push_back(b::if_then(kind_is("unit"),
                            stmts(b::if_then(b::not_(b::compare(v(), PyBinOp::Is, PyExpr::None{})),
                                             stmts(b::raise_expected("null"))),
                                  ret(PyExpr::None{}))));

  // The program's empty option is an instance of `None_`, not Python's `None`. With the flag set,
  // the module's shared instance is named in place of a new one.
  PyExpr empty = singleton ? name("_None_") : call("None_", {});
  // The encoder drops the `Some` wrapper and writes an empty option as null, and this puts both
  // back: with an int inside, 5 gives `Some(5)` and null gives the empty option.
  body.push_back(b::if_then(
      kind_is("option"),
      stmts(b::if_then(b::compare(v(), PyBinOp::Is, PyExpr::None{}), stmts(ret(std::move(empty)))),
            ret(call("Some", args(dec(d_at(1), v())))))));

  // Both kinds are JSON arrays and share the loop; a set is made from the finished list, so equal
  // items merge there. `out` and `x` are locals of one call, so the nested calls for the items do
  // not disturb them.
  body.push_back(b::if_then(
      or_(kind_is("list"), kind_is("set")),
      stmts(require(name("list"), "a list"), assign("out", empty_list()),
            for_in("x", v(), stmts(append("out", dec(d_at(1), name("x"))))),
            ret(b::if_exp(name("out"), kind_is("list"), call("set", args(name("out"))))))));

  // The list test must stay on the left: for a number, `len(v)` would raise a `TypeError` before
  // the message below could be given.
  PyExpr wrong_shape = or_(b::not_(b::is_instance_v(name("list"))),
                           b::compare(len(v()), PyBinOp::NotEq, len(d_at(1))));
  // The count comes from the descriptor, not from the value: with two item descriptors, `[1, 2,
  // 3]` gives "expected a list of 2 items".
  PyExpr length_message =
      add(add(str("expected a list of "), call("str", args(len(d_at(1))))), str(" items"));
  // Unlike a list, each position has its own descriptor, so the loop runs over indexes and pairs
  // `d[1][i]` with `v[i]`. The lengths are known to be equal by then, so neither index can run
  // past the end. With an int and a string descriptor, `[1, "a"]` becomes `(1, "a")`.
  body.push_back(b::if_then(
      kind_is("tuple"),
      stmts(b::if_then(std::move(wrong_shape),
                       stmts(b::raise_value_error(std::move(length_message)))),
            assign("out", empty_list()),
            for_in("i", call("range", args(len(v()))),
                   stmts(append("out", dec_at(b::subscript(d_at(1), name("i")), v())))),
            ret(call("tuple", args(name("out")))))));

  // A map keyed by strings is an object; any other key type is a list of pairs.
  PyExpr str_keys = b::compare(b::subscript(d_at(1), b::integer(0)), PyBinOp::Eq, str("str"));
  // The keys of a JSON object are strings already, so they are used as they stand and just the
  // values are decoded, with `d[2]`.
  PyStmt object_form = b::if_then(
      std::move(str_keys),
      stmts(require(name("dict"), "an object"),
            for_in("key", v(),
                   stmts(PyStmt::SubscriptAssign{name("out"), name("key"),
                                                 dec(d_at(2), b::subscript(v(), name("key")))})),
            ret(name("out"))));
  // In the other form each entry is a two-item array, and both halves are decoded. When two pairs
  // decode to equal keys, the later one wins, as in any Python dict.
  PyExpr pair_key = dec(d_at(1), b::subscript(name("pair"), b::integer(0)));
  PyExpr pair_value = dec(d_at(2), b::subscript(name("pair"), b::integer(1)));
  // The encoder writes every empty map as an empty object.
  PyStmt empty_object = b::if_then(
      b::binop(PyBinOp::And, b::is_instance_v(name("dict")), b::not_(v())),
      stmts(ret(name("out"))));
  // `out` is set first because both early returns hand it back. The empty-object case must come
  // before the list check, which would refuse `{}`. With int keys, `[[1, "a"], [2, "b"]]` becomes
  // `{1: "a", 2: "b"}`.
  body.push_back(b::if_then(
      kind_is("map"), stmts(assign("out", PyExpr::Dict{}), std::move(object_form),
                            std::move(empty_object), require(name("list"), "a list of pairs"),
                            for_in("pair", v(),
                                   stmts(PyStmt::SubscriptAssign{name("out"), std::move(pair_key),
                                                                 std::move(pair_value)})),
                            ret(name("out")))));

  // A field is a pair of its JSON key and its descriptor. The key has to be the one that the
  // encoder writes, which is the source name and may differ from the Python attribute. A key
  // missing from the object raises `KeyError`; extra keys are not looked at.
  PyExpr field_value = dec(b::subscript(name("field"), b::integer(1)),
                           b::subscript(v(), b::subscript(name("field"), b::integer(0))));
  // Here `d[1]` is the constructor and `d[2]` the fields. The arguments are passed by position, so
  // the fields must be listed in the order of the constructor's parameters, whatever their order
  // in the JSON.
  body.push_back(
      b::if_then(kind_is("record"),
                 stmts(require(name("dict"), "an object"), assign("args", empty_list()),
                       for_in("field", d_at(2), stmts(append("args", std::move(field_value)))),
                       ret(b::call_expr(d_at(1), args(b::starred(name("args"))))))));

  // "case " + tag + (" takes " + (str(len(desc)) + " fields")), nested so.
  PyExpr arity_message =
      add(add(str("case "), name("tag")),
          add(str(" takes "), add(call("str", args(len(name("desc")))), str(" fields"))));
  PyStmt each_field =
      for_in("i", call("range", args(len(name("desc")))),
             stmts(append("args", dec_at(b::subscript(name("desc"), name("i")), name("fields")))));
  PyExpr built = b::call_expr(name("ctor"), args(b::starred(name("args"))));
  // `d[1]` maps each tag to its constructor and field descriptors, so `{"type": "Pair", "fields":
  // [1, 2]}` calls the "Pair" constructor with two decoded arguments. The encoder leaves "fields"
  // out for a case without any, which is why a missing one reads as an empty list. Such a case
  // returns the `ctor` entry without calling it, so the table must hold the finished value there,
  // not its class.
  body.push_back(b::if_then(
      kind_is("adt"),
      stmts(require(name("dict"), "an object"), assign("tag", b::subscript(v(), str("type"))),
            b::if_then(b::not_(b::compare(name("tag"), PyBinOp::In, d_at(1))),
                       stmts(b::raise_value_error(
                           add(str("unknown case "), call("str", args(name("tag"))))))),
            PyStmt::AssignTuple{{"ctor", "desc"}, b::subscript(d_at(1), name("tag"))},
            assign("fields", b::method(v(), "get", args(str("fields"), empty_list()))),
            // A "fields" that is not an array (a string, an object) must not be
            // read element by element as if it were one.
            b::if_then(or_(b::not_(is_instance(name("fields"), name("list"))),
                           b::compare(len(name("fields")), PyBinOp::NotEq, len(name("desc")))),
                       stmts(b::raise_value_error(std::move(arity_message)))),
            b::if_then(b::not_(name("desc")), stmts(ret(name("ctor")))),
            assign("args", empty_list()), std::move(each_field), ret(std::move(built)))));

  // Reached when no block above matched, which means that the descriptor is at fault and not the
  // JSON.
  body.push_back(b::raise_value_error(add(str("unknown codec "), call("str", args(name("k"))))));
  return body;
}

PyStmt def(std::string_view fn, const std::vector<std::string_view>& params,
           std::vector<PyStmt> body) {
  return b::def_body(fn, params, std::move(body));
}

// Both definitions are needed together, since the function that `_ov_dec_auto` returns calls the
// worker by its global name. The flag matters to the worker alone, for its empty option.
std::vector<PyStmt> build_dec(bool singleton) {
  return stmts(def("_ov_dec_auto", {"d"}, dec_auto_body()),
               def(kDecValue, {"d", "v"}, dec_value_body(singleton)));
}

std::vector<PyStmt> build_enc(bool) {
  // `{max_json_depth}` and `{json_too_deep}` in the text have to be filled in before it works as
  // Python. As an example of the encoder's stack, `[1, "a"]` writes `[` and then pushes the end
  // mark 0, `"a"`, a comma and 1. Popping gives them back in reading order, and the 0 picks `]`
  // from the two closing brackets.
  return stmts(PyStmt::Lines{b::with_json_depth(kEncoder)});
}

// A builder returns a list because one name can stand for several definitions.
struct Entry {
  std::string_view name;
  std::vector<PyStmt> (*build)(bool singleton);
};

// The two entries, in byte order of the names.
constexpr std::array<Entry, 2> kTable = {{
    {"_ov_dec_auto", build_dec},
    {"_ov_enc_auto", build_enc},
}};

// Keeps a row added out of byte order from compiling, since the search could then miss it.
static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

}  // namespace

std::vector<std::string_view> names() { return names_of(kTable); }

bool is_name(std::string_view fn) { return find(fn) != nullptr; }

std::vector<PyStmt> build(std::string_view fn, bool singleton) {
  const Entry* entry = find(fn);
  // `invariant_failure` must not return, because the code after this block reads through `entry`.
  if (entry == nullptr) {
    std::string what = "entered unreachable code: unknown codec helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  return entry->build(singleton);
}

std::vector<PyStmt> generate(const std::set<std::string>& used, bool singleton) {
  std::vector<PyStmt> out;
  // Room for the larger case: the decoder has two definitions, the encoder one block of lines.
  out.reserve(2 * used.size());
  // The names come in the set's sorted order, so the same set gives the same output. The list that
  // `build` returns lives until its inner loop ends, so its statements can be moved out.
  for (const std::string& fn : used)
    for (PyStmt& def : build(fn, singleton)) out.push_back(std::move(def));
  return out;
}

}  // namespace runtime::codec_prelude
