// The JSON codec runtime behind `Encode.auto` and `Decode.auto`: the exact text
// of the four functions, which entry brings which functions, compilation under
// Python 3.12 and 3.11, and the JSON shapes, round trips and failure messages
// when the functions run on hand-written descriptors.

#include "runtime/codec_prelude.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "runtime/runtime_classes.h"
#include "testlib/python.h"
#include "print_helpers.h"

namespace {

using python_emitter::PyStmt;
using testing_support::py_compiles;
using testing_support::run_python;
namespace cdp = runtime::codec_prelude;

using lowering_tests::print;

// The decoders of a single file and of a project differ only in how they
// make `None`: a fresh instance, or the runtime module's shared one. Neither
// body holds an f-string, so 3.11 reads the same text.
TEST(CodecPrelude, FreshAndSharedDecodersDifferInTheirNoneOnly) {
  // Not const like `shared`, because the comparison below edits this text in place to turn it into
  // the other one.
  std::string fresh = print(cdp::build("_ov_dec_auto", false));
  const std::string shared = print(cdp::build("_ov_dec_auto", true));
  // Each string is a whole statement up to its newline, so a `None_()` inside a longer expression
  // would not be matched. Such a use would stay in the edited text and show up in the final
  // comparison.
  const std::string made = "return None_()\n", kept = "return _None_\n";
  const std::size_t at = fresh.find(made);
  ASSERT_NE(at, std::string::npos) << fresh;
  // The second search starts one character past the first match, so it finds a repeat if there is
  // one. A single place may make the empty option, since the replacement below swaps one
  // occurrence.
  EXPECT_EQ(fresh.find(made, at + 1), std::string::npos) << fresh;
  // `replace` edits `fresh` and returns a reference to it, so the edited text is what gets
  // compared. The position has to be checked first: `std::string::npos` would make the call throw.
  EXPECT_EQ(fresh.replace(at, made.size(), kept), shared);
  // The flag must leave the encoder alone: both values have to give the same text, so a single
  // file and a project write values in the same way.
  EXPECT_EQ(print(cdp::build("_ov_enc_auto", false)), print(cdp::build("_ov_enc_auto", true)));
  // A lambda, so that the two prints below each get newly built statements and not one shared
  // list.
  const auto both = [] { return cdp::generate({"_ov_enc_auto", "_ov_dec_auto"}, true); };
  // The second argument asks for the Python 3.11 form of the text, as in the run under both
  // versions further down.
  EXPECT_EQ(print(both(), true), print(both(), false));
}

// The encoder is named first in the request and must still come out last, because `d` sorts before
// `e` at the fifth character, the first one in which the two names differ. One entry can bring
// several definitions, so the count is of statements and not of entries.
TEST(CodecPrelude, GeneratesTheEntriesInByteOrder) {
  // No entry requested means no statement at all, so a program without JSON carries none of this
  // runtime.
  EXPECT_TRUE(cdp::generate({}, false).empty());
  std::vector<PyStmt> defs = cdp::generate({"_ov_enc_auto", "_ov_dec_auto"}, false);
  // The decoder's two definitions, then the encoder's text, which holds its two.
  ASSERT_EQ(defs.size(), 3u);
  std::vector<std::string> names;
  // Stops before the third statement, which holds two definitions in one piece of text and is
  // examined by printing it instead.
  for (std::size_t i = 0; i < 2; ++i) {
    // `std::get` throws when the statement is of another kind, so a decoder built in some other
    // form fails the test at this point.
    const auto& def = std::get<PyStmt::FunctionDef>(defs[i].node);
    EXPECT_FALSE(def.is_async);
    names.push_back(def.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"_ov_dec_auto", "_ov_dec_auto_value"}));
  // Takes the statement out of `defs`, which is not read again. Only the two `def` lines are
  // searched for, so the encoder's body can change without touching this test.
  const std::string encoder = lowering_tests::print_one(std::move(defs[2]));
  EXPECT_NE(encoder.find("def _ov_enc_auto(v):"), std::string::npos) << encoder;
  EXPECT_NE(encoder.find("def _ov_enc_value(v):"), std::string::npos) << encoder;
  // Lists what may be requested, in sorted order. `_ov_dec_auto_value` is among the generated
  // definitions above but not here, because it comes along with its entry.
  EXPECT_EQ(cdp::names(), (std::vector<std::string_view>{"_ov_dec_auto", "_ov_enc_auto"}));
  // A function defined inside the encoder's text is not an entry. The death test below relies on
  // the same rule with the same name.
  EXPECT_FALSE(cdp::is_name("_ov_enc_value"));
}

