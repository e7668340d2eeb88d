// The runtime classes (`Some`/`None_`, `Ok`/`Error`, `_Exception`), the shared
// empty option, the runtime module of a project and the shared syntax builders
// of the runtime families: exact printed text, compilation under Python 3.12
// and 3.11, and the behaviour of the classes (repr, equality, ordering).

#include "runtime/runtime_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "runtime/singleton.h"
#include "runtime/syntax_builders.h"
#include "testlib/python.h"
#include "print_helpers.h"

namespace {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
using testing_support::py_compiles;
using testing_support::run_python;

using lowering_tests::print;
using lowering_tests::print_one;

// Expected text of the class without ordering. `frozen=True` together with the equality that a
// dataclass generates by default also gives it a hash, which the set in `RuntimeModuleBehaves`
// depends on. The `!r` in the representation recurses into the payload, so nested values print as
// `Error(Some(2))`.
const std::string kSomePlain =
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Some:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Some({self._0!r})\"\n";
// The class carries a trailing underscore because `None` is a Python keyword, yet it represents
// itself as plain `None`.
const std::string kNonePlain =
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class None_:\n"
    "    def __repr__(self):\n"
    "        return \"None\"\n";
// Ordering rests on tuple keys. The leading number ranks the case and the payload breaks ties:
// `Some(1) < Some(2)` compares (1, 1) with (1, 2). `total_ordering` derives the other operators
// from `__lt__` and equality. It is the outer decorator, so it runs on the class that `dataclass`
// returns.
const std::string kSomeOrdered =
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Some:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Some({self._0!r})\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (1, self._0)\n";
// Rank 0 puts this below any `Some`, whose rank is 1. The comparison is settled at the first
// element, so the missing payload does not matter, and two of these give (0,) < (0,), which is
// false.
const std::string kNoneOrdered =
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class None_:\n"
    "    def __repr__(self):\n"
    "        return \"None\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (0,)\n";
const std::string kOkPlain =
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Ok:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Ok({self._0!r})\"\n";
const std::string kErrorPlain =
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Error:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Error({self._0!r})\"\n";
// `Ok` ranks below `Error` whatever they hold: `Ok(5) < Error(0)` compares (0, 5) with (1, 0) and
// stops at the first element, so payloads of different types are not compared across the two
// cases.
const std::string kOkOrdered =
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Ok:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Ok({self._0!r})\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (0, self._0)\n";
const std::string kErrorOrdered =
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Error:\n"
    "    _0: object\n"
    "    def __repr__(self):\n"
    "        return f\"Error({self._0!r})\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (1, self._0)\n";
// The two adjacent literals form a single `return` line. The trailing assignment sets an attribute
// on the class object; `frozen` blocks assignment on instances, not this. There is no ordered
// variant.
const std::string kException =
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class _Exception:\n"
    "    errorKind: str\n"
    "    errorMessage: str\n"
    "    def __repr__(self):\n"
    "        return f\"Exception(errorKind={self.errorKind!r}, "
    "errorMessage={self.errorMessage!r})\"\n"
    "_Exception._ov_json_keys = {}\n";
// Import lines appear in the printed text but are not among the statements the preludes return:
// the runtime module has seven statements, and none is an import. The ordering import is expected
// just where ordered classes are.
const std::string kDataclass = "from dataclasses import dataclass\n";
const std::string kOrdering = "from functools import total_ordering\n";
// Comes after the class in the expected texts, since the call runs as soon as Python reaches the
// line.
const std::string kSingleton = "_None_ = None_()\n";

struct PreludeCase {
  std::string label;
  std::vector<PyStmt> stmts;
  std::string want;
};

// Covers the flag combinations of the option and result preludes, where the first flag selects
// ordered classes and the second, for options, adds the shared instance. The runtime module case
// also fixes the order of the groups (result, option, shared instance, exception) and that its
// imports are printed once, ahead of the classes.
std::vector<PreludeCase> prelude_cases() {
  std::vector<PreludeCase> cases;
  cases.push_back(
      {"option", runtime::option_prelude(false, false), kDataclass + kSomePlain + kNonePlain});
  cases.push_back({"option, singleton", runtime::option_prelude(false, true),
                   kDataclass + kSomePlain + kNonePlain + kSingleton});
  cases.push_back({"option, ordered", runtime::option_prelude(true, false),
                   kDataclass + kOrdering + kSomeOrdered + kNoneOrdered});
  cases.push_back({"option, ordered, singleton", runtime::option_prelude(true, true),
                   kDataclass + kOrdering + kSomeOrdered + kNoneOrdered + kSingleton});
  cases.push_back({"result", runtime::result_prelude(false), kDataclass + kOkPlain + kErrorPlain});
  cases.push_back({"result, ordered", runtime::result_prelude(true),
                   kDataclass + kOrdering + kOkOrdered + kErrorOrdered});
  cases.push_back({"exception", runtime::exception_prelude(), kDataclass + kException});
  cases.push_back({"runtime module", runtime::runtime_module(),
                   kDataclass + kOrdering + kOkOrdered + kErrorOrdered + kSomeOrdered +
                       kNoneOrdered + kSingleton + kException});
  return cases;
}

TEST(RuntimeClasses, PreludesPrintExactlyAndCompile) {
  std::vector<std::string> for_312, for_311;
  for (PreludeCase& c : prelude_cases()) {
    // The copy must be taken first, because printing consumes the statements and the next line
    // moves them away.
    const std::string text_311 = print(python_emitter::deep_copy(c.stmts), true);
    const std::string text = print(std::move(c.stmts));
    EXPECT_EQ(text, c.want) << c.label;
    // Both targets share one expected text even though the representations are f-strings: none of
    // the embedded expressions contains a quote, which Python 3.11 would not let them reuse.
    EXPECT_EQ(text_311, c.want) << c.label << " (3.11)";
    for_312.push_back(text);
    for_311.push_back(text_311);
  }
  EXPECT_TRUE(py_compiles("3.12", for_312));
  EXPECT_TRUE(py_compiles("3.11", for_311));
}

TEST(RuntimeClasses, ClassesAreNonRecordDataclasses) {
  // The runtime module holds the seven statements in order, whatever a project
  // uses: the shared `None_` and the exception's mark for `Encode.auto` are
  // assignments.
  const std::vector<PyStmt> body = runtime::runtime_module();
  // Fatal, because the loop indexes `classes` by position in `body`.
  ASSERT_EQ(body.size(), 7u);
  const std::vector<std::string> classes = {"Ok", "Error", "Some", "None_", "", "_Exception", ""};
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Positions 4 and 6 hold the assignments; their entries in `classes` just keep the later
    // indexes aligned and are not read.
    if (i == 4 || i == 6) {
      EXPECT_TRUE(body[i].is<PyStmt::Assign>());
      continue;
    }
    ASSERT_TRUE(body[i].is<PyStmt::ClassDef>()) << i;
    const auto& c = std::get<PyStmt::ClassDef>(body[i].node);
    EXPECT_EQ(c.name, classes[i]);
    EXPECT_FALSE(c.is_record) << c.name;
    // An order index is present exactly on the classes that take part in ordering, which leaves
    // out `_Exception`.
    EXPECT_EQ(c.order_index.has_value(), c.name != "_Exception") << c.name;
  }
  EXPECT_EQ(runtime::runtime_module_name, "_orvel_rt");
}

