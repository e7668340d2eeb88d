// The collection family of runtime functions: the exact text of every
// definition, what the singleton flag changes, the order and uniqueness of the
// generated definitions, the shapes of the trees that the printed text does not
// show, and the behaviour of the generated Python under 3.12 and 3.11.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "runtime/collection_prelude.h"
#include "runtime/runtime_classes.h"
#include "support/overloaded.h"
#include "testlib/python.h"

namespace {

namespace cp = runtime::collection_prelude;
using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyModule;
using python_emitter::PyStmt;

// Takes the statements by value and moves them into a module, since the emitter prints whole
// modules. Callers hand over their list and must not read it afterwards. With `py311` set the text
// is printed for Python 3.11, otherwise for 3.12.
std::string emit_defs(std::vector<PyStmt> defs, bool py311 = false) {
  PyModule module;
  module.body = std::move(defs);
  return python_emitter::emit_for(module, py311);
}

// Prints one definition by itself, as a module with a single statement. The result ends with the
// newline of the last body line, which is why the expected texts below end with one too.
std::string emit_one(std::string_view name, bool singleton, bool py311 = false) {
  std::vector<PyStmt> defs;
  // The statement is pushed into the vector because an initializer list would have to copy the
  // tree.
  defs.push_back(cp::build(name, singleton));
  return emit_defs(std::move(defs), py311);
}

// Works on its own copy of the text and returns it. `from` must not be empty, because an empty
// pattern is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement is not scanned again even if
  // it contains the pattern. With `None_()` found at 10 and replaced by the six characters of
  // `_None_`, the search goes on at 16.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Both members are views and own nothing. The rows are filled from string literals, which live as
// long as the program, so the views stay valid in a static table.
struct TextRow {
  // Also the argument for `build`, so it has to match the name in the `def` line of the text.
  std::string_view name;
  std::string_view text;  // as printed with the singleton flag clear
};

// Every definition of the family, in the order of the groups that describe them.
const std::vector<TextRow>& all_texts() {
  // The order of the rows is free, as the tests compare the names as a set. Several texts fix an
  // evaluation order that matters: `_ov_max_by` calls `f` once for each item, left to right, then
  // picks an index by its key, so the items themselves are not compared and the first of equal
  // keys wins. For `['a', 'abc', 'ab']` with `len` the keys are 1, 3 and 2, index 1 is taken and
  // the result holds `'abc'`.
  static const std::vector<TextRow> rows = {
      // List-like functions.
      {"_ov_head", "def _ov_head(xs):\n    return Some(xs[0]) if xs else None_()\n"},
      {"_ov_last", "def _ov_last(xs):\n    return Some(xs[-1]) if xs else None_()\n"},
      {"_ov_tail", "def _ov_tail(xs):\n    return Some(xs[1:len(xs)]) if xs else None_()\n"},
      {"_ov_max", "def _ov_max(xs):\n    return Some(max(xs)) if xs else None_()\n"},
      {"_ov_min", "def _ov_min(xs):\n    return Some(min(xs)) if xs else None_()\n"},
      {"_ov_max_by", "def _ov_max_by(f, xs):\n    if not xs:\n        return None_()\n    keys = []\n    for x in xs:\n        keys.append(f(x))\n    return Some(xs[max(range(len(keys)), key=keys.__getitem__)])\n"},
      {"_ov_min_by", "def _ov_min_by(f, xs):\n    if not xs:\n        return None_()\n    keys = []\n    for x in xs:\n        keys.append(f(x))\n    return Some(xs[min(range(len(keys)), key=keys.__getitem__)])\n"},
      {"_ov_average",
       "def _ov_average(xs):\n    acc = 0.0\n    for x in xs:\n        acc = acc + x\n"
       "    return Some(acc / len(xs)) if xs else None_()\n"},
      {"_ov_reduce",
       "def _ov_reduce(f, xs):\n    if not xs:\n        return None_()\n    acc = xs[0]\n    for i in range(1, len(xs)):\n        acc = f(acc, xs[i])\n    return Some(acc)\n"},
      {"_ov_list_get",
       "def _ov_list_get(i, xs):\n    return Some(xs[i]) if 0 <= i < len(xs) else None_()\n"},
      {"_ov_list_find",
       "def _ov_list_find(f, xs):\n    for x in xs:\n        if f(x):\n            return Some(x)\n    return None_()\n"},
      {"_ov_find_index", R"(def _ov_find_index(f, xs):
    for p in enumerate(xs):
        if f(p[1]):
            return Some(p[0])
    return None_()
)"},
      {"_ov_exists_eq", R"(def _ov_exists_eq(x, xs):
    for y in xs:
        if y == x:
            return True
    return False
)"},
      {"_ov_find_eq", R"(def _ov_find_eq(x, xs):
    for y in xs:
        if y == x:
            return Some(y)
    return None_()
)"},
      {"_ov_index_of", R"(def _ov_index_of(x, xs):
    for p in enumerate(xs):
        if p[1] == x:
            return Some(p[0])
    return None_()
)"},
      {"_ov_choose", R"(def _ov_choose(f, xs):
    out = []
    for x in xs:
        y = f(x)
        if isinstance(y, Some):
            out.append(y._0)
    return out
)"},
      // Lazy sequence functions.
      {"_ov_seq_collect",
       "def _ov_seq_collect(f, xs):\n    for x in xs:\n        yield from f(x)\n"},
      {"_ov_seq_concat", "def _ov_seq_concat(xs, ys):\n    for x in xs:\n        yield x\n    for x in ys:\n        yield x\n"},
      {"_ov_seq_drop", "def _ov_seq_drop(n, xs):\n    for x in xs:\n        if n <= 0:\n            yield x\n        n = n - 1\n"},
      {"_ov_seq_drop_while",
       "def _ov_seq_drop_while(f, xs):\n    it = iter(xs)\n    for x in it:\n        if not f(x):\n            yield x\n            yield from it\n            return None\n"},
      {"_ov_seq_flatten", "def _ov_seq_flatten(xs):\n    for x in xs:\n        for y in x:\n            yield y\n"},
      {"_ov_seq_init", "def _ov_seq_init(n, f):\n    for i in range(max(n, 0)):\n        yield f(i)\n"},
      {"_ov_seq_init_inf", "def _ov_seq_init_inf(f):\n    for i in itertools.count():\n        yield f(i)\n"},
      {"_ov_seq_pairwise", "def _ov_seq_pairwise(xs):\n    first = True\n    for x in xs:\n        if not first:\n            yield (prev, x)\n        prev = x\n        first = False\n"},
      {"_ov_seq_replicate",
       "def _ov_seq_replicate(n, x):\n    if n > 9223372036854775807:\n"
       "        return map(lambda _: x, range(n))\n"
       "    return itertools.repeat(x, max(n, 0))\n"},
      {"_ov_seq_take", "def _ov_seq_take(n, xs):\n    if n <= 0:\n        return None\n    for x in xs:\n        yield x\n        n = n - 1\n        if n <= 0:\n            return None\n"},
      {"_ov_seq_take_while",
       "def _ov_seq_take_while(f, xs):\n    for x in xs:\n        if not f(x):\n            return None\n        yield x\n"},
      {"_ov_seq_map", "def _ov_seq_map(f, xs):\n    for x in xs:\n        yield f(x)\n"},
      {"_ov_seq_filter",
       "def _ov_seq_filter(f, xs):\n    for x in xs:\n        if f(x):\n            yield x\n"},
      {"_ov_seq_indexed", R"(def _ov_seq_indexed(xs):
    i = 0
    for x in xs:
        yield (i, x)
        i = i + 1
)"},
      // Stops at the shorter input, taking from `xs` first as `zip` does.
      {"_ov_seq_zip", R"(def _ov_seq_zip(xs, ys):
    ys = iter(ys)
    for x in xs:
        for y in ys:
            yield (x, y)
            break
        else:
            return
)"},
      // Generator functions.
      {"_ov_seq_distinct", R"(def _ov_seq_distinct(xs):
    index = dict()
    keys = []
    for x in xs:
        k = x
        try:
            i = index.setdefault(k, len(keys))
        except TypeError:
            i = keys.index(k) if k in keys else len(keys)
        if i == len(keys):
            keys.append(k)
            yield x
)"},
      {"_ov_seq_distinct_by", R"(def _ov_seq_distinct_by(f, xs):
    index = dict()
    keys = []
    for x in xs:
        k = f(x)
        try:
            i = index.setdefault(k, len(keys))
        except TypeError:
            i = keys.index(k) if k in keys else len(keys)
        if i == len(keys):
            keys.append(k)
            yield x
)"},
      {"_ov_seq_unfold", R"(def _ov_seq_unfold(f, state):
    while True:
        step = f(state)
        if not isinstance(step, Some):
            return None
        pair = step._0
        yield pair[0]
        state = pair[1]
)"},
      // Sequence functions that return a plain value.
      {"_ov_seq_contains", "def _ov_seq_contains(x, xs):\n    for y in xs:\n        if y is x or y == x:\n            return True\n    return False\n"},
      {"_ov_seq_exists", "def _ov_seq_exists(f, xs):\n    for x in xs:\n        if f(x):\n            return True\n    return False\n"},
      {"_ov_seq_forall", "def _ov_seq_forall(f, xs):\n    for x in xs:\n        if not f(x):\n            return False\n    return True\n"},
      {"_ov_seq_sum_by", "def _ov_seq_sum_by(f, xs):\n    acc = 0\n    for x in xs:\n        acc = acc + f(x)\n    return acc\n"},
      {"_ov_seq_sum_by_f", "def _ov_seq_sum_by_f(f, xs):\n    acc = 0.0\n    for x in xs:\n        acc = acc + f(x)\n    return acc\n"},
      {"_ov_seq_len", "def _ov_seq_len(xs):\n    n = 0\n    for x in xs:\n        n = n + 1\n    return n\n"},
      {"_ov_seq_sum", R"(def _ov_seq_sum(xs):
    acc = 0
    for x in xs:
        acc = acc + x
    return acc
)"},
      {"_ov_seq_to_list", R"(def _ov_seq_to_list(xs):
    out = []
    for x in xs:
        out.append(x)
    return out
)"},
      {"_ov_seq_iter", R"(def _ov_seq_iter(f, xs):
    for x in xs:
        f(x)
    return None
)"},
      // Sequence functions that return an option.
      {"_ov_seq_head", "def _ov_seq_head(xs):\n    for x in xs:\n        return Some(x)\n    return None_()\n"},
      {"_ov_seq_find",
       "def _ov_seq_find(f, xs):\n    for x in xs:\n        if f(x):\n            return Some(x)\n    return None_()\n"},
      {"_ov_seq_get",
       "def _ov_seq_get(i, xs):\n    if i < 0:\n        return None_()\n    for x in xs:\n        if i == 0:\n            return Some(x)\n        i = i - 1\n    return None_()\n"},
      {"_ov_seq_is_empty",
       "def _ov_seq_is_empty(xs):\n    for x in xs:\n        return False\n    return True\n"},
      {"_ov_seq_last", R"(def _ov_seq_last(xs):
    out = None_()
    for x in xs:
        out = Some(x)
    return out
)"},
      {"_ov_seq_max",
       "def _ov_seq_max(xs):\n    it = iter(xs)\n    for acc in it:\n        for x in it:\n            if x > acc:\n                acc = x\n        return Some(acc)\n    return None_()\n"},
      {"_ov_seq_min",
       "def _ov_seq_min(xs):\n    it = iter(xs)\n    for acc in it:\n        for x in it:\n            if x < acc:\n                acc = x\n        return Some(acc)\n    return None_()\n"},
      {"_ov_seq_reduce",
       "def _ov_seq_reduce(f, xs):\n    it = iter(xs)\n    for acc in it:\n        for x in it:\n            acc = f(acc, x)\n        return Some(acc)\n    return None_()\n"},
      // Sets.
      {"_ov_set_union", "def _ov_set_union(a, b):\n    return a.union(b)\n"},
      {"_ov_set_intersect", "def _ov_set_intersect(a, b):\n    return a.intersection(b)\n"},
      {"_ov_set_difference", "def _ov_set_difference(a, b):\n    return a.difference(b)\n"},
      {"_ov_set_is_subset", "def _ov_set_is_subset(a, b):\n    return a.issubset(b)\n"},
      {"_ov_set_is_superset", "def _ov_set_is_superset(a, b):\n    return a.issuperset(b)\n"},
      {"_ov_set_add", "def _ov_set_add(x, s):\n    return s.union([x])\n"},
      {"_ov_set_remove", "def _ov_set_remove(x, s):\n    return s.difference([x])\n"},
      {"_ov_set_contains", "def _ov_set_contains(x, s):\n    return x in s\n"},
      {"_ov_set_is_empty", "def _ov_set_is_empty(s):\n    return not s\n"},
      {"_ov_set_map", "def _ov_set_map(f, s):\n    out = set()\n    for x in s:\n        out.add(f(x))\n    return out\n"},
      {"_ov_set_filter", "def _ov_set_filter(f, s):\n    out = set()\n    for x in s:\n        if f(x):\n            out.add(x)\n    return out\n"},
      {"_ov_set_exists", "def _ov_set_exists(f, s):\n    for x in s:\n        if f(x):\n            return True\n    return False\n"},
      {"_ov_set_forall", "def _ov_set_forall(f, s):\n    for x in s:\n        if not f(x):\n            return False\n    return True\n"},
      {"_ov_set_iter", R"(def _ov_set_iter(f, s):
    for x in s:
        f(x)
    return None
)"},
      {"_ov_set_partition", R"(def _ov_set_partition(f, s):
    yes = set()
    no = set()
    for x in s:
        if f(x):
            yes.add(x)
        else:
            no.add(x)
    return (yes, no)
)"},
      {"_ov_set_max", "def _ov_set_max(s):\n    return Some(max(s)) if s else None_()\n"},
      {"_ov_set_min", "def _ov_set_min(s):\n    return Some(min(s)) if s else None_()\n"},
      // Maps.
      {"_ov_map_add", "def _ov_map_add(k, v, m):\n    r = dict(m)\n    r[k] = v\n    return r\n"},
      {"_ov_map_remove", R"(def _ov_map_remove(k, m):
    r = dict(m)
    r.pop(k, None)
    return r
)"},
      {"_ov_map_union", R"(def _ov_map_union(a, b):
    out = dict(a)
    out.update(b)
    return out
)"},
      {"_ov_map_contains", "def _ov_map_contains(k, m):\n    return k in m\n"},
      {"_ov_map_is_empty", "def _ov_map_is_empty(m):\n    return not m\n"},
      {"_ov_map_find_or", "def _ov_map_find_or(k, default, m):\n    return m.get(k, default)\n"},
      {"_ov_map_try_find", R"(def _ov_map_try_find(k, m):
    if k in m:
        return Some(m.get(k))
    return None_()
)"},
      {"_ov_map_keys", "def _ov_map_keys(m):\n    return list(m.keys())\n"},
      {"_ov_map_values", "def _ov_map_values(m):\n    return list(m.values())\n"},
      {"_ov_map_to_list", "def _ov_map_to_list(m):\n    return list(m.items())\n"},
      {"_ov_map_map", R"(def _ov_map_map(f, m):
    out = dict()
    for kv in m.items():
        out[kv[0]] = f(kv[0], kv[1])
    return out
)"},
      {"_ov_map_filter", R"(def _ov_map_filter(f, m):
    out = dict()
    for kv in m.items():
        if f(kv[0], kv[1]):
            out[kv[0]] = kv[1]
    return out
)"},
      {"_ov_map_fold", R"(def _ov_map_fold(f, acc, m):
    for kv in m.items():
        acc = f(acc, kv[0], kv[1])
    return acc
)"},
      {"_ov_map_exists", R"(def _ov_map_exists(f, m):
    for kv in m.items():
        if f(kv[0], kv[1]):
            return True
    return False
)"},
      {"_ov_map_forall", R"(def _ov_map_forall(f, m):
    for kv in m.items():
        if not f(kv[0], kv[1]):
            return False
    return True
)"},
      {"_ov_map_iter", R"(def _ov_map_iter(f, m):
    for kv in m.items():
        f(kv[0], kv[1])
    return None
)"},
      {"_ov_map_partition", R"(def _ov_map_partition(f, m):
    yes = dict()
    no = dict()
    for kv in m.items():
        if f(kv[0], kv[1]):
            yes[kv[0]] = kv[1]
        else:
            no[kv[0]] = kv[1]
    return (yes, no)
)"},
      // Strings.
      {"_ov_str_lower", "def _ov_str_lower(s):\n    return s.lower()\n"},
      {"_ov_str_upper", "def _ov_str_upper(s):\n    return s.upper()\n"},
      {"_ov_str_strip", "def _ov_str_strip(s):\n    return s.strip()\n"},
      {"_ov_str_trim_start", "def _ov_str_trim_start(s):\n    return s.lstrip()\n"},
      {"_ov_str_trim_end", "def _ov_str_trim_end(s):\n    return s.rstrip()\n"},
      {"_ov_str_split_lines", "def _ov_str_split_lines(s):\n    return s.splitlines()\n"},
      {"_ov_str_split",
       "def _ov_str_split(sep, s):\n    return s.split(sep) if sep else list(s)\n"},
      {"_ov_str_join", "def _ov_str_join(sep, xs):\n    return sep.join(xs)\n"},
      {"_ov_str_starts_with", "def _ov_str_starts_with(pre, s):\n    return s.startswith(pre)\n"},
      {"_ov_str_ends_with", "def _ov_str_ends_with(suf, s):\n    return s.endswith(suf)\n"},
      {"_ov_str_replace", "def _ov_str_replace(old, new, s):\n    return s.replace(old, new)\n"},
      {"_ov_str_concat", "def _ov_str_concat(a, b):\n    return a + b\n"},
      {"_ov_str_contains", "def _ov_str_contains(sub, s):\n    return sub in s\n"},
      {"_ov_str_repeat", R"(def _ov_str_repeat(n, s):
    return s * max(n, 0) if s else ""
)"},
      {"_ov_str_is_empty", "def _ov_str_is_empty(s):\n    return not s\n"},
      // Negative bounds are clamped, not counted from the end.
      {"_ov_str_slice",
       "def _ov_str_slice(start, end, s):\n    return s[max(start, 0):max(end, 0)]\n"},
      {"_ov_str_of_list", "def _ov_str_of_list(xs):\n    return \"\".join(xs)\n"},
      {"_ov_str_rev", "def _ov_str_rev(s):\n    return \"\".join(reversed(s))\n"},
      {"_ov_str_get",
       "def _ov_str_get(i, s):\n    return Some(s[i]) if 0 <= i < len(s) else None_()\n"},
      {"_ov_str_index_of", R"(def _ov_str_index_of(sub, s):
    i = s.find(sub)
    return Some(i) if i >= 0 else None_()
)"},
      {"_ov_str_to_int", R"(def _ov_str_to_int(s):
    try:
        return Some(int(s))
    except ValueError:
        return None_()
)"},
      {"_ov_str_to_float", R"(def _ov_str_to_float(s):
    try:
        return Some(float(s))
    except ValueError:
        return None_()
)"},
      // Options.
      {"_ov_option_is_some", "def _ov_option_is_some(o):\n    return isinstance(o, Some)\n"},
      {"_ov_option_is_none", "def _ov_option_is_none(o):\n    return not isinstance(o, Some)\n"},
      {"_ov_opt_contains",
       "def _ov_opt_contains(x, o):\n    return isinstance(o, Some) and o._0 == x\n"},
      {"_ov_opt_exists", "def _ov_opt_exists(f, o):\n    return isinstance(o, Some) and f(o._0)\n"},
      {"_ov_opt_forall",
       "def _ov_opt_forall(f, o):\n    return not isinstance(o, Some) or f(o._0)\n"},
      {"_ov_opt_flatten",
       "def _ov_opt_flatten(o):\n    return o._0 if isinstance(o, Some) else None_()\n"},
      {"_ov_opt_or_else",
       "def _ov_opt_or_else(fallback, o):\n    return o if isinstance(o, Some) else fallback\n"},
      {"_ov_opt_to_list", "def _ov_opt_to_list(o):\n    return [o._0] if isinstance(o, Some) else []\n"},
      {"_ov_option_filter",
       "def _ov_option_filter(f, o):\n    return o if isinstance(o, Some) and f(o._0) else None_()\n"},
      {"_ov_opt_iter", R"(def _ov_opt_iter(f, o):
    if isinstance(o, Some):
        f(o._0)
    return None
)"},
      {"_ov_opt_map2", R"(def _ov_opt_map2(f, a, b):
    if isinstance(a, Some) and isinstance(b, Some):
        return Some(f(a._0, b._0))
    return None_()
)"},
      {"_ov_option_bind", R"(def _ov_option_bind(f, o):
    if isinstance(o, Some):
        return f(o._0)
    return None_()
)"},
      {"_ov_option_map", R"(def _ov_option_map(f, o):
    if isinstance(o, Some):
        return Some(f(o._0))
    return None_()
)"},
      {"_ov_option_to_result", R"(def _ov_option_to_result(err, o):
    if isinstance(o, Some):
        return Ok(o._0)
    return Error(err)
)"},
      {"_ov_option_with_default", R"(def _ov_option_with_default(d, o):
    if isinstance(o, Some):
        return o._0
    return d
)"},
      // Results.
      {"_ov_result_is_ok", "def _ov_result_is_ok(r):\n    return isinstance(r, Ok)\n"},
      {"_ov_result_is_error", "def _ov_result_is_error(r):\n    return isinstance(r, Error)\n"},
      {"_ov_res_contains",
       "def _ov_res_contains(x, r):\n    return isinstance(r, Ok) and r._0 == x\n"},
      {"_ov_res_exists", "def _ov_res_exists(f, r):\n    return isinstance(r, Ok) and f(r._0)\n"},
      {"_ov_res_forall", "def _ov_res_forall(f, r):\n    return not isinstance(r, Ok) or f(r._0)\n"},
      {"_ov_res_or_else",
       "def _ov_res_or_else(fallback, r):\n    return r if isinstance(r, Ok) else fallback\n"},
      {"_ov_res_to_list", "def _ov_res_to_list(r):\n    return [r._0] if isinstance(r, Ok) else []\n"},
      {"_ov_res_iter", R"(def _ov_res_iter(f, r):
    if isinstance(r, Ok):
        f(r._0)
    return None
)"},
      {"_ov_res_map2", R"(def _ov_res_map2(f, a, b):
    if isinstance(a, Error):
        return a
    if isinstance(b, Error):
        return b
    return Ok(f(a._0, b._0))
)"},
      {"_ov_result_bind", R"(def _ov_result_bind(f, r):
    if isinstance(r, Ok):
        return f(r._0)
    return r
)"},
      {"_ov_result_map", R"(def _ov_result_map(f, r):
    if isinstance(r, Ok):
        return Ok(f(r._0))
    return r
)"},
      {"_ov_result_map_error", R"(def _ov_result_map_error(f, r):
    if isinstance(r, Error):
        return Error(f(r._0))
    return r
)"},
      {"_ov_result_to_option", R"(def _ov_result_to_option(r):
    if isinstance(r, Ok):
        return Some(r._0)
    return None_()
)"},
      {"_ov_result_with_default", R"(def _ov_result_with_default(d, r):
    if isinstance(r, Ok):
        return r._0
    return d
)"},
      {"_ov_float_pow", R"(def _ov_float_pow(x, y):
    r = x ** y
    return float("nan") if type(r) is complex else r
)"},
      // Format.
      {"_ov_fmt_fixed", R"(def _ov_fmt_fixed(n, x):
    return format(x, f".{min(max(n, 0), 2147483647)}f")
)"},
      {"_ov_fmt_thousands", R"(def _ov_fmt_thousands(n, x):
    return format(x, f",.{min(max(n, 0), 2147483647)}f")
)"},
      {"_ov_fmt_percent", R"(def _ov_fmt_percent(n, x):
    return format(x, f".{min(max(n, 0), 2147483647)}%")
)"},
      {"_ov_fmt_currency", R"(def _ov_fmt_currency(sym, n, x):
    return sym + format(x, f",.{min(max(n, 0), 2147483647)}f")
)"},
      {"_ov_fmt_grouped", "def _ov_fmt_grouped(x):\n    return format(x, \",\")\n"},
      {"_ov_fmt_pad_left", R"(def _ov_fmt_pad_left(w, fill, s):
    n = w - len(s)
    if not fill or n <= 0:
        return s
    return (fill * (n // len(fill) + 1))[0:n] + s
)"},
      {"_ov_fmt_pad_right", R"(def _ov_fmt_pad_right(w, fill, s):
    n = w - len(s)
    if not fill or n <= 0:
        return s
    return s + (fill * (n // len(fill) + 1))[0:n]
)"},
  };
  // Two details in the texts above are easy to lose in an edit. `_ov_seq_take` tests its count
  // right after each `yield`, so taking 2 pulls two items from the source and not a third. The
  // padding functions repeat `fill` once more than the whole number of times it fits, then cut:
  // for a gap of 3 and a fill of `ab`, 3 // 2 + 1 = 2 repeats give `abab`, cut to `aba`.
  return rows;
}

// The functions whose bodies hold the empty option, the only ones the singleton
// flag may change.
const std::set<std::string_view> kUsesEmptyOption = {
    "_ov_average", "_ov_find_eq", "_ov_find_index", "_ov_head", "_ov_index_of", "_ov_last",
    "_ov_list_find", "_ov_list_get", "_ov_max", "_ov_max_by", "_ov_min", "_ov_min_by",
    "_ov_reduce", "_ov_seq_find", "_ov_seq_get", "_ov_seq_head", "_ov_seq_last", "_ov_seq_max", "_ov_seq_min", "_ov_seq_reduce", "_ov_tail",
    "_ov_map_try_find", "_ov_set_max", "_ov_set_min", "_ov_opt_flatten", "_ov_opt_map2",
    "_ov_option_bind", "_ov_option_filter", "_ov_option_map", "_ov_result_to_option",
    "_ov_str_get", "_ov_str_index_of", "_ov_str_to_float", "_ov_str_to_int"};

// Builds the whole family by asking for each name it lists. A newly added function is therefore
// included in the shape, compile and behaviour tests without being named here, though it still
// needs a text row and, to be called at all, a behaviour row.
std::vector<PyStmt> every_definition(bool singleton) {
  std::set<std::string> names;
  // `emplace` is needed here, since a `std::string` is made from a `std::string_view` only by an
  // explicit constructor and `insert` would not convert it.
  for (std::string_view n : cp::all_names()) names.emplace(n);
  return cp::generate(names, singleton);
}

// Works in both directions: each row must name a function of the family and match its text, and at
// the end the names seen must be the complete list. A function without a row fails as surely as a
// row without a function.
TEST(CollectionPrelude, EveryDefinitionPrintsExactly) {
  // Holds the names met so far. It serves twice, to notice a row that is listed again and as the
  // set to compare with the family's own list.
  std::set<std::string_view> covered;
  for (const TextRow& row : all_texts()) {
    SCOPED_TRACE(std::string(row.name));
    // `insert` reports in `second` whether the name was new. A repeated row would otherwise go
    // unnoticed, because the final comparison is between sets.
    EXPECT_TRUE(covered.insert(row.name).second) << "row listed twice";
    // This has to be an `ASSERT`: building a name outside the family ends the whole process, so
    // the test must stop before the next line if the name is unknown.
    ASSERT_TRUE(cp::contains(row.name));
    // The texts are given for the clear flag only. The texts for the set flag are derived from
    // these in the next test, so they need no second table.
    EXPECT_EQ(emit_one(row.name, false), row.text);
    // No body holds an f-string hole that the 3.11 rewrite would touch.
    EXPECT_EQ(emit_one(row.name, false, true), row.text);
  }
  std::vector<std::string_view> names = cp::all_names();
  // The size is pinned beside the set comparison. Adding or removing a function means changing
  // this number together with its row.
  EXPECT_EQ(names.size(), 144u);
  // Comparing sets and not only sizes makes the failure show which names are missing or extra.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), covered);
}

// The text for the shared instance is predicted from the plain one by swapping the empty option,
// so a difference anywhere else in a body fails. The names whose text really changed are collected
// and compared with the fixed list above, which catches a function that gains or loses its empty
// result.
TEST(CollectionPrelude, SingletonFlagChangesOnlyTheEmptyOption) {
  std::set<std::string_view> changed;
  for (std::string_view name : cp::all_names()) {
    SCOPED_TRACE(std::string(name));
    std::string plain = emit_one(name, false);
    std::string shared = emit_one(name, true);
    // For `_ov_head` the plain ending `else None_()` must turn into `else _None_`, with the rest
    // of the line untouched.
    EXPECT_EQ(shared, replace_all(plain, "None_()", "_None_"));
    // The pattern includes the call's parentheses because the shared name `_None_` itself contains
    // `None_`; without them each use of the shared instance would be a match.
    EXPECT_EQ(shared.find("None_()"), std::string::npos);
    // Compares the printed texts and not the trees, so a function counts as changed when its
    // output differs.
    if (shared != plain) changed.insert(name);
  }
  // Equality of the two sets checks both sides: an unlisted function that changes fails, and so
  // does a listed one that stays the same.
  EXPECT_EQ(changed, kUsesEmptyOption);
  // Two full texts are written out so that the check does not rest on `replace_all` alone. Here
  // the empty option is one arm of a conditional expression; in the next one it is a starting
  // value assigned before the loop.
  EXPECT_EQ(emit_one("_ov_head", true), "def _ov_head(xs):\n    return Some(xs[0]) if xs else _None_\n");
  EXPECT_EQ(emit_one("_ov_seq_last", true),
            "def _ov_seq_last(xs):\n    out = _None_\n    for x in xs:\n        out = Some(x)\n"
            "    return out\n");
}

// The result holds one function for each requested name, in the order of the bytes of the names
// and not of the groups in the table above. That gives the same module text whatever order the
// program uses the functions in.
TEST(CollectionPrelude, GeneratesOneDefinitionPerNameInByteOrder) {
  struct Case {
    // A set, so the names are already sorted and unique when `generate` receives them; the order
    // in which a case lists them has no effect.
    std::set<std::string> used;
    // Written in byte order, in which `_` comes before the small letters.
    std::vector<std::string> expected;
  };
  // The cases mix names with long common beginnings. `_ov_opt_contains` comes before
  // `_ov_option_bind` because after `_ov_opt` the byte `_` is smaller than `i`, and
  // `_ov_map_values` before `_ov_max` because `p` is smaller than `x`. Likewise `_ov_seq_unfold`
  // comes before `_ov_set_add`, as `q` is smaller than `t`. The first case asks for nothing and
  // must get an empty list.
  std::vector<Case> cases = {
      {{}, {}},
      {{"_ov_tail", "_ov_average"}, {"_ov_average", "_ov_tail"}},
      {{"_ov_result_bind", "_ov_res_contains", "_ov_reduce", "_ov_option_bind", "_ov_opt_contains"},
       {"_ov_opt_contains", "_ov_option_bind", "_ov_reduce", "_ov_res_contains", "_ov_result_bind"}},
      {{"_ov_max", "_ov_map_values", "_ov_map_add", "_ov_list_get"},
       {"_ov_list_get", "_ov_map_add", "_ov_map_values", "_ov_max"}},
      {{"_ov_str_concat", "_ov_set_union", "_ov_set_add", "_ov_seq_unfold"},
       {"_ov_seq_unfold", "_ov_set_add", "_ov_set_union", "_ov_str_concat"}},
  };
  for (const Case& c : cases) {
    // The flag plays no part in this test, which looks at the names and the order only.
    std::vector<PyStmt> defs = cp::generate(c.used, true);
    std::vector<std::string> got;
    for (const PyStmt& def : defs) {
      // Checked with `ASSERT`, because the `std::get` on the next line throws for a statement of
      // another kind.
      ASSERT_TRUE(def.is<PyStmt::FunctionDef>());
      const auto& fn = std::get<PyStmt::FunctionDef>(def.node);
      // Even the lazy sequence functions are plain generators, so no definition in the family may
      // be marked `async`.
      EXPECT_FALSE(fn.is_async);
      got.push_back(fn.name);
    }
    EXPECT_EQ(got, c.expected);
  }

  // The family's own list must keep the same order as `generate`. The first and last names are
  // pinned too, so a name added before `_ov_average` or after `_ov_tail` shows up here.
  std::vector<std::string_view> names = cp::all_names();
  // `std::is_sorted` accepts equal neighbours, so this line is about order and not about repeated
  // names.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "_ov_average");
  EXPECT_EQ(names.back(), "_ov_tail");
  // Near misses for the lookup: beginnings shared by many real names, the empty string, and a real
  // name with a space after it. Membership needs the exact name, and a match on a prefix would let
  // most of these through.
  for (std::string_view outside : {"_ov_map", "_ov_fold", "_ov_seq", "", "_ov_tail ", "_ov_str_len"}) {
    EXPECT_FALSE(cp::contains(outside)) << outside;
  }
}

TEST(CollectionPreludeDeathTest, NameOutsideTheFamilyIsAnInternalError) {
  // The statement runs in a child process, so its abort leaves the other tests running. The
  // pattern stops before the name, which leaves the rest of the message free.
  EXPECT_DEATH(cp::build("_ov_map", true), "internal error: no collection runtime function");
}

// Facts about every expression of a definition that its printed text cannot show.
struct Shapes {
  // A name such as `itertools.count` put into a single `Name` node prints exactly like an
  // attribute of `itertools`, so the difference has to be looked for in the tree.
  std::vector<std::string> dotted_names;  // names that contain a dot
  // `k in m` prints the same whether it is a comparison or a binary operation. The family uses the
  // second form, and this count finds the first.
  int in_compares = 0;                    // `in` written as a comparison chain
  // Counts comparison nodes and not operators, so `0 <= i < len(xs)` adds one although it has two
  // operators.
  int chains = 0;                         // comparison chains
  int neg_int_subscripts = 0;             // `v[-1]` as a subscript by the negation of 1
  int nested_attributes = 0;              // `a.b.c` as an attribute of an attribute
  // Calls such as `set()` and `dict()` are not displays, which is how the rows further down tell
  // an empty container made by a call from one written with brackets.
  int displays = 0;                       // list, dict and tuple displays
};

// Declared ahead because `walk_all` and `walk` call each other.
void walk(const PyExpr& e, Shapes& s);

// Visits a list of expressions in order; an empty one, such as the arguments of `iter()` without
// any, adds nothing.
void walk_all(const std::vector<PyExpr>& es, Shapes& s) {
  for (const PyExpr& e : es) walk(e, s);
}

// Adds to the counters in `s` and never clears them, so one object can gather facts over a single
// definition or over the whole family. Each case follows all the children of its node. The generic
// case at the end takes the remaining kinds without looking inside, so a new kind of expression
// that has children needs a case of its own, or what it holds is left uncounted.
void walk(const PyExpr& e, Shapes& s) {
  std::visit(support::overloaded{
                 [&](const PyExpr::Name& n) {
                   // The variable's full name is kept, not just a count, so that a failing test
                   // can print the offender.
                   if (n.name.find('.') != std::string::npos) s.dotted_names.push_back(n.name);
                 },
                 [&](const PyExpr::BinOp& b) { walk(*b.left, s), walk(*b.right, s); },
                 [&](const PyExpr::Compare& c) {
                   // One for the node, however many operators the chain has.
                   ++s.chains;
                   // The comparison gives a bool, which adds 1 for each `in` and 0 for any other
                   // operator of the chain.
                   for (PyBinOp op : c.ops) s.in_compares += op == PyBinOp::In;
                   walk(*c.left, s), walk_all(c.comparators, s);
                 },
                 [&](const PyExpr::Call& c) { walk(*c.func, s), walk_all(c.args, s); },
                 [&](const PyExpr::CallKw& c) {
                   // Keyword values are followed as well as positional arguments. In
                   // `max(range(len(keys)), key=keys.__getitem__)` the attribute is reached only
                   // through the keyword.
                   walk(*c.func, s), walk_all(c.args, s);
                   for (const auto& kw : c.kwargs) walk(kw.second, s);
                 },
                 [&](const PyExpr::IfExp& i) { walk(*i.body, s), walk(*i.test, s), walk(*i.orelse, s); },
                 [&](const PyExpr::Attribute& a) {
                   // Looks one step down: the outer attribute of `a.b.c` counts because its value
                   // is an attribute. A longer `a.b.c.d` would add two, one for each attribute
                   // that sits on another.
                   s.nested_attributes += a.value->is<PyExpr::Attribute>();
                   walk(*a.value, s);
                 },
                 [&](const PyExpr::Subscript& sub) {
                   // Only the kinds of the nodes are tested, a negation directly over an integer.
                   // The integer's value is not read, so `v[-2]` would count like `v[-1]`.
                   if (const auto* neg = std::get_if<PyExpr::Neg>(&sub.index->node)) {
                     s.neg_int_subscripts += neg->operand->is<PyExpr::Int>();
                   }
                   walk(*sub.value, s), walk(*sub.index, s);
                 },
                 [&](const PyExpr::Slice& sl) { walk(*sl.value, s), walk(*sl.lower, s), walk(*sl.upper, s); },
                 [&](const PyExpr::Not& n) { walk(*n.operand, s); },
                 [&](const PyExpr::Neg& n) { walk(*n.operand, s); },
                 [&](const PyExpr::List& l) { ++s.displays, walk_all(l.elements, s); },
                 [&](const PyExpr::Tuple& t) { ++s.displays, walk_all(t.elements, s); },
                 [&](const PyExpr::Dict& d) {
                   // A display counts itself first and then what it holds, so a list inside a dict
                   // adds two in all.
                   ++s.displays;
                   for (const auto& kv : d.entries) walk(kv.first, s), walk(kv.second, s);
                 },
                 [&](const PyExpr::FStr& f) {
                   // An f-string is a row of literal parts and holes. Only the holes carry
                   // expressions, such as the clamp on the number of decimals in the Format
                   // functions, so the literal parts are passed over.
                   for (const auto& part : f.parts) {
                     if (const auto* hole = std::get_if<python_emitter::PyFStrPart::Expr>(&part.node)) {
                       walk(hole->expr, s);
                     }
                   }
                 },
                 [](const auto&) {},
             },
             e.node);
}

// The overload for statements follows both the expressions a statement holds and its nested
// bodies, so a walk over one `FunctionDef` reaches everything the listed cases lead to. Statements
// without a case of their own fall to the generic one and add nothing; a new kind that holds
// expressions must be added here to be counted.
void walk(const std::vector<PyStmt>& body, Shapes& s) {
  for (const PyStmt& st : body) {
    std::visit(support::overloaded{
                   [&](const PyStmt::Return& r) { walk(r.value, s); },
                   [&](const PyStmt::Expr& x) { walk(x.value, s); },
                   [&](const PyStmt::Assign& a) { walk(a.value, s); },
                   [&](const PyStmt::SubscriptAssign& a) {
                     // The three expressions of `r[k] = v` are the target `r`, the index `k` and
                     // the value `v`. The assignment is a statement of its own and does not add to
                     // the subscript count.
                     walk(a.target, s), walk(a.index, s), walk(a.value, s);
                   },
                   [&](const PyStmt::Yield& y) { walk(y.value, s); },
                   [&](const PyStmt::For& f) { walk(f.iter, s), walk(f.body, s); },
                   [&](const PyStmt::WhileTrue& w) { walk(w.body, s); },
                   [&](const PyStmt::If& i) { walk(i.cond, s), walk(i.then_body, s), walk(i.else_body, s); },
                   [&](const PyStmt::Try& t) {
                     // A parse or search that fails, or a key Python cannot hash.
                     EXPECT_TRUE(t.exc_type == std::optional<std::string>("ValueError") ||
                                 t.exc_type == std::optional<std::string>("TypeError"));
                     // The handlers in this family answer with a value and never look at the
                     // exception, so none binds it with `as`. These two expectations sit in the
                     // walk itself and are therefore checked by each test that walks a definition
                     // with a `try`.
                     EXPECT_EQ(t.exc_name, std::nullopt);
                     walk(t.body, s), walk(t.handler, s);
                   },
                   [&](const PyStmt::FunctionDef& f) { walk(f.body, s); },
                   [](const auto&) {},
               },
               st.node);
  }
}

// Counts for one function alone, starting from zero. The flag is set, so the empty option is a
// plain name in the tree and not a call.
Shapes shapes_of(std::string_view name) {
  Shapes s;
  std::vector<PyStmt> def;
  def.push_back(cp::build(name, true));
  // Wrapped in a vector because the overload for statements takes a whole body.
  walk(def, s);
  return s;
}

// First checks two rules over the whole family, then exact counts for a few functions where one
// printed form could come from several trees, and at last takes apart one Format function node by
// node.
TEST(CollectionPrelude, TreesHaveTheIntendedShapes) {
  // Gathers over all the definitions, which is enough here because the family as a whole must have
  // neither a dotted name nor a chained `in`.
  Shapes total;
  for (const PyStmt& def : every_definition(true)) {
    std::vector<PyStmt> one;
    // The loop variable is const and cannot be moved from, so the tree is copied explicitly to
    // make the one-element body that `walk` expects.
    one.push_back(python_emitter::deep_copy(def));
    walk(one, total);
  }
  // The message after `<<` is evaluated only when the expectation fails, so `front()` is not
  // called on an empty vector.
  EXPECT_TRUE(total.dotted_names.empty()) << total.dotted_names.front();
  EXPECT_EQ(total.in_compares, 0) << "`in` must be a binary operation";

  struct Row {
    std::string_view name;
    // The columns follow the fields of `Shapes` by meaning but leave out `in_compares`, already
    // required to be zero for the whole family.
    int chains, neg_int_subscripts, nested_attributes, displays;
  };
  // The counts can be read off the printed bodies. `_ov_opt_to_list` returns `[o._0] if
  // isinstance(o, Some) else []`, which has two lists and so two displays. `_ov_map_add` copies
  // with `dict(m)` and then assigns one key, so it has none, where building from a list of pairs
  // would show at least one.
  std::vector<Row> rows = {
      {"_ov_list_get", 1, 0, 0, 0},       // 0 <= i < len(xs): one chain
      {"_ov_str_index_of", 1, 0, 0, 0},   // i >= 0
      {"_ov_seq_contains", 2, 0, 0, 0},   // y is x or y == x: two chains, no `in`
      {"_ov_last", 0, 1, 0, 0},           // xs[-1]
      {"_ov_seq_collect", 0, 0, 0, 0},    // yield from f(x), no itertools.chain
      {"_ov_set_partition", 0, 0, 0, 1},  // set() calls, one tuple display
      {"_ov_map_partition", 0, 0, 0, 1},  // dict() calls, one tuple display
      {"_ov_map_add", 0, 0, 0, 0},        // a copy and one key set, no list of entries
      {"_ov_opt_to_list", 0, 0, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    // Each row starts with new counters, so a count cannot leak from one function into the next.
    Shapes s = shapes_of(row.name);
    EXPECT_EQ(s.chains, row.chains);
    EXPECT_EQ(s.neg_int_subscripts, row.neg_int_subscripts);
    // Zero in each of these rows: an attribute is taken from a variable or from the result of a
    // call, not from another attribute.
    EXPECT_EQ(s.nested_attributes, row.nested_attributes);
    EXPECT_EQ(s.displays, row.displays);
  }

  // The Format specifications are f-strings of a literal, the hole
  // `min(max(n, 0), 2147483647)` and a literal.
  PyStmt fixed = cp::build("_ov_fmt_fixed", true);
  // Goes from the function to its first statement, which must be a `return`. A changed tree makes
  // `std::get` or `at` throw, and the test fails there without reading a wrong node.
  const auto& ret = std::get<PyStmt::Return>(std::get<PyStmt::FunctionDef>(fixed.node).body.at(0).node);
  const auto& call = std::get<PyExpr::Call>(ret.value.node);
  // The second argument of `format(x, spec)`. It has to be an f-string node and not ready-made
  // text, since the number of decimals is known only when the function runs.
  const auto& spec = std::get<PyExpr::FStr>(call.args.at(1).node);
  // An `ASSERT`, because the lines below index the three parts directly.
  ASSERT_EQ(spec.parts.size(), 3u);
  EXPECT_EQ(std::get<python_emitter::PyFStrPart::Lit>(spec.parts[0].node).text, ".");
  const auto& hole = std::get<python_emitter::PyFStrPart::Expr>(spec.parts[1].node).expr;
  // The clamp keeps the specification valid for any integer: with n = -3 the inner `max` gives 0
  // and the result is `.0f`, and with n = 2**31 the outer `min` gives 2147483647. A minus sign
  // inside the specification would be a format error.
  EXPECT_EQ(python_emitter::emit_expr(hole, 0), "min(max(n, 0), 2147483647)");
  EXPECT_EQ(std::get<python_emitter::PyFStrPart::Lit>(spec.parts[2].node).text, "f");
}

// The small helpers that the definitions are put together from are checked by what they print. A
// mistake in one of them would otherwise appear as many wrong texts at once.
TEST(CollectionPrelude, BuildersMakeTheDocumentedTrees) {
  struct Row {
    // The row owns its tree, so the rows are pushed one by one below and not listed in braces,
    // which would copy them.
    PyExpr expr;
    std::string_view text;
  };
  std::vector<PyExpr> args;
  args.push_back(cp::name("a"));
  args.push_back(cp::name("b"));
  // A second list, because the first is moved into the call and cannot be used again for the
  // method.
  std::vector<PyExpr> margs;
  margs.push_back(cp::name("x"));
  std::vector<Row> rows;
  // The arguments are moved in here, which leaves `args` without usable contents.
  rows.push_back({cp::call("f", std::move(args)), "f(a, b)"});
  // The payload of `Some` and of the result classes is the field `_0`, which is why this attribute
  // stands for the most common use.
  rows.push_back({cp::attr(cp::name("o"), "_0"), "o._0"});
  rows.push_back({cp::method(cp::name("seen"), "add", std::move(margs)), "seen.add(x)"});
  // Takes the variable's name as text and makes the name node itself.
  rows.push_back({cp::is_some("step"), "isinstance(step, Some)"});
  // Needs no argument: the variable is fixed to `r`, the parameter name that most of the result
  // functions share.
  rows.push_back({cp::r_is_ok(), "isinstance(r, Ok)"});
  rows.push_back({cp::is_error("b"), "isinstance(b, Error)"});
  for (const Row& row : rows) EXPECT_EQ(python_emitter::emit_expr(row.expr, 0), row.text);

  std::vector<PyStmt> defs;
  // The short form wraps one expression in a `return`, for bodies that are a single line.
  defs.push_back(cp::def_return("g", {"x", "y"}, cp::name("y")));
  std::vector<PyStmt> body;
  body.push_back(PyStmt::Return{cp::name("x")});
  // The long form takes finished statements. With an empty parameter list the definition must
  // still print its parentheses, as in `def h():`.
  defs.push_back(cp::def_body("h", {}, std::move(body)));
  // The emitter puts no blank line between the two definitions, so the expected text runs straight
  // on.
  EXPECT_EQ(emit_defs(std::move(defs)), "def g(x, y):\n    return y\ndef h():\n    return x\n");
}

// Prints each call's value, or the name of the exception it raises.
constexpr std::string_view kShow = R"py(def show(thunk):
    try:
        print(repr(thunk()))
    except Exception as e:
        print(type(e).__name__)
)py";

// The two parts stay in one row so that a call and its answer cannot drift apart when rows are
// added or removed. The order is free, since the program and the expected output are both made
// from the same list.
struct BehaviourRow {
  // The text is placed after `lambda: ` inside the parentheses of `show`, so it must be one
  // expression on one line. Several results have to be put into a parenthesised tuple, because a
  // bare comma would end the lambda and pass a second argument.
  std::string_view call;      // a Python expression
  // Without a newline, which is added when the expected output is joined. It must be exactly what
  // `repr` gives: a string shows its quotes, as in `'abc'`.
  std::string_view expected;  // its repr, or the name of the exception it raises
};

// Functions that return a generator are wrapped in `list`, which both runs them to the end and
// makes the result printable. Sets are passed through `sorted`, because the order in which a set
// prints is not something to rely on. Rows with a lambda around the call keep hold of an argument,
// to show that it was left unchanged or that the very same object came back.
const std::vector<BehaviourRow>& behaviour_rows() {
  // The empty option prints as `None`, just like Python's own `None`, so a row that has to tell an
  // empty result from a stored `None` needs a `Some` around it. `_ov_map_try_find('a', {'a':
  // None})` must give `Some(None)`: the function asks whether the key is present and not whether
  // its value is. In the same way `_ov_seq_is_empty([None])` is False, because one item arrived,
  // whatever it was.
  static const std::vector<BehaviourRow> rows = {
      // List-like functions.
      {"_ov_head([3, 4])", "Some(3)"},
      {"_ov_head([])", "None"},
      {"_ov_last([3, 4])", "Some(4)"},
      {"_ov_tail([1])", "Some([])"},
      {"_ov_tail([])", "None"},
      {"_ov_list_get(-1, [1, 2])", "None"},
      {"_ov_list_get(1, [1, 2])", "Some(2)"},
      {"_ov_list_get(2, [1, 2])", "None"},
      {"_ov_average([1, 2])", "Some(1.5)"},
      {"_ov_average([])", "None"},
      // Floats add left to right under every Python, as a fold adds them
      // (3.12's `sum` gives 1.0 and 1.0).
      {"(_ov_average([1e100, 1.0, -1e100]), _ov_average([0.1] * 10))",
       "(Some(0.0), Some(0.09999999999999999))"},
      {"_ov_max([2, 9, 4])", "Some(9)"},
      {"_ov_min([])", "None"},
      {"_ov_max_by(len, ['a', 'abc', 'ab'])", "Some('abc')"},
      {"_ov_min_by(len, ['ab', 'c', 'd'])", "Some('c')"},
      {"_ov_reduce(lambda a, b: a - b, [10, 2, 3])", "Some(5)"},
      {"_ov_reduce(lambda a, b: a - b, [])", "None"},
      {"_ov_list_find(lambda x: x > 1, [1, 2, 3])", "Some(2)"},
      {"_ov_list_find(lambda x: x > 5, [1, 2, 3])", "None"},
      {"_ov_find_index(lambda x: x > 1, [1, 2, 3])", "Some(1)"},
      {"_ov_find_index(lambda x: x > 5, [1])", "None"},
      {"_ov_find_eq(2.0, [1, 2])", "Some(2)"},
      {"_ov_find_eq(5, [1])", "None"},
      // The same NaN object: `in` would find it, `==` does not.
      {"(lambda n: (_ov_exists_eq(n, [n]), _ov_find_eq(n, [n]), _ov_index_of(n, [1.0, n])))"
       "(float('nan'))",
       "(False, None, None)"},
      {"(_ov_exists_eq(2, [1, 2]), _ov_exists_eq(3, [1, 2]))", "(True, False)"},
      {"_ov_index_of(3, [1, 3, 3])", "Some(1)"},
      {"_ov_index_of(4, [1, 3])", "None"},
      {"_ov_choose(lambda x: Some(x * 2) if x % 2 else _None_, [1, 2, 3])", "[2, 6]"},
      // Lazy sequences.
      {"list(_ov_seq_collect(lambda x: [x, x], iter([1, 2])))", "[1, 1, 2, 2]"},
      {"list(_ov_seq_concat([1], iter([2, 3])))", "[1, 2, 3]"},
      {"list(_ov_seq_drop(-1, [1, 2]))", "[1, 2]"},
      {"list(_ov_seq_drop(5, [1, 2]))", "[]"},
      {"list(_ov_seq_drop_while(lambda x: x < 2, [1, 2, 1]))", "[2, 1]"},
      {"list(_ov_seq_flatten([[1], [], [2, 3]]))", "[1, 2, 3]"},
      {"list(_ov_seq_init(3, lambda i: i * 10))", "[0, 10, 20]"},
      {"list(_ov_seq_init(-2, lambda i: i))", "[]"},
      {"list(_ov_seq_take(3, _ov_seq_init_inf(lambda i: i * i)))", "[0, 1, 4]"},
      {"list(_ov_seq_take(5, [1, 2]))", "[1, 2]"},
      {"list(_ov_seq_take(-1, [1, 2]))", "[]"},
      {"list(_ov_seq_pairwise([1, 2, 3]))", "[(1, 2), (2, 3)]"},
      {"list(_ov_seq_pairwise([1]))", "[]"},
      {"list(_ov_seq_replicate(-1, 'a'))", "[]"},
      {"list(_ov_seq_replicate(2, 'a'))", "['a', 'a']"},
      {"list(_ov_seq_take(2, _ov_seq_replicate(2 ** 63, 'a')))", "['a', 'a']"},
      {"list(_ov_seq_take_while(lambda x: x < 3, _ov_seq_init_inf(lambda i: i)))", "[0, 1, 2]"},
      {"list(_ov_seq_distinct(iter([1, 2, 1, 3, 2])))", "[1, 2, 3]"},
      {"list(_ov_seq_distinct_by(lambda x: x % 3, [1, 4, 2, 5, 3]))", "[1, 2, 3]"},
      {"list(_ov_seq_unfold(lambda s: Some((s, s + 1)) if s < 3 else _None_, 0))", "[0, 1, 2]"},
      {"list(_ov_seq_take(4, _ov_seq_unfold(lambda s: Some((s, s * 2)), 1)))", "[1, 2, 4, 8]"},
      // Sequences consumed to a value.
      {"_ov_seq_contains(2, iter([1, 2]))", "True"},
      {"_ov_seq_exists(lambda x: x > 1, iter([1, 2]))", "True"},
      {"_ov_seq_forall(lambda x: x > 1, iter([1, 2]))", "False"},
      {"_ov_seq_sum_by(len, iter(['ab', 'c']))", "3"},
      {"(_ov_seq_sum_by(lambda x: x, iter([2 ** 70, 1, -2 ** 70])), _ov_seq_sum_by(len, iter([])))",
       "(1, 0)"},
      {"(_ov_seq_sum_by_f(len, iter([])), _ov_seq_sum_by_f(float, iter([1, 2])))", "(0.0, 3.0)"},
      {"(_ov_seq_sum_by_f(float, iter([1e100, 1.0, -1e100])), _ov_seq_sum_by_f(float, [0.1] * 10))",
       "(0.0, 0.9999999999999999)"},
      {"_ov_seq_len(x for x in range(3))", "3"},
      {"(lambda out: (_ov_seq_iter(out.append, iter([1, 2])), out))([])", "(None, [1, 2])"},
      // Sequences answering with an option.
      {"_ov_seq_head(iter([]))", "None"},
      {"_ov_seq_head(iter([7, 8]))", "Some(7)"},
      {"_ov_seq_find(lambda x: x > 1, iter([1, 2, 3]))", "Some(2)"},
      {"_ov_seq_find(lambda x: x > 5, [1])", "None"},
      {"_ov_seq_get(1, iter('abc'))", "Some('b')"},
      {"_ov_seq_get(-1, 'abc')", "None"},
      {"_ov_seq_get(5, 'abc')", "None"},
      {"_ov_seq_is_empty(iter([]))", "True"},
      {"_ov_seq_is_empty([0])", "False"},
      {"_ov_seq_is_empty([None])", "False"},
      {"_ov_seq_last(x for x in [1, 2, 3])", "Some(3)"},
      {"_ov_seq_last([])", "None"},
      {"_ov_seq_max(iter([3, 9, 1]))", "Some(9)"},
      {"_ov_seq_max(iter([]))", "None"},
      {"_ov_seq_min(x for x in [3, 9, 1])", "Some(1)"},
      {"_ov_seq_reduce(lambda a, b: a * b, iter([2, 3, 4]))", "Some(24)"},
      {"_ov_seq_reduce(lambda a, b: a * b, iter([]))", "None"},
      {"(_ov_seq_sum(iter([2 ** 70, 1, -2 ** 70])), _ov_seq_sum(iter([])))", "(1, 0)"},
      {"_ov_seq_max(iter([5]))", "Some(5)"},
      {"_ov_seq_min(iter([]))", "None"},
      // The first of equal extremes, as `max` and `min` keep it.
      {"(lambda a, b: (_ov_seq_max(iter([a, b]))._0 is a, _ov_seq_min(iter([b, a]))._0 is b))"
       "(1.0, 1)",
       "(True, True)"},
      {"_ov_seq_reduce(lambda a, b: a - b, (x for x in [10, 2, 3]))", "Some(5)"},
      // Each item is let go once it is reduced: when an item is made, the items
      // made before it that are still alive are counted (the accumulator only).
      {"(lambda refs, live: (_ov_seq_reduce(lambda a, b: b, ((live.append(sum(r() is not None "
       "for r in refs)), refs.append(__import__('weakref').ref(s)), s)[2] for s in (set() for _ "
       "in range(4)))), live))([], [])",
       "(Some(set()), [0, 1, 1, 1])"},
      // Sets: new sets, arguments left alone.
      {"sorted(_ov_set_union({1, 2}, {2, 3}))", "[1, 2, 3]"},
      {"sorted(_ov_set_intersect({1, 2}, {2, 3}))", "[2]"},
      {"sorted(_ov_set_difference({1, 2}, {2, 3}))", "[1]"},
      {"_ov_set_is_subset({1}, {1, 2})", "True"},
      {"_ov_set_is_superset({1}, {1, 2})", "False"},
      {"(lambda s: (sorted(_ov_set_add(3, s)), s))({1})", "([1, 3], {1})"},
      {"(lambda s: (sorted(_ov_set_remove(1, s)), s))({1, 2})", "([2], {1, 2})"},
      {"sorted(_ov_set_remove(9, {1}))", "[1]"},
      {"_ov_set_contains(2, {1, 2})", "True"},
      {"_ov_set_is_empty(set())", "True"},
      {"sorted(_ov_set_map(lambda x: x % 2, {1, 2, 3}))", "[0, 1]"},
      {"sorted(_ov_set_filter(lambda x: x > 1, {1, 2, 3}))", "[2, 3]"},
      {"_ov_set_exists(lambda x: x > 2, {1, 2, 3})", "True"},
      {"_ov_set_forall(lambda x: x > 2, {1, 2, 3})", "False"},
      {"(lambda out: (_ov_set_iter(out.append, {5}), out))([])", "(None, [5])"},
      {"tuple(sorted(p) for p in _ov_set_partition(lambda x: x > 1, {1, 2, 3}))", "([2, 3], [1])"},
      {"_ov_set_max({1, 5})", "Some(5)"},
      {"_ov_set_min(set())", "None"},
      // A float power is real or NaN, never complex.
      {"(_ov_float_pow(-4.0, 0.5), _ov_float_pow(-8.0, 1.0 / 3.0), _ov_float_pow(-2.0, 3.0))",
       "(nan, nan, -8.0)"},
      {"(_ov_float_pow(2.0, 0.5), _ov_float_pow(-2.0, float('inf')), _ov_float_pow(4.0, -0.5))",
       "(1.4142135623730951, inf, 0.5)"},
      // Maps: new dicts in insertion order, arguments left alone.
      {"(lambda m: (_ov_map_add('a', 9, m), m))({'a': 1, 'b': 2})",
       "({'a': 9, 'b': 2}, {'a': 1, 'b': 2})"},
      {"_ov_map_add('c', 3, {'a': 1, 'b': 2})", "{'a': 1, 'b': 2, 'c': 3}"},
      {"(lambda m: (_ov_map_remove('a', m), m))({'a': 1, 'b': 2})", "({'b': 2}, {'a': 1, 'b': 2})"},
      {"(lambda m: (_ov_map_remove('z', m) == m, _ov_map_remove('z', m) is m))({'a': 1})",
       "(True, False)"},
      {"(lambda a: (_ov_map_union(a, {'x': 9, 'y': 2}), a))({'x': 1})",
       "({'x': 9, 'y': 2}, {'x': 1})"},
      {"_ov_map_contains('a', {'a': 1})", "True"},
      {"_ov_map_is_empty({})", "True"},
      {"_ov_map_find_or('z', 0, {'a': 1})", "0"},
      {"_ov_map_try_find('a', {'a': None})", "Some(None)"},
      {"_ov_map_try_find('z', {'a': 1})", "None"},
      {"_ov_map_keys({'b': 1, 'a': 2})", "['b', 'a']"},
      {"_ov_map_values({'b': 1, 'a': 2})", "[1, 2]"},
      {"_ov_map_to_list({'b': 1, 'a': 2})", "[('b', 1), ('a', 2)]"},
      {"_ov_map_map(lambda k, v: k * v, {'a': 2, 'b': 1})", "{'a': 'aa', 'b': 'b'}"},
      {"_ov_map_filter(lambda k, v: v > 1, {'a': 2, 'b': 1})", "{'a': 2}"},
      {"_ov_map_fold(lambda acc, k, v: acc + k * v, '', {'a': 2, 'b': 1})", "'aab'"},
      {"_ov_map_exists(lambda k, v: v > 1, {'a': 1, 'b': 2})", "True"},
      {"_ov_map_exists(lambda k, v: v > 5, {})", "False"},
      {"_ov_map_forall(lambda k, v: v > 1, {'a': 1, 'b': 2})", "False"},
      {"_ov_map_forall(lambda k, v: v > 5, {})", "True"},
      {"(lambda out: (_ov_map_iter(lambda k, v: out.append(k + v), {'a': 'b'}), out))([])",
       "(None, ['ab'])"},
      {"_ov_map_partition(lambda k, v: v > 1, {'a': 1, 'b': 2, 'c': 3})",
       "({'b': 2, 'c': 3}, {'a': 1})"},
      // Strings.
      {"_ov_str_lower('AbC')", "'abc'"},
      {"_ov_str_upper('AbC')", "'ABC'"},
      {"_ov_str_strip('  a b ')", "'a b'"},
      {"_ov_str_trim_start('  a ')", "'a '"},
      {"_ov_str_trim_end('  a ')", "'  a'"},
      {"_ov_str_split_lines('a\\nb\\r\\nc')", "['a', 'b', 'c']"},
      {"_ov_str_split(',', 'a,,b')", "['a', '', 'b']"},
      {"_ov_str_join('-', ['a', 'b'])", "'a-b'"},
      {"_ov_str_starts_with('ab', 'abc')", "True"},
      {"_ov_str_ends_with('ab', 'abc')", "False"},
      {"_ov_str_replace('a', 'xy', 'banana')", "'bxynxynxy'"},
      {"_ov_str_concat('ab', 'cd')", "'abcd'"},
      {"_ov_str_contains('nan', 'banana')", "True"},
      {"_ov_str_repeat(3, 'ab')", "'ababab'"},
      {"_ov_str_repeat(-1, 'ab')", "''"},
      {"_ov_str_is_empty('')", "True"},
      {"_ov_str_slice(1, 3, 'hello')", "'el'"},
      {"_ov_str_slice(-2, 3, 'hello')", "'hel'"},
      {"_ov_str_slice(0, -1, 'abc')", "''"},
      {"_ov_str_slice(2, 99, 'abc')", "'c'"},
      {"_ov_str_slice(3, 1, 'abc')", "''"},
      {"_ov_str_of_list(['a', 'b'])", "'ab'"},
      {"_ov_str_rev('abc')", "'cba'"},
      {"_ov_str_get(1, 'abc')", "Some('b')"},
      {"_ov_str_get(-1, 'abc')", "None"},
      {"_ov_str_get(3, 'abc')", "None"},
      {"_ov_str_index_of('na', 'banana')", "Some(2)"},
      {"_ov_str_index_of('x', 'banana')", "None"},
      {"_ov_str_index_of('', 'ab')", "Some(0)"},
      {"_ov_str_to_int(' 12 ')", "Some(12)"},
      {"_ov_str_to_int('1.5')", "None"},
      {"_ov_str_to_float('1.5')", "Some(1.5)"},
      {"_ov_str_to_float('x')", "None"},
      // Options: anything that is not a `Some` is empty.
      {"_ov_option_is_some(Some(None))", "True"},
      {"_ov_option_is_none(None)", "True"},
      {"_ov_option_is_none(_None_)", "True"},
      {"_ov_opt_contains(1, Some(1))", "True"},
      {"_ov_opt_contains(1, _None_)", "False"},
      {"_ov_opt_exists(lambda x: x > 1, Some(2))", "True"},
      {"_ov_opt_forall(lambda x: x > 1, _None_)", "True"},
      {"_ov_opt_forall(lambda x: x > 1, Some(0))", "False"},
      {"_ov_opt_flatten(Some(Some(1)))", "Some(1)"},
      {"_ov_opt_flatten(_None_)", "None"},
      {"_ov_opt_or_else(Some(9), _None_)", "Some(9)"},
      {"_ov_opt_or_else(Some(9), Some(1))", "Some(1)"},
      {"_ov_opt_to_list(Some(1))", "[1]"},
      {"_ov_opt_to_list(_None_)", "[]"},
      {"(lambda o: _ov_option_filter(lambda x: x > 1, o) is o)(Some(2))", "True"},
      {"_ov_option_filter(lambda x: x > 1, Some(1))", "None"},
      {"(lambda out: (_ov_opt_iter(out.append, Some(1)), _ov_opt_iter(out.append, _None_), out))([])",
       "(None, None, [1])"},
      {"_ov_opt_map2(lambda a, b: a + b, Some(1), Some(2))", "Some(3)"},
      {"_ov_opt_map2(lambda a, b: a + b, Some(1), _None_)", "None"},
      {"_ov_option_bind(lambda x: Some(x + 1), Some(1))", "Some(2)"},
      {"_ov_option_bind(lambda x: Some(x + 1), _None_)", "None"},
      {"_ov_option_map(lambda x: x + 1, Some(1))", "Some(2)"},
      {"_ov_option_map(lambda x: x + 1, _None_)", "None"},
      {"_ov_option_to_result('no', Some(1))", "Ok(1)"},
      {"_ov_option_to_result('no', _None_)", "Error('no')"},
      {"_ov_option_with_default(0, Some(5))", "5"},
      {"_ov_option_with_default(0, _None_)", "0"},
      // Results.
      {"_ov_result_is_ok(Ok(1))", "True"},
      {"_ov_result_is_error(Ok(1))", "False"},
      {"_ov_res_contains(1, Ok(1))", "True"},
      {"_ov_res_contains(1, Error(1))", "False"},
      {"_ov_res_exists(lambda x: x > 1, Error(5))", "False"},
      {"_ov_res_forall(lambda x: x > 1, Error(0))", "True"},
      {"_ov_res_or_else(Ok(9), Error('e'))", "Ok(9)"},
      {"_ov_res_to_list(Ok(1))", "[1]"},
      {"_ov_res_to_list(Error(1))", "[]"},
      {"(lambda out: (_ov_res_iter(out.append, Ok(1)), _ov_res_iter(out.append, Error(2)), out))([])",
       "(None, None, [1])"},
      {"_ov_res_map2(lambda a, b: a + b, Ok(1), Ok(2))", "Ok(3)"},
      {"_ov_res_map2(lambda a, b: a + b, Error('a'), Error('b'))", "Error('a')"},
      {"_ov_res_map2(lambda a, b: a + b, Ok(1), Error('b'))", "Error('b')"},
      {"_ov_result_bind(lambda x: Ok(x + 1), Ok(1))", "Ok(2)"},
      {"(lambda r: _ov_result_bind(lambda x: Ok(x), r) is r)(Error('e'))", "True"},
      {"_ov_result_map(lambda x: x + 1, Ok(1))", "Ok(2)"},
      {"(lambda r: _ov_result_map(lambda x: x, r) is r)(Error('e'))", "True"},
      {"_ov_result_map_error(len, Error('abc'))", "Error(3)"},
      {"(lambda r: _ov_result_map_error(len, r) is r)(Ok(1))", "True"},
      {"_ov_result_to_option(Ok(1))", "Some(1)"},
      {"_ov_result_to_option(Error(1))", "None"},
      {"_ov_result_with_default(0, Ok(5))", "5"},
      {"_ov_result_with_default(0, Error(5))", "0"},
      // Format.
      {"_ov_fmt_fixed(2, 3.14159)", "'3.14'"},
      {"_ov_fmt_fixed(0, 2.5)", "'2'"},
      {"_ov_fmt_thousands(1, 1234567.891)", "'1,234,567.9'"},
      {"_ov_fmt_percent(1, 0.256)", "'25.6%'"},
      {"_ov_fmt_currency('$', 2, 1234.5)", "'$1,234.50'"},
      // More decimals than a Python format string takes count as its most.
      {"_ov_fmt_fixed(2**31, float('inf'))", "'inf'"},
      {"_ov_fmt_thousands(2**40, float('-inf'))", "'-inf'"},
      {"_ov_fmt_percent(2**31, float('inf'))", "'inf%'"},
      {"_ov_fmt_currency('$', 2**31, float('nan'))", "'$nan'"},
      {"_ov_fmt_grouped(1234567)", "'1,234,567'"},
      {"_ov_fmt_pad_left(5, '0', '42')", "'00042'"},
      {"_ov_fmt_pad_right(4, '.', 'ab')", "'ab..'"},
      {"_ov_fmt_pad_left(1, '0', '42')", "'42'"},
  };
  // Some answers above are easier to trust when traced. Averaging 1e100, 1.0 and -1e100 from left
  // to right loses the 1.0 to rounding, so the sum is 0.0 and so is the average.
  // `_ov_seq_distinct_by` with `x % 3` on 1, 4, 2, 5, 3 gets the keys 1, 1, 2, 2, 0 and keeps the
  // first item of each, 1, 2 and 3. `_ov_fmt_fixed(0, 2.5)` gives `'2'` because Python rounds an
  // exact tie to the even digit.
  return rows;
}

// The module that the lowering would lay out for a program using every function
// of the family: the imports, the option and result classes, the definitions.
std::vector<PyStmt> module_with_everything(bool singleton) {
  // Filled from the top of the module down: imports, then classes, then functions. The functions
  // look their names up when they are called, so all of these only have to be in place before the
  // first `show` line runs.
  std::vector<PyStmt> body;
  body.push_back(PyStmt::Import{"functools"});
  // `_ov_seq_init_inf` calls `itertools.count` and `_ov_seq_replicate` calls `itertools.repeat`.
  // Without the import both would still compile and would fail only when run.
  body.push_back(PyStmt::Import{"itertools"});
  // The driver names the shared empty option, so the classes always bring it.
  for (PyStmt& s : runtime::option_prelude(false, true)) body.push_back(std::move(s));
  // Brings `Ok` and `Error`, which the result functions test with `isinstance` and which
  // `_ov_option_to_result` builds. The vector returned here lives until the loop ends, so its
  // elements can be moved out.
  for (PyStmt& s : runtime::result_prelude(false)) body.push_back(std::move(s));
  // Only this part depends on the flag. The option classes above are asked for in the same form
  // for both values.
  for (PyStmt& s : every_definition(singleton)) body.push_back(std::move(s));
  return body;
}

// Puts one `show` line for each row after the module and the `show` function, so the output has
// one line for each row in the same order. The module is printed in its default form and run under
// both versions; the exact-text test has shown that the definitions print alike for either.
std::string behaviour_program(bool singleton) {
  std::string program = emit_defs(module_with_everything(singleton));
  program += kShow;
  for (const BehaviourRow& row : behaviour_rows()) {
    // The lambda delays the call until `show` is inside its `try`. An exception then costs one
    // line of output, and the rows after it still run.
    program += "show(lambda: ";
    program += row.call;
    // The newline keeps each call a statement of its own at the left margin, outside the body of
    // `show` above it.
    program += ")\n";
  }
  return program;
}

// Checks syntax only, for both values of the flag and both printed forms, so four modules in all.
// It separates a text that Python cannot parse from a function that gives a wrong answer, which
// the next test looks for.
TEST(CollectionPrelude, EveryDefinitionCompiles) {
  for (bool singleton : {false, true}) {
    // The module is built anew for each print, because `emit_defs` consumes the statements it is
    // given.
    EXPECT_TRUE(testing_support::py_compiles("3.12", emit_defs(module_with_everything(singleton))));
    EXPECT_TRUE(
        testing_support::py_compiles("3.11", emit_defs(module_with_everything(singleton), true)));
  }
}

TEST(CollectionPrelude, GeneratedFunctionsBehave) {
  // Built once and used for all four runs. Neither the Python version nor the flag may change an
  // answer, and the fresh and the shared empty option print the same.
  std::string expected;
  // Goes through the same rows in the same order as `behaviour_program`, so line N of the output
  // belongs to row N.
  for (const BehaviourRow& row : behaviour_rows()) {
    expected += row.expected;
    expected += "\n";
  }
  // Running the older version too matters for float sums: the built-in `sum` rounds differently
  // from 3.12 on, while the loops in these functions add in the same way under both.
  for (std::string_view version : {"3.12", "3.11"}) {
    for (bool singleton : {false, true}) {
      // All four runs share one expected text, so the trace is what tells which version and which
      // form of the empty option failed.
      SCOPED_TRACE(std::string(version) + (singleton ? " with _None_" : " with None_()"));
      auto run = testing_support::run_python(version, behaviour_program(singleton));
      // Stops the test if Python could not be run at all, since the lines below read the value of
      // the result.
      ASSERT_TRUE(run.ok()) << run.error();
      // `show` catches what a row raises, so a nonzero status points to a syntax error or a
      // failure while the module is set up. The standard error is printed for that case.
      EXPECT_EQ(run.value().status, 0) << run.value().err;
      // The whole output is compared as one string, so a missing or extra line fails as well as a
      // wrong value.
      EXPECT_EQ(run.value().out, expected);
    }
  }
}

}  // namespace