TEST(CodecPreludeDeathTest, UnknownEntryIsAnInternalError) {
  // `EXPECT_DEATH` runs the statement in a child process and matches the pattern against its
  // standard error, so the abort does not end the test run. The name is one that the encoder's
  // text does define, which shows that being defined is not enough to be buildable.
  EXPECT_DEATH(cdp::build("_ov_enc_value", false),
               "internal error: entered unreachable code: unknown codec helper _ov_enc_value");
}

// The classes a lowered module would generate for its own types (the runtime
// classes come from the runtime prelude).
const char* const kModule = R"py(from dataclasses import dataclass
@dataclass(frozen=True, slots=True)
class Person:
    name: str
    age: int
@dataclass(frozen=True, slots=True)
class Klass:
    class_: str
Klass._ov_json_keys = {"class_": "class"}
@dataclass(frozen=True, slots=True)
class Hidden:
    _a: int
@dataclass(frozen=True, slots=True)
class Empty:
    pass
@dataclass(frozen=True, slots=True, repr=False)
class Disc_:
    _r: float
    def __repr__(self):
        return f"Disc(_r={self._r!r})"
Disc_._ov_json_keys = {}
@dataclass(frozen=True, slots=True, repr=False)
class Private:
    _ov___x: int
    def __repr__(self):
        return f"Private(__x={self._ov___x!r})"
Private._ov_json_keys = {"_ov___x": "__x"}
@dataclass(frozen=True, slots=True, eq=False, repr=False)
class Link:
    _v: int
    _next: object
    _ov_shown = "Link"
    _ov_labels = ("_v", "_next")
@dataclass(frozen=True, slots=True, eq=False, repr=False)
class Cons:
    _0: int
    _1: object
    _ov_shown = "Cons"
    _ov_labels = None
@dataclass(frozen=True, slots=True, repr=False)
class Red:
    def __repr__(self):
        return "Red()"
_Red = Red()
@dataclass(frozen=True, slots=True, repr=False)
class Circle:
    _0: float
    def __repr__(self):
        return f"Circle(_0={self._0!r})"
@dataclass(frozen=True, slots=True, repr=False)
class Pair:
    _0: str
    _1: str
    def __repr__(self):
        return f"Pair(_0={self._0!r}, _1={self._1!r})"
@dataclass(frozen=True, slots=True, repr=False)
class True_:
    def __repr__(self):
        return "True_()"
True_._ov_json_name = "True"
@dataclass(frozen=True, slots=True, repr=False)
class Leaf:
    def __repr__(self):
        return "Leaf()"
@dataclass(frozen=True, slots=True, repr=False)
class Node:
    _0: object
    _1: int
    _2: object
    def __repr__(self):
        return f"Node(_0={self._0!r}, _1={self._1!r}, _2={self._2!r})"
)py";

// Each `dec` call parses the text with `json.loads` and applies the descriptor, printing the
// result or the error with its message; `enc` prints only the type of an error. The calls have to
// stay in the order of the expected lines. `_ov_codecs` is the table that resolves `("ref",
// "Tree")`, which lets a descriptor refer to itself. The tree of 10000 nested nodes makes about
// 20000 JSON levels, an object and a list for each node, far past Python's default recursion
// limit, so an encoder that recursed once per level would fail.
const char* const kCodecDriver = R"(
_ov_codecs = {"Tree": ("adt", {"Leaf": (Leaf(), []), "Node": (Node, [("ref", "Tree"), ("int",), ("ref", "Tree")])})}
INT = ("int",)
def dec(d, text):
    try:
        r = _ov_dec_auto(d)(json.loads(text))
        print("ok", repr(r))
        return r
    except Exception as e:
        print("raised", type(e).__name__, str(e))
