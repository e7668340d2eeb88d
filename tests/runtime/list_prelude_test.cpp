// The list runtime family: the exact text of all 40 definitions, the syntax
// builders, which definitions a set of names yields and in what order, the
// shapes that the printed text does not show, compilation under Python 3.12 and
// 3.11, and what the functions return when run on edge-case inputs.

#include "runtime/list_prelude.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "testlib/python.h"
#include "print_helpers.h"

namespace {

namespace lp = runtime::list_prelude;
using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
using testing_support::py_compiles;
using testing_support::run_python;

using lowering_tests::print;
using lowering_tests::print_one;
using lowering_tests::TextCase;

// Wraps a bare expression in an expression statement so that `print_one` can render it. The
// expression is consumed, and the text ends in a newline, which is why the builder test appends
// "\n" to its expected strings.
std::string print_expr_stmt(PyExpr e) { return print_one(PyStmt::Expr{std::move(e)}); }

// Copies the `string_view`s into owned strings, which `lp::generate` takes as a `std::set`. The
// set sorts by byte and folds duplicates, so a name listed twice in `lp::names()` would make this
// set smaller than the list, and the size check on the whole family would fail.
std::set<std::string> every_name() {
  const std::vector<std::string_view> names = lp::names();
  return std::set<std::string>(names.begin(), names.end());
}

// Pins the full printed text of the 41 definitions, so a change in a definition or in the
// printer's spacing, parentheses or blank lines shows up here. The texts are also the reference
// for the statement indexes used in `SyntaxShapesBehindThePrintedText`.
TEST(ListPrelude, EveryDefinitionPrintsExactly) {
  // Rows pair a name with its text, including the four-space indents and the final newline. The
  // grouping functions share one scheme: `setdefault` returns the slot already held by a key, or
  // stores `len(keys)` as a new slot, so `i == len(keys)` means the key is new. For keys 3, 1, 3
  // the slots are 0, 1, 0: the third lookup gives 0 while `len(keys)` is 2, so nothing is
  // appended. That test must run before `keys.append(k)`, which changes the length.
  const std::vector<TextCase> cases = {
      // One `return` each.
      {"_ov_concat", "def _ov_concat(xs, ys):\n    return xs + ys\n"},
      {"_ov_drop", "def _ov_drop(n, xs):\n    return xs[max(n, 0):len(xs)]\n"},
      {"_ov_indexed", "def _ov_indexed(xs):\n    return list(enumerate(xs))\n"},
      {"_ov_is_empty", "def _ov_is_empty(xs):\n    return len(xs) == 0\n"},
      {"_ov_list_contains", "def _ov_list_contains(x, xs):\n    return x in xs\n"},
      {"_ov_pairwise", "def _ov_pairwise(xs):\n    return list(zip(xs, xs[1:len(xs)]))\n"},
      {"_ov_range", "def _ov_range(lo, hi):\n    return list(range(lo, hi))\n"},
      {"_ov_replicate",
       "def _ov_replicate(n, x):\n    if n > 9223372036854775807:\n"
       "        raise ValueError(\"List.replicate: more copies than a Python list can hold\")\n"
       "    return [x] * max(n, 0)\n"},
      {"_ov_rev", "def _ov_rev(xs):\n    return list(reversed(xs))\n"},
      {"_ov_sort", "def _ov_sort(xs):\n    return sorted(xs)\n"},
      {"_ov_sort_desc", "def _ov_sort_desc(xs):\n    return sorted(xs, reverse=True)\n"},
      {"_ov_take", "def _ov_take(n, xs):\n    return xs[0:max(n, 0)]\n"},
      {"_ov_zip", "def _ov_zip(xs, ys):\n    return list(zip(xs, ys))\n"},
      // Calling the user's function from a Python loop, never from C.
      {"_ov_map",
       "def _ov_map(f, xs):\n"
       "    out = []\n"
       "    for y in xs:\n"
       "        out.append(f(y))\n"
       "    return out\n"},
      {"_ov_filter",
       "def _ov_filter(f, xs):\n"
       "    out = []\n"
       "    for x in xs:\n"
       "        if f(x):\n"
       "            out.append(x)\n"
       "    return out\n"},
      {"_ov_fold",
       "def _ov_fold(f, acc, xs):\n"
       "    for y in xs:\n"
       "        acc = f(acc, y)\n"
       "    return acc\n"},
      {"_ov_exists",
       "def _ov_exists(f, xs):\n"
       "    for x in xs:\n"
       "        if f(x):\n"
       "            return True\n"
       "    return False\n"},
      {"_ov_forall",
       "def _ov_forall(f, xs):\n"
       "    for x in xs:\n"
       "        if not f(x):\n"
       "            return False\n"
       "    return True\n"},
      {"_ov_take_while",
       "def _ov_take_while(f, xs):\n"
       "    out = []\n"
       "    for x in xs:\n"
       "        if not f(x):\n"
       "            return out\n"
       "        out.append(x)\n"
       "    return out\n"},
      {"_ov_drop_while",
       "def _ov_drop_while(f, xs):\n"
       "    for i in range(len(xs)):\n"
       "        if not f(xs[i]):\n"
       "            return xs[i:len(xs)]\n"
       "    return []\n"},
      // Sums add left to right from a Python loop; the sorts take the keys
      // from one, then `sorted` over them alone.
      {"_ov_sum_by",
       "def _ov_sum_by(f, xs):\n"
       "    acc = 0\n"
       "    for x in xs:\n"
       "        acc = acc + f(x)\n"
       "    return acc\n"},
      {"_ov_sum_by_f",
       "def _ov_sum_by_f(f, xs):\n"
       "    acc = 0.0\n"
       "    for x in xs:\n"
       "        acc = acc + f(x)\n"
       "    return acc\n"},
      {"_ov_sort_by",
       "def _ov_sort_by(f, xs):\n"
       "    keys = []\n"
       "    for x in xs:\n"
       "        keys.append(f(x))\n"
       "    return sorted(xs, key=functools.partial(next, iter(keys)))\n"},
      {"_ov_sort_by_desc",
       "def _ov_sort_by_desc(f, xs):\n"
       "    keys = []\n"
       "    for x in xs:\n"
       "        keys.append(f(x))\n"
       "    return sorted(xs, key=functools.partial(next, iter(keys)), reverse=True)\n"},
      // Accumulating into fresh lists or dictionaries.
      {"_ov_collect",
       "def _ov_collect(f, xs):\n"
       "    out = []\n"
       "    for x in xs:\n"
       "        out.extend(f(x))\n"
       "    return out\n"},
      {"_ov_flatten",
       "def _ov_flatten(xs):\n"
       "    out = []\n"
       "    for x in xs:\n"
       "        out.extend(x)\n"
       "    return out\n"},
      {"_ov_init",
       "def _ov_init(n, f):\n"
       "    out = []\n"
       "    for i in range(max(n, 0)):\n"
       "        out.append(f(i))\n"
       "    return out\n"},
      {"_ov_map2",
       "def _ov_map2(f, xs, ys):\n"
       "    out = []\n"
       "    for p in zip(xs, ys):\n"
       "        out.append(f(p[0], p[1]))\n"
       "    return out\n"},
      {"_ov_chunk",
       "def _ov_chunk(n, xs):\n"
       "    if n <= 0:\n"
       "        return []\n"
       "    out = []\n"
       "    for i in range(0, len(xs), n):\n"
       "        out.append(xs[i:i + n])\n"
       "    return out\n"},
      {"_ov_windowed",
       "def _ov_windowed(n, xs):\n"
       "    if n <= 0:\n"
       "        return []\n"
       "    out = []\n"
       "    for i in range(len(xs) - n + 1):\n"
       "        out.append(xs[i:i + n])\n"
       "    return out\n"},
      {"_ov_iter",
       "def _ov_iter(f, xs):\n"
       "    for x in xs:\n"
       "        f(x)\n"
       "    return None\n"},
      {"_ov_partition",
       "def _ov_partition(f, xs):\n"
       "    yes = []\n"
       "    no = []\n"
       "    for x in xs:\n"
       "        if f(x):\n"
       "            yes.append(x)\n"
       "        else:\n"
       "            no.append(x)\n"
       "    return (yes, no)\n"},
      {"_ov_unzip",
       "def _ov_unzip(xs):\n"
       "    a = []\n"
       "    b = []\n"
       "    for p in xs:\n"
       "        a.append(p[0])\n"
       "        b.append(p[1])\n"
       "    return (a, b)\n"},
      {"_ov_distinct",
       "def _ov_distinct(xs):\n"
       "    out = []\n"
       "    index = dict()\n"
       "    keys = []\n"
       "    for x in xs:\n"
       "        k = x\n"
       "        try:\n"
       "            i = index.setdefault(k, len(keys))\n"
       "        except TypeError:\n"
       "            i = keys.index(k) if k in keys else len(keys)\n"
       "        if i == len(keys):\n"
       "            keys.append(k)\n"
       "            out.append(x)\n"
       "    return out\n"},
      {"_ov_distinct_by",
       "def _ov_distinct_by(f, xs):\n"
       "    out = []\n"
       "    index = dict()\n"
       "    keys = []\n"
       "    for x in xs:\n"
       "        k = f(x)\n"
       "        try:\n"
       "            i = index.setdefault(k, len(keys))\n"
       "        except TypeError:\n"
       "            i = keys.index(k) if k in keys else len(keys)\n"
       "        if i == len(keys):\n"
       "            keys.append(k)\n"
       "            out.append(x)\n"
       "    return out\n"},
      {"_ov_group_by",
       "def _ov_group_by(f, xs):\n"
       "    index = dict()\n"
       "    keys = []\n"
       "    groups = []\n"
       "    for x in xs:\n"
       "        k = f(x)\n"
       "        try:\n"
       "            i = index.setdefault(k, len(keys))\n"
       "        except TypeError:\n"
       "            i = keys.index(k) if k in keys else len(keys)\n"
       "        if i == len(keys):\n"
       "            keys.append(k)\n"
       "            groups.append([])\n"
       "        groups[i].append(x)\n"
       "    return list(zip(keys, groups))\n"},
      {"_ov_count_by",
       "def _ov_count_by(f, xs):\n"
       "    index = dict()\n"
       "    keys = []\n"
       "    counts = []\n"
       "    for x in xs:\n"
       "        k = f(x)\n"
       "        try:\n"
       "            i = index.setdefault(k, len(keys))\n"
       "        except TypeError:\n"
       "            i = keys.index(k) if k in keys else len(keys)\n"
       "        if i == len(keys):\n"
       "            keys.append(k)\n"
       "            counts.append(0)\n"
       "        counts[i] = counts[i] + 1\n"
       "    return list(zip(keys, counts))\n"},
      // Copying and editing, or splitting.
      {"_ov_insert_at",
       "def _ov_insert_at(i, v, xs):\n"
       "    out = list(xs)\n"
       "    out.insert(max(i, 0), v)\n"
       "    return out\n"},
      {"_ov_update_at",
       "def _ov_update_at(i, v, xs):\n"
       "    out = list(xs)\n"
       "    if 0 <= i < len(out):\n"
       "        out[i] = v\n"
       "    return out\n"},
      {"_ov_remove_at",
       "def _ov_remove_at(i, xs):\n"
       "    out = list(xs)\n"
       "    if 0 <= i < len(out):\n"
       "        out.pop(i)\n"
       "    return out\n"},
      {"_ov_split_at",
       "def _ov_split_at(n, xs):\n"
       "    m = max(n, 0)\n"
       "    return (xs[0:m], xs[m:len(xs)])\n"},
  };
  // Collects what the table covered, so that the comparison after the loop works in both
  // directions: a family member without a row fails it, and so does a row whose name is not in the
  // family.
  std::set<std::string> covered;
  for (const TextCase& c : cases) {
    // Membership is checked ahead of `build`, because `build` ends the process when given a
    // foreign name. The expectation is non-fatal, but its message naming the row is printed first.
    EXPECT_TRUE(lp::is_name(c.name)) << c.name;
    EXPECT_EQ(print_one(lp::build(c.name)), c.want) << c.name;
    covered.insert(c.name);
  }
  // The family is exactly the names above: none missing, none extra.
  EXPECT_EQ(covered, every_name());
}

// Lookup has to match the whole name exactly. The list tries an empty name, the bare prefix, a
// name without the prefix, one character too many or too few, another letter case and a trailing
// space, along with prefixed names that are not in this family.
TEST(ListPrelude, NamesOutsideTheFamilyAreRejected) {
  for (const char* name : {"", "_ov_", "map", "_ov_map3", "_ov_mapx", "_ov_ma", "_OV_MAP",
                           "_ov_list_get", "_ov_seq_fold", "_ov_fold "}) {
    EXPECT_FALSE(lp::is_name(name)) << name;
  }
}

// `is_name` is the question to ask about an unknown name; `build` requires a member and does not
// return otherwise. GoogleTest runs the statement in a child process and matches the pattern
// against its stderr, so the message must name the offending function. The `DeathTest` suffix
// makes GoogleTest run this suite before the others.
TEST(ListPreludeDeathTest, BuildingAForeignNameIsAnInternalError) {
  EXPECT_DEATH(lp::build("_ov_list_get"), "`_ov_list_get` is not a list runtime function");
}

TEST(ListPrelude, GeneratesOneDefinitionPerUsedNameInByteOrder) {
  // With no names used there is nothing to emit, not even a placeholder statement.
  EXPECT_TRUE(lp::generate({}).empty());

  // The names go in out of order, `_ov_zip` first, so the expected order below cannot come from
  // the order of insertion.
  std::set<std::string> used;
  used.insert("_ov_zip");
  used.insert("_ov_map");
  used.insert("_ov_map");  // recorded twice, defined once
  used.insert("_ov_map2");
  std::vector<PyStmt> defs = lp::generate(used);
  ASSERT_EQ(defs.size(), 3u);
  std::vector<std::string> order;
  for (const PyStmt& def : defs) {
    // Fatal on purpose: `std::get` on the next line throws when the node holds another kind of
    // statement.
    ASSERT_TRUE(def.is<PyStmt::FunctionDef>());
    const auto& f = std::get<PyStmt::FunctionDef>(def.node);
    EXPECT_FALSE(f.is_async) << f.name;
    order.push_back(f.name);
  }
  // `_ov_map` sorts ahead of `_ov_map2` because a string that is a prefix of another compares
  // less.
  EXPECT_EQ(order, (std::vector<std::string>{"_ov_map", "_ov_map2", "_ov_zip"}));

  // The whole family: one definition per name, in byte order, each the same
  // as building the name alone.
  const std::vector<std::string_view> names = lp::names();
  // Has to move together with the table of exact texts: a new definition needs a row there and a
  // higher count here.
  ASSERT_EQ(names.size(), 41u);
  std::vector<PyStmt> all = lp::generate(every_name());
  // The loop below indexes `all` and `names` with the same `i`, so unequal sizes must stop the
  // test before it reads past the end or pairs the wrong entries.
  ASSERT_EQ(all.size(), names.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) {
      // Strictly less, so this proves both that `names()` is sorted and that no name occurs twice.
      // `generate` takes its order from the same byte comparison, which is what lets position `i`
      // mean the same definition on both sides.
      EXPECT_LT(names[i - 1], names[i]);
    }
    // Compares text because that covers the whole definition in one step. The element is moved
    // out, so `all[i]` must not be used again; the failure message reads the name from `names`
    // instead.
    EXPECT_EQ(print_one(std::move(all[i])), print_one(lp::build(names[i]))) << names[i];
  }
}