// The variable is the class name with an underscore in front, so `None_` gives `_None_` and `Red`
// gives `_Red`. The tree check confirms that the value is a call without arguments.
TEST(RuntimeClasses, SingletonAssignBindsASharedInstance) {
  EXPECT_EQ(print_one(runtime::singleton_assign("None_")), "_None_ = None_()\n");
  EXPECT_EQ(print_one(runtime::singleton_assign("Red")), "_Red = Red()\n");
  const PyStmt s = runtime::singleton_assign("Even");
  const auto& assign = std::get<PyStmt::Assign>(s.node);
  EXPECT_EQ(assign.target, "_Even");
  const auto& call = std::get<PyExpr::Call>(assign.value.node);
  EXPECT_EQ(std::get<PyExpr::Name>(call.func->node).name, "Even");
  EXPECT_TRUE(call.args.empty());
}

// Runs `driver` after `classes` under both interpreters and compares the output.
void expect_classes_run(const std::string& classes, const std::string& driver,
                        const std::string& want) {
  // Fatal assertions in here return from this helper, not from the calling test, so a failed
  // launch under 3.12 also skips 3.11.
  for (const char* version : {"3.12", "3.11"}) {
    auto run = run_python(version, classes + driver);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << version << ": " << run->err;
    EXPECT_EQ(run->out, want) << version;
  }
}