def enc(v):
    try:
        print(_ov_enc_auto(v))
    except Exception as e:
        print("raised", type(e).__name__)
dec(INT, "true")
dec(INT, "1.5")
dec(("float",), "2")
dec(("bool",), "1")
dec(("str",), "null")
dec(("unit",), "null")
dec(("unit",), "0")
opt = ("option", INT)
print(dec(opt, "null") is globals().get("_None_"))
dec(opt, "3")
dec(("option", opt), "null")
enc(Some(None_()))
enc(Some(Some(4)))
dec(("tuple", [INT, INT]), "[1]")
dec(("tuple", [INT, INT]), "[1, 2]")
dec(("tuple", []), "[]")
dec(("set", INT), "[2, 1, 2]")
dec(("list", INT), "{}")
dec(("list", ("str",)), "[\"a\", 1]")
enc({"a": 1, "b": [True, None]})
dec(("map", ("str",), INT), "{\"a\": 1}")
dec(("map", ("str",), INT), "[]")
enc({1: "a", 2: "b"})
dec(("map", INT, ("str",)), "[[1, \"a\"], [2, \"b\"]]")
enc({})
dec(("map", INT, ("str",)), "{}")
enc({(1, 2): Some(3)})
PERSON = ("record", Person, [("name", ("str",)), ("age", INT)])
enc(Person("Ann", 30))
dec(PERSON, "{\"age\": 30, \"name\": \"Ann\", \"extra\": 1}")
dec(PERSON, "{\"name\": \"Ann\"}")
dec(PERSON, "[]")
enc(Klass("x"))
dec(("record", Klass, [("class", ("str",))]), "{\"class\": \"x\"}")
enc(Hidden(1))
dec(("record", Hidden, [("_a", INT)]), "{\"_a\": 1}")
enc(Empty())
dec(("record", Empty, []), "{\"type\": \"Empty\"}")
enc(Disc_(1.5))
dec(("record", Disc_, [("_r", ("float",))]), "{\"_r\": 1.5}")
enc(Private(1))
dec(("record", Private, [("__x", INT)]), "{\"__x\": 1}")
enc(Link(1, Some(Link(2, None_()))))
enc(Cons(1, Cons(2, None)))
SHAPE = ("adt", {"Red": (_Red, []), "Circle": (Circle, [("float",)]), "True": (True_(), [])})
enc(_Red)
print(dec(SHAPE, "{\"type\": \"Red\"}") is _Red)
enc(Circle(2.0))
dec(SHAPE, "{\"type\": \"Circle\", \"fields\": [2]}")
dec(SHAPE, "{\"type\": \"Circle\"}")
dec(("adt", {"Pair": (Pair, [("str",), ("str",)])}), "{\"type\": \"Pair\", \"fields\": \"ab\"}")
dec(("adt", {"Pair": (Pair, [("str",), ("str",)])}), "{\"type\": \"Pair\", \"fields\": {\"a\": 1, \"b\": 2}}")
dec(SHAPE, "{\"type\": \"Square\"}")
dec(SHAPE, "{\"fields\": []}")
dec(SHAPE, "\"Red\"")
enc(True_())
dec(SHAPE, "{\"type\": \"True\"}")
RESULT = ("adt", {"Ok": (Ok, [INT]), "Error": (Error, [("str",)])})
enc(Ok(1))
enc(Error("bad"))
dec(RESULT, "{\"type\": \"Error\", \"fields\": [\"bad\"]}")
tree = Node(Node(Leaf(), 1, Leaf()), 2, Leaf())
enc(tree)
print(dec(("ref", "Tree"), _ov_enc_auto(tree)) == tree)
dec(("ref", "Tree"), "{\"type\": \"Node\", \"fields\": [{\"type\": \"Leaf\"}, \"x\", {\"type\": \"Leaf\"}]}")
dec(("bytes",), "1")
enc(len)
value = (Person("Bo", 4), [Some(1), None_()], {"k": Circle(1.5)})
desc = ("tuple", [PERSON, ("list", opt), ("map", ("str",), SHAPE)])
print(_ov_dec_auto(desc)(json.loads(_ov_enc_auto(value))) == value)
for v in ["\u00e9\n\"", float("nan"), float("-inf"), -0.0, 1e300, [True, False, None, 0, -5, 2.5],
          {True: Some("t")}, {"": [Empty(), {"x": ()}]}, Some(Circle(float("inf")))]:
    print(_ov_enc_auto(v) == json.dumps(v if not isinstance(v, (dict, Some)) else json.loads(_ov_enc_auto(v))), _ov_enc_auto(v))