// Shapes that the printed text does not show on its face.
const PyExpr& returned(const PyStmt& def, std::size_t at) {
  // `at` is the zero-based position of the `return` among the top-level statements of the body. A
  // wrong position throws from `at()`, and a statement of another kind throws from `std::get`;
  // either one fails the test. The result refers into `def`, so `def` must outlive it, and a
  // temporary passed here lasts until the end of the full expression.
  const auto& body = std::get<PyStmt::FunctionDef>(def.node).body;
  return std::get<PyStmt::Return>(body.at(at).node).value;
}

// Different trees can print the same text, so these blocks take a definition apart node by node.
// Most steps use `std::get`, which throws if the node is of another kind, and so checks the shape
// even where no expectation is written. The local references point into `def`, which each block
// keeps alive.
TEST(ListPrelude, SyntaxShapesBehindThePrintedText) {
  {
    // The fold calls `f` from a Python loop: `acc = f(acc, y)` is a plain
    // assignment of a call to the name `f`.
    PyStmt def = lp::build("_ov_fold");
    // The loop is statement 0 because the accumulator arrives as a parameter and needs no setup
    // line.
    const auto& loop =
        std::get<PyStmt::For>(std::get<PyStmt::FunctionDef>(def.node).body.at(0).node);
    const auto& step = std::get<PyStmt::Assign>(loop.body.at(0).node);
    EXPECT_EQ(step.target, "acc");
    const auto& call = std::get<PyExpr::Call>(step.value.node);
    EXPECT_EQ(std::get<PyExpr::Name>(call.func->node).name, "f");
    // Accumulator first, item second. The order matters for functions that do not commute: folding
    // `a - x` from 10 over [1, 2] gives 10 - 1 - 2 = 7, as the probes below check.
    EXPECT_EQ(call.args.size(), 2u);
  }
  {
    // `x in xs` is an `in` operation, not a comparison chain.
    PyStmt def = lp::build("_ov_list_contains");
    // The `return` is the whole body, hence position 0.
    EXPECT_EQ(std::get<PyExpr::BinOp>(returned(def, 0).node).op, PyBinOp::In);
  }
  {
    // `len(xs) == 0` is a chain with one operator.
    PyStmt def = lp::build("_ov_is_empty");
    EXPECT_EQ(std::get<PyExpr::Compare>(returned(def, 0).node).ops,
              std::vector<PyBinOp>{PyBinOp::Eq});
  }
  {
    // `0 <= i < len(out)` is one chain with two operators, and `out[i] = v` a
    // subscript assignment.
    PyStmt def = lp::build("_ov_update_at");
    // Statement 0 is the copy `out = list(xs)`, so the guard is statement 1. The copy comes first
    // so that the edit cannot reach the caller's list.
    const auto& body = std::get<PyStmt::FunctionDef>(def.node).body;
    const auto& guard = std::get<PyStmt::If>(body.at(1).node);
    // Operators are stored in reading order, `<=` and then `<`. The lower bound is needed because
    // Python accepts negative indexes: without it `out[-1] = v` would overwrite the last item,
    // whereas the probe with index -1 expects the list back unchanged.
    EXPECT_EQ(std::get<PyExpr::Compare>(guard.cond.node).ops,
              (std::vector<PyBinOp>{PyBinOp::LtE, PyBinOp::Lt}));
    EXPECT_TRUE(guard.then_body.at(0).is<PyStmt::SubscriptAssign>());
    // An index out of range has no branch of its own; control falls through to `return out`, which
    // hands back the unedited copy.
    EXPECT_TRUE(guard.else_body.empty());
  }
  {
    // The slot of a key Python cannot hash: `keys.index(k) if k in keys else len(keys)`.
    PyStmt def = lp::build("_ov_distinct_by");
    // Three setup lines (`out`, `index`, `keys`) put the loop at position 3. Inside it, `k = f(x)`
    // is statement 0 and the `try` statement 1. Computing the key outside the `try` matters: a
    // TypeError raised by the user's function is then not mistaken for an unhashable key.
    const auto& loop =
        std::get<PyStmt::For>(std::get<PyStmt::FunctionDef>(def.node).body.at(3).node);
    const auto& attempt = std::get<PyStmt::Try>(loop.body.at(1).node);
    EXPECT_EQ(attempt.exc_type, std::optional<std::string>("TypeError"));
    // Unhashable keys are found by a linear search with `==`. The membership test guards
    // `keys.index(k)`, which raises ValueError for an absent value. Hashable keys are appended to
    // `keys` too, so both paths share one numbering: for [1], (2,), [1], {3: 4} the slots are 0,
    // 1, 0, 2, the tuple coming from the dictionary and the others from the search.
    const auto& searched =
        std::get<PyExpr::IfExp>(std::get<PyStmt::Assign>(attempt.handler.at(0).node).value.node);
    EXPECT_EQ(std::get<PyExpr::BinOp>(searched.test->node).op, PyBinOp::In);
  }
  {
    // Keywords in the order shown, `key` the partial application of the
    // built-in `next` to an iterator over the keys (never `f`), `reverse`
    // holding the boolean constant.
    PyStmt def = lp::build("_ov_sort_by_desc");
    // Position 2 follows `keys = []` and the loop that fills it.
    const auto& call = std::get<PyExpr::CallKw>(returned(def, 2).node);
    EXPECT_EQ(std::get<PyExpr::Name>(call.func->node).name, "sorted");
    // Fatal because the checks below index both keyword arguments.
    ASSERT_EQ(call.kwargs.size(), 2u);
    // `sorted` calls the key function once per item, in input order, so taking the next stored key
    // at each call pairs item `n` with key `n`. The partial application runs `next(it, x)`, where
    // the item is merely the default for an exhausted iterator; it is not reached, as there is one
    // key per item. With items [1, 3, 2] and keys [-1, -3, -2], item 3 receives -3 and sorts first
    // in the ascending version.
    const auto& key = std::get<PyExpr::Call>(call.kwargs[0].second.node);
    const auto& partial = std::get<PyExpr::Attribute>(key.func->node);
    EXPECT_EQ(std::get<PyExpr::Name>(partial.value->node).name, "functools");
    EXPECT_EQ(partial.attr, "partial");
    ASSERT_EQ(key.args.size(), 2u);
    EXPECT_EQ(std::get<PyExpr::Name>(key.args[0].node).name, "next");
    EXPECT_EQ(call.kwargs[0].first, "key");
    EXPECT_EQ(call.kwargs[1].first, "reverse");
    EXPECT_TRUE(std::get<PyExpr::Bool>(call.kwargs[1].second.node).value);
  }
  {
    // `return None` is the constant, `(a, b)` a tuple display.
    EXPECT_TRUE(returned(lp::build("_ov_iter"), 1).is<PyExpr::None>());
    // Position 3 comes after the two empty lists and the loop.
    EXPECT_TRUE(returned(lp::build("_ov_unzip"), 3).is<PyExpr::Tuple>());
  }
}