TEST(RuntimeClasses, RuntimeModuleBehaves) {
  // `Some(2) <= Some(2)` exercises an operator supplied by `total_ordering`. `Some(1) == Ok(1)` is
  // false because dataclass equality requires the same class, even with equal payloads. The set
  // has length 2 because equal instances also hash alike. A fresh `None_()` equals the shared
  // `_None_`, so code need not hold that exact object to compare by value.
  const std::string driver =
      "print(repr(Some(3)), repr(None_()), repr(_None_), repr(Ok('x')), repr(Error(Some(2))))\n"
      "print(repr(_Exception('ValueError', 'bad')))\n"
      "print(None_() < Some(0), Some(1) < Some(2), Ok(5) < Error(0), Error(0) > Ok(9))\n"
      "print(Some(2) <= Some(2), Some(3) >= Some(2), Some(0) < None_(), Error(1) < Error(0))\n"
      "print(sorted([Some(2), _None_, Some(1)]), max([Ok(9), Error(0), Ok(1)]))\n"
      "print(None_() == _None_, hash(None_()) == hash(_None_), Some(1) == Some(1))\n"
      "print(Some(1) == Ok(1), Ok(1) != Error(1), len({Some(1), Some(1), _None_}))\n"
      "print(isinstance(_None_, None_), Some(4)._0, Error('e')._0)\n"
      "try:\n"
      "    _Exception('a', 'b') < _Exception('a', 'c')\n"
      "except TypeError:\n"
      "    print('exceptions are not ordered')\n"
      "import dataclasses\n"
      "try:\n"
      "    Some(1)._0 = 2\n"
      "except dataclasses.FrozenInstanceError:\n"
      "    print('frozen')\n";
  const std::string want =
      "Some(3) None None Ok('x') Error(Some(2))\n"
      "Exception(errorKind='ValueError', errorMessage='bad')\n"
      "True True True True\n"
      "True True False False\n"
      "[None, Some(1), Some(2)] Error(0)\n"
      "True True True\n"
      "False True 2\n"
      "True 4 e\n"
      "exceptions are not ordered\n"
      "frozen\n";
  expect_classes_run(print(runtime::runtime_module()), driver, want);
}

TEST(RuntimeClasses, UnorderedClassesRefuseComparison) {
  // Uses the unordered variants of both preludes in one module, joined by moving the option
  // statements behind the result ones.
  std::vector<PyStmt> classes = runtime::result_prelude(false);
  for (PyStmt& s : runtime::option_prelude(false, false)) classes.push_back(std::move(s));
  // Without ordering, `<` raises TypeError, even within one class. Equality still works, also for
  // a list payload, since comparing does not need a hash.
  const std::string driver =
      "for a, b in [(Some(1), Some(2)), (None_(), Some(0)), (Ok(1), Error(0))]:\n"
      "    try:\n"
      "        a < b\n"
      "        print('ordered')\n"
      "    except TypeError:\n"
      "        print('unordered')\n"
      "print(Some([1]) == Some([1]), None_() == None_())\n";
  expect_classes_run(print(std::move(classes)), driver,
                     "unordered\nunordered\nunordered\nTrue True\n");
}

TEST(SyntaxBuilders, BuildNamesDefinitionsAndOwnedCopies) {
  const PyExpr len = runtime::name_expr("len");
  EXPECT_EQ(std::get<PyExpr::Name>(len.node).name, "len");

  struct DefCase {
    std::string label;
    PyStmt def;
    std::string want;
  };
  std::vector<DefCase> cases;
  cases.push_back(
      {"no parameters", runtime::return_def("f", {}, PyExpr::Int{1}), "def f():\n    return 1\n"});
  cases.push_back(
      {"two parameters",
       runtime::return_def(
           "_ov_flip", {"a", "b"},
           PyExpr::BinOp{PyBinOp::Add, std::make_unique<PyExpr>(runtime::name_expr("a")),
                         std::make_unique<PyExpr>(runtime::name_expr("b"))}),
       "def _ov_flip(a, b):\n    return a + b\n"});
  // `f` refers into `c.def`, so the checks on it have to come before the move that hands the
  // definition to the printer.
  for (DefCase& c : cases) {
    const auto& f = std::get<PyStmt::FunctionDef>(c.def.node);
    EXPECT_FALSE(f.is_async) << c.label;
    EXPECT_EQ(f.body.size(), 1u) << c.label;
    EXPECT_EQ(print_one(std::move(c.def)), c.want) << c.label;
  }

  EXPECT_TRUE(runtime::owned_strs({}).empty());
  // Declared outside the block so that it is still there after `a` and `b` are destroyed.
  std::vector<std::string> owned;
  {
    // The copies outlive the text they were made from.
    std::string a = "acc", b = "xs";
    // Order and duplicates are kept, unlike in the name sets passed to `lp::generate`. Overwriting
    // the sources afterwards would reveal a result that still referred to their storage.
    owned = runtime::owned_strs({a, b, a});
    a.assign("zzz");
    b.clear();
  }
  EXPECT_EQ(owned, (std::vector<std::string>{"acc", "xs", "acc"}));
}

}  // namespace