deep = Leaf()
for i in range(10000):
    deep = Node(deep, i, Leaf())
want = "{\"type\": \"Node\", \"fields\": [" * 10000 + "{\"type\": \"Leaf\"}"
want += "".join(", " + str(i) + ", {\"type\": \"Leaf\"}]}" for i in range(10000))
print(_ov_enc_auto(deep) == want)
nest = []
for i in range(49997):
    nest = [nest]
print(len(_ov_enc_auto([nest, [nest, 1], {"k": nest}])))
for v in [[[[nest]]], [1, {"k": [nest]}], [[[Some(nest)]]], [[nest]]]:
    try:
        _ov_enc_auto(v)
    except ValueError as e:
        print("raised", e)
    else:
        print("written")
)";

TEST(CodecPrelude, RunsUnderBothPythons) {
  // The expected output is split where the two preludes differ. The last line here is what `dec`
  // prints for a null option; the next line of output tells whether that result is the shared
  // instance, and the loop below puts it between the two parts.
  const std::string common_head =
      "raised ValueError expected an int, got bool\n"
      "raised ValueError expected an int, got float\n"
      "ok 2.0\n"
      "raised ValueError expected a bool, got int\n"
      "raised ValueError expected a string, got NoneType\n"
      "ok None\n"
      "raised ValueError expected null, got int\n"
      "ok None\n";
  // The figure 300006 follows from the depth limit. `nest` is an empty list wrapped 49997 times,
  // so 49998 levels and 99996 characters; the outer list and an inner list or object bring it to
  // exactly 50000 levels. Three copies make 299988 characters, and the brackets, separators, `1`
  // and `"k"` add 18. The next three values wrap `nest` three times, giving 50001 levels, and are
  // refused; `Some` adds no level. The last wraps it twice and is written.
  const std::string common_tail =
      "ok Some(3)\n"
      "ok None\n"
      "null\n"
      "4\n"
      "raised ValueError expected a list of 2 items\n"
      "ok (1, 2)\n"
      "ok ()\n"
      "ok {1, 2}\n"
      "raised ValueError expected a list, got dict\n"
      "raised ValueError expected a string, got int\n"
      "{\"a\": 1, \"b\": [true, null]}\n"
      "ok {'a': 1}\n"
      "raised ValueError expected an object, got list\n"
      "[[1, \"a\"], [2, \"b\"]]\n"
      "ok {1: 'a', 2: 'b'}\n"
      "{}\n"
      "ok {}\n"
      "[[[1, 2], 3]]\n"
      "{\"name\": \"Ann\", \"age\": 30}\n"
      "ok Person(name='Ann', age=30)\n"
      "raised KeyError 'age'\n"
      "raised ValueError expected an object, got list\n"
      "{\"class\": \"x\"}\n"
      "ok Klass(class_='x')\n"
      "{\"_a\": 1}\n"
      "ok Hidden(_a=1)\n"
      // Records by their classes, whatever their fields are named: one
      // printed by the dataclass's repr, one marked with `_ov_json_keys`, a
      // recursive type's record with its labels; and that type's case.
      "{}\n"
      "ok Empty()\n"
      "{\"_r\": 1.5}\n"
      "ok Disc(_r=1.5)\n"
      "{\"__x\": 1}\n"
      "ok Private(__x=1)\n"
      "{\"_v\": 1, \"_next\": {\"_v\": 2, \"_next\": null}}\n"
      "{\"type\": \"Cons\", \"fields\": [1, {\"type\": \"Cons\", \"fields\": [2, null]}]}\n"
      "{\"type\": \"Red\"}\n"
      "ok Red()\n"
      "True\n"
      "{\"type\": \"Circle\", \"fields\": [2.0]}\n"
      "ok Circle(_0=2.0)\n"
      "raised ValueError case Circle takes 1 fields\n"
      "raised ValueError case Pair takes 2 fields\n"
      "raised ValueError case Pair takes 2 fields\n"
      "raised ValueError unknown case Square\n"
      "raised KeyError 'type'\n"
      "raised ValueError expected an object, got str\n"
      "{\"type\": \"True\"}\n"
      "ok True_()\n"
      "{\"type\": \"Ok\", \"fields\": [1]}\n"
      "{\"type\": \"Error\", \"fields\": [\"bad\"]}\n"
      "ok Error('bad')\n"
      "{\"type\": \"Node\", \"fields\": [{\"type\": \"Node\", \"fields\": [{\"type\": \"Leaf\"}, "
      "1, "
      "{\"type\": \"Leaf\"}]}, 2, {\"type\": \"Leaf\"}]}\n"
      "ok Node(_0=Node(_0=Leaf(), _1=1, _2=Leaf()), _1=2, _2=Leaf())\n"
      "True\n"
      "raised ValueError expected an int, got str\n"
      "raised ValueError unknown codec bytes\n"
      "raised TypeError\n"
      "True\n"
      "True \"\\u00e9\\n\\\"\"\n"
      "True NaN\n"
      "True -Infinity\n"
      "True -0.0\n"
      "True 1e+300\n"
      "True [true, false, null, 0, -5, 2.5]\n"
      "True [[true, \"t\"]]\n"
      "True {\"\": [{}, {\"x\": []}]}\n"
      "True {\"type\": \"Circle\", \"fields\": [Infinity]}\n"
      "True\n"
      // The decoder reads 50000 levels and no more: the encoder writes
      // siblings of the deepest it may and refuses one level more.
      "300006\n"
      "raised JSON nested too deeply: more than 50000 levels\n"
      "raised JSON nested too deeply: more than 50000 levels\n"
      "raised JSON nested too deeply: more than 50000 levels\n"
      "written\n";
  // The driver looks `_None_` up with `globals().get`, so a missing name gives Python's own `None`
  // and not an error. A fresh instance is a different object from either, and the line reads
  // False.
  for (bool singleton : {false, true}) {
    // With the shared instance the decoder hands it out for `null`.
    const std::string want = common_head + (singleton ? "True\n" : "False\n") + common_tail;
    for (bool py311 : {false, true}) {
      std::string version = py311 ? "3.11" : "3.12";
      std::vector<PyStmt> stmts = runtime::result_prelude(false);
      // The option classes get the same flag as the codec, because the shared decoder returns
      // `_None_` by name and the option prelude is what brings that name into the module.
      for (PyStmt& s : runtime::option_prelude(false, singleton)) stmts.push_back(std::move(s));
      for (PyStmt& s : cdp::generate({"_ov_dec_auto", "_ov_enc_auto"}, singleton))
        stmts.push_back(std::move(s));
      // The imports are put in front by hand, and the driver uses `json` too. Keeping this text
      // apart from the test classes and the driver lets it be compiled alone, so a syntax error in
      // the generated part is reported as such.
      std::string text =
          "import json\nimport dataclasses\n" + print(std::move(stmts), py311);
      EXPECT_TRUE(py_compiles(version, text));
      // The test classes go before the driver, which builds instances of them as soon as it runs.
      auto run = run_python(version, text + kModule + kCodecDriver);
      ASSERT_TRUE(run.ok()) << run.error();
      // An exception outside the driver's own `try` blocks ends the script with a nonzero status.
      // Standard error then carries the traceback, which says more than a shortened output does.
      EXPECT_EQ(run->status, 0) << run->err;
      EXPECT_EQ(run->out, want) << version << (singleton ? " shared" : " fresh");
    }
  }
}

}  // namespace