// Covers the small builders that definitions are assembled from, one at a time, so that a failure
// points at a builder instead of at a long function text. The cases with nested operators check
// where the printer must add parentheses and where it must not.
TEST(ListPrelude, SyntaxBuildersPrintAsPython) {
  struct Case {
    std::string label;
    PyExpr expr;
    std::string want;
  };
  std::vector<Case> cases;
  // Moves both expressions into a vector. A braced list would not do this, since elements of an
  // initializer list can only be copied out of it.
  auto args = [](PyExpr a, PyExpr b) {
    std::vector<PyExpr> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  };
  cases.push_back({"name", lp::name("xs"), "xs"});
  cases.push_back({"call", lp::call("f", args(lp::name("a"), lp::name("b"))), "f(a, b)"});
  cases.push_back({"call without arguments", lp::call("dict", {}), "dict()"});
  // `call` takes the callee as a name, while `call_expr` accepts any expression, here the result
  // of another call.
  cases.push_back({"call of a call",
                   lp::call_expr(lp::call("g", {}), args(PyExpr::Int{1}, PyExpr::Int{2})),
                   "g()(1, 2)"});
  cases.push_back({"method",
                   lp::method(lp::name("out"), "append", args(lp::name("x"), lp::name("y"))),
                   "out.append(x, y)"});
  // Attribute access binds tighter than `+`, so the receiver needs parentheses; `a + b.pop()`
  // would call the method on `b` alone.
  cases.push_back({"method on a sum",
                   lp::method(lp::binop(PyBinOp::Add, lp::name("a"), lp::name("b")), "pop", {}),
                   "(a + b).pop()"});
  cases.push_back({"subscript", lp::subscript(lp::name("p"), PyExpr::Int{0}), "p[0]"});
  cases.push_back({"slice",
                   lp::slice(lp::name("xs"), lp::name("i"),
                             lp::binop(PyBinOp::Add, lp::name("i"), lp::name("n"))),
                   "xs[i:i + n]"});
  // No parentheses here, because `+` and `-` share one precedence and group to the left. This is
  // the loop bound of `_ov_windowed`: 3 items with windows of 2 give 3 - 2 + 1 = 2 start
  // positions.
  cases.push_back({"left-nested binop",
                   lp::binop(PyBinOp::Add, lp::binop(PyBinOp::Sub, lp::len_of("xs"), lp::name("n")),
                             PyExpr::Int{1}),
                   "len(xs) - n + 1"});
  // Here the parentheses carry meaning. With a = 5, b = 3 and c = 1 the tree stands for 5 - (3 -
  // 1) = 3, while `a - b - c` would be 1.
  cases.push_back({"right-nested binop",
                   lp::binop(PyBinOp::Sub, lp::name("a"),
                             lp::binop(PyBinOp::Sub, lp::name("b"), lp::name("c"))),
                   "a - (b - c)"});
  // Clamps a count to zero or more. Slices rely on this, because a negative bound would count from
  // the end: `[1, 2][0:-1]` is [1], but taking -1 items must give an empty list.
  cases.push_back({"max0", lp::max0('n'), "max(n, 0)"});
  cases.push_back({"len_of", lp::len_of("out"), "len(out)"});
  // The loop variable is a non-const reference because the expression is moved out of its case;
  // label and expected text stay intact for the message.
  for (Case& c : cases) EXPECT_EQ(print_expr_stmt(std::move(c.expr)), c.want + "\n") << c.label;

  std::vector<PyStmt> loop_body;
  loop_body.push_back(PyStmt::Expr{lp::call("f", {})});
  EXPECT_EQ(print_one(lp::for_loop('x', lp::name("xs"), std::move(loop_body))),
            "for x in xs:\n    f()\n");
  // Python requires a statement in a block, so an empty loop body must come out as `pass`.
  EXPECT_EQ(print_one(lp::for_loop('i', lp::name("r"), {})), "for i in r:\n    pass\n");
  EXPECT_EQ(print_one(lp::assign("out", PyExpr::List{})), "out = []\n");
  // `def_return` is the short form for a body of one `return`; `def_body` below takes the
  // parameter list and an arbitrary statement list.
  EXPECT_EQ(print_one(lp::def_return("f", {}, PyExpr::None{})), "def f():\n    return None\n");
  std::vector<PyStmt> body;
  body.push_back(lp::assign("m", lp::max0('n')));
  body.push_back(PyStmt::Return{lp::name("m")});
  EXPECT_EQ(print_one(lp::def_body("g", {"n", "xs"}, std::move(body))),
            "def g(n, xs):\n    m = max(n, 0)\n    return m\n");
}

// Every definition, with the imports the module layout adds for them.
std::string family_module(bool py311) {
  // `functools` is looked up when a keyed sort runs, not when it is defined. Compiling the module
  // would therefore succeed without the import, and the probes that call `_ov_sort_by` would be
  // the ones to fail.
  return "import functools\nimport itertools\n" + print(lp::generate(every_name()), py311);
}

// One text has to serve both interpreters, so the outputs are compared with each other and then
// compiled under their own version.
TEST(ListPrelude, FamilyCompilesAndIsTheSameForBothTargets) {
  const std::string for_312 = family_module(false);
  EXPECT_EQ(family_module(true), for_312);  // no body holds an f-string
  EXPECT_TRUE(py_compiles("3.12", for_312));
  EXPECT_TRUE(py_compiles("3.11", family_module(true)));
}

// Runs the definitions instead of reading them. All probes go into one script per interpreter, and
// the whole output is compared at once.
TEST(ListPrelude, FunctionsBehaveOnEdgeCases) {
  // `call` is a Python expression and `want` is what `print` shows for it, so strings inside lists
  // keep their quotes. A probe that prints by itself, such as the one for `_ov_iter`, expects more
  // than one line.
  struct Probe {
    std::string call;
    std::string want;
  };
  // Probes with `seen` record the calls made to the user's function. `seen.append(x)` returns
  // None, so `or` passes on the real answer, and the tuple reads `seen` after the call has
  // finished. For `_ov_take_while` with `x < 2` over [1, 2, 3] the result is [1] and `seen` is [1,
  // 2]: item 2 ended the loop and item 3 was not tested.
  const std::vector<Probe> probes = {
      {"_ov_take(-2, [1, 2])", "[]"},
      {"_ov_take(1, [1, 2])", "[1]"},
      {"_ov_take(5, [1, 2])", "[1, 2]"},
      {"_ov_drop(5, [1, 2])", "[]"},
      {"_ov_drop(-1, [1, 2])", "[1, 2]"},
      {"_ov_drop(1, [1, 2, 3])", "[2, 3]"},
      {"_ov_replicate(-1, 0)", "[]"},
      {"_ov_replicate(3, 'a')", "['a', 'a', 'a']"},
      {"_ov_chunk(0, [1])", "[]"},
      {"_ov_chunk(-3, [1])", "[]"},
      {"_ov_chunk(2, [1, 2, 3, 4, 5])", "[[1, 2], [3, 4], [5]]"},
      {"_ov_windowed(3, [1, 2])", "[]"},
      {"_ov_windowed(0, [1, 2])", "[]"},
      {"_ov_windowed(2, [1, 2, 3])", "[[1, 2], [2, 3]]"},
      {"_ov_pairwise([1])", "[]"},
      {"_ov_pairwise([])", "[]"},
      {"_ov_pairwise([1, 2, 3])", "[(1, 2), (2, 3)]"},
      {"_ov_update_at(-1, 9, [1, 2])", "[1, 2]"},
      {"_ov_update_at(2, 9, [1, 2])", "[1, 2]"},
      {"_ov_update_at(1, 9, [1, 2])", "[1, 9]"},
      {"_ov_remove_at(2, [1, 2])", "[1, 2]"},
      {"_ov_remove_at(-1, [1, 2])", "[1, 2]"},
      {"_ov_remove_at(0, [1, 2])", "[2]"},
      {"_ov_insert_at(-5, 0, [1])", "[0, 1]"},
      {"_ov_insert_at(9, 0, [1])", "[1, 0]"},
      {"_ov_insert_at(1, 5, [1, 2])", "[1, 5, 2]"},
      {"_ov_split_at(-1, [1, 2])", "([], [1, 2])"},
      {"_ov_split_at(1, [1, 2])", "([1], [2])"},
      {"_ov_split_at(5, [1, 2])", "([1, 2], [])"},
      {"_ov_map2(lambda a, b: a * b, [1, 2, 3], [4, 5])", "[4, 10]"},
      {"_ov_zip([1, 2, 3], ['a'])", "[(1, 'a')]"},
      {"_ov_unzip([(1, 'a'), (2, 'b')])", "([1, 2], ['a', 'b'])"},
      {"_ov_unzip([])", "([], [])"},
      {"_ov_fold(lambda a, x: a + x, 7, [])", "7"},
      {"_ov_fold(lambda a, x: a - x, 10, [1, 2])", "7"},
      {"_ov_fold(lambda a, x: a + [x], [], iter(range(3)))", "[0, 1, 2]"},
      {"_ov_fold(lambda a, x: a + x, 0, {4, 5})", "9"},
      {"_ov_count_by(len, [[1], [2, 3], [4]])", "[(1, 2), (2, 1)]"},
      {"_ov_group_by(lambda x: x % 2, [1, 2, 3, 4, 5])", "[(1, [1, 3, 5]), (0, [2, 4])]"},
      {"_ov_distinct([3, 1, 3, 2, 1])", "[3, 1, 2]"},
      {"_ov_distinct([[1], (2,), [1], {3: 4}, (2,), {3: 4}])", "[[1], (2,), {3: 4}]"},
      {"_ov_group_by(lambda x: [x % 2], [1, 2, 3])", "[([1], [1, 3]), ([0], [2])]"},
      {"_ov_count_by(lambda x: {x % 2}, [1, 2, 3])", "[({1}, 2), ({0}, 1)]"},
      {"_ov_distinct_by(str.lower, ['a', 'B', 'A', 'b', 'c'])", "['a', 'B', 'c']"},
      {"_ov_partition(lambda x: x > 1, [1, 2, 3])", "([2, 3], [1])"},
      {"_ov_init(3, lambda i: i * i)", "[0, 1, 4]"},
      {"_ov_init(-1, str)", "[]"},
      {"_ov_collect(lambda x: [x, x], [1, 2])", "[1, 1, 2, 2]"},
      {"_ov_flatten([[1], [], [2, 3]])", "[1, 2, 3]"},
      {"_ov_take_while(lambda x: x < 3, [1, 2, 3, 1])", "[1, 2]"},
      // The loops stop calling the user's function where the answer is known,
      // and call it once per item when it gives keys.
      {"(lambda seen: (_ov_take_while(lambda x: seen.append(x) or x < 2, [1, 2, 3]), seen))([])",
       "([1], [1, 2])"},
      {"(lambda seen: (_ov_exists(lambda x: seen.append(x) or x > 1, [1, 2, 3]), seen))([])",
       "(True, [1, 2])"},
      {"(lambda seen: (_ov_forall(lambda x: seen.append(x) or x < 2, [1, 2, 3]), seen))([])",
       "(False, [1, 2])"},
      {"(lambda seen: (_ov_sort_by(lambda x: seen.append(x) or -x, [1, 3, 2]), seen))([])",
       "([3, 2, 1], [1, 3, 2])"},
      {"(_ov_drop_while(lambda x: x < 9, [1, 2]), _ov_drop_while(len, []))", "([], [])"},
      {"_ov_drop_while(lambda x: x < 3, [1, 2, 3, 1])", "[3, 1]"},
      {"_ov_sort([3, 1, 2])", "[1, 2, 3]"},
      {"_ov_sort_desc([2, 3, 1])", "[3, 2, 1]"},
      {"_ov_sort_by(len, ['ccc', 'a', 'bb'])", "['a', 'bb', 'ccc']"},
      // Each item keeps its own key: items that cannot be compared, the same
      // item twice with different keys, and a longer list against `sorted`.
      {"_ov_sort_by(lambda d: d['k'], [{'k': 2}, {'k': 1}, {'k': 2, 'j': 0}])",
       "[{'k': 1}, {'k': 2}, {'k': 2, 'j': 0}]"},
      {"(lambda o, ks: _ov_sort_by(lambda x: ks.pop(), [o, 5, o]))(7, [9, 5, 1])", "[7, 5, 7]"},
      {"_ov_sort_by_desc(lambda x: x * 37 % 101, list(range(90))) == "
       "sorted(range(90), key=lambda x: x * 37 % 101, reverse=True)",
       "True"},
      // Stable: equal keys keep their input order when sorting descending too.
      {"_ov_sort_by_desc(lambda p: p[0], [(1, 'a'), (2, 'b'), (1, 'c')])",
       "[(2, 'b'), (1, 'a'), (1, 'c')]"},
      {"_ov_rev([1, 2, 3])", "[3, 2, 1]"},
      {"_ov_range(2, 5)", "[2, 3, 4]"},
      {"_ov_range(5, 2)", "[]"},
      {"_ov_indexed(['a', 'b'])", "[(0, 'a'), (1, 'b')]"},
      {"(_ov_is_empty([]), _ov_is_empty([0]))", "(True, False)"},
      {"(_ov_list_contains(2, [1, 2]), _ov_list_contains(3, [1, 2]))", "(True, False)"},
      {"(_ov_exists(lambda x: x > 2, [1, 2]), _ov_exists(lambda x: x > 1, [1, 2]))",
       "(False, True)"},
      {"(_ov_forall(lambda x: x > 0, []), _ov_forall(lambda x: x > 1, [1, 2]))", "(True, False)"},
      {"_ov_sum_by(len, ['ab', 'c'])", "3"},
      // At `int`: exact past any machine word, and 0 for no items.
      {"(_ov_sum_by(lambda x: x, [2 ** 70, 1, -2 ** 70]), _ov_sum_by(len, []))", "(1, 0)"},
      {"(_ov_sum_by_f(len, []), _ov_sum_by_f(float, [1, 2]))", "(0.0, 3.0)"},
      // At `float`: left to right under every Python, as a fold adds (3.12's
      // `sum` gives 1.0 and 1.0).
      {"(_ov_sum_by_f(float, [1e100, 1.0, -1e100]), _ov_sum_by_f(float, [0.1] * 10))",
       "(0.0, 0.9999999999999999)"},
      {"_ov_filter(lambda x: x % 2 == 0, [1, 2, 3, 4])", "[2, 4]"},
      {"_ov_map(str, [1, 2])", "['1', '2']"},
      {"_ov_concat([1], [2, 3])", "[1, 2, 3]"},
      {"_ov_iter(print, ['it'])", "it\nNone"},
      // Arguments are never changed, and results are fresh lists.
      {"[_ov_update_at(0, 9, xs), _ov_remove_at(0, xs), _ov_insert_at(0, 0, xs), "
       "_ov_rev(xs), _ov_sort_desc(xs), _ov_take(5, xs) is xs, _ov_drop(0, xs) is xs, xs]",
       "[[9, 2, 3], [2, 3], [0, 1, 2, 3], [3, 2, 1], [3, 2, 1], False, False, [1, 2, 3]]"},
  };
  // `xs` is shared by the last probe, which makes all its edits first and lists `xs` at the end,
  // so a function that changed its argument would show there.
  std::string driver = "xs = [1, 2, 3]\n";
  std::string want;
  for (const Probe& p : probes) {
    // Script and expected text grow in step, one `print` per probe, so the order of the table is
    // the order of the output.
    driver += "print(" + p.call + ")\n";
    want += p.want + "\n";
  }
  for (const bool py311 : {false, true}) {
    const char* version = py311 ? "3.11" : "3.12";
    // The definitions must precede the driver, since the calls run at module level as soon as
    // Python reaches them.
    auto run = run_python(version, family_module(py311) + driver);
    // Stops here on an error, because the result must hold a value before `run->` is used.
    ASSERT_TRUE(run.ok()) << run.error();
    // An exception in one probe ends the script and cuts off the output from there on. The stderr
    // text in the message then tells which call raised.
    EXPECT_EQ(run->status, 0) << version << ": " << run->err;
    EXPECT_EQ(run->out, want) << version;
  }
}

}  // namespace
