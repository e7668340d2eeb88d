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
namespace cdp = lowering::codec_prelude;

using lowering_tests::print;

const char* const kEncoder =
    "_ov_enc_forms = {}\n"
    "_ov_enc_scalars = {str: json.encoder.encode_basestring_ascii, int: int.__repr__,\n"
    "                   bool: {True: \"true\", False: \"false\"}.__getitem__, type(None): lambda v: \"null\",\n"
    "                   float: lambda v: float.__repr__(v) if v - v == 0 else json.dumps(v)}\n"
    "def _ov_enc_auto(v):\n"
    "    # The stack holds values still to write and, as strings, text already\n"
    "    # made: a scalar is turned into its text when it is pushed.\n"
    "    scalars = _ov_enc_scalars\n"
    "    out = []\n"
    "    text = scalars.get(type(v))\n"
    "    work = [v if text is None else text(v)]\n"
    "    while work:\n"
    "        x = work.pop()\n"
    "        if type(x) is str:\n"
    "            out.append(x)\n"
    "            continue\n"
    "        node = _ov_enc_value(x)\n"
    "        if type(node) is str:\n"
    "            out.append(node)\n"
    "            continue\n"
    "        keys, items = node\n"
    "        if not items:\n"
    "            out.append(\"[]\" if keys is None else \"{}\")\n"
    "            continue\n"
    "        out.append(\"[\" if keys is None else \"{\")\n"
    "        work.append(\"]\" if keys is None else \"}\")\n"
    "        for i in range(len(items) - 1, -1, -1):\n"
    "            item = items[i]\n"
    "            text = scalars.get(type(item))\n"
    "            work.append(item if text is None else text(item))\n"
    "            if keys is not None:\n"
    "                work.append(scalars[str](keys[i]) + \": \")\n"
    "            if i:\n"
    "                work.append(\", \")\n"
    "    return \"\".join(out)\n"
    "def _ov_enc_value(v):\n"
    "    # One level of a value: its JSON text, or the keys (None for an array) and\n"
    "    # the items of a container, which the caller writes in turn. How a\n"
    "    # generated class is written is worked out once per class.\n"
    "    while isinstance(v, Some):\n"
    "        v = v._0\n"
    "    c = type(v)\n"
    "    if c is list or c is tuple:\n"
    "        return None, v\n"
    "    form = _ov_enc_forms.get(c)\n"
    "    if form is None:\n"
    "        if v is None or isinstance(v, (bool, int, float, str)):\n"
    "            return json.dumps(v)\n"
    "        if isinstance(v, (list, tuple, set, frozenset)):\n"
    "            return None, list(v)\n"
    "        if isinstance(v, dict):\n"
    "            # A map is an object only when every key is a string; otherwise a list of pairs.\n"
    "            if all(isinstance(key, str) for key in v):\n"
    "                return list(v), list(v.values())\n"
    "            return None, [[key, v[key]] for key in v]\n"
    "        if isinstance(v, None_):\n"
    "            return \"null\"\n"
    "        names = [f.name for f in dataclasses.fields(v)]\n"
    "        # Record classes keep the dataclass's own repr, constructor classes do\n"
    "        # not: a record whose fields all begin with \"_\" is still an object.\n"
    "        if all(n.startswith(\"_\") for n in names) and not (names and v.__dataclass_params__.repr):\n"
    "            # A case is named by its source name, which the lowering sets as\n"
    "            # `_ov_json_name` on a class whose Python name differs from it.\n"
    "            form = names, getattr(c, \"_ov_json_name\", c.__name__), None\n"
    "        else:\n"
    "            # A field is written under its source name: the lowering sets\n"
    "            # `_ov_json_keys`, from attribute to source name, on a record\n"
    "            # class whose attribute names differ from the source names.\n"
    "            keys = getattr(c, \"_ov_json_keys\", {})\n"
    "            form = names, None, [keys.get(n, n) for n in names]\n"
    "        _ov_enc_forms[c] = form\n"
    "    names, tag, keys = form\n"
    "    items = [getattr(v, n) for n in names]\n"
    "    if keys is not None:\n"
    "        return keys, items\n"
    "    return ((\"type\", \"fields\"), [tag, items]) if names else ((\"type\",), [tag])\n";

// The decoder text up to the empty option of statement 8, and after it.
const char* const kDecoderHead =
    "def _ov_dec_auto(d):\n"
    "    return lambda v: _ov_dec_auto_value(d, v)\n"
    "def _ov_dec_auto_value(d, v):\n"
    "    k = d[0]\n"
    "    if k == \"ref\":\n"
    "        return _ov_dec_auto_value(_ov_codecs[d[1]], v)\n"
    "    if k == \"int\":\n"
    "        if isinstance(v, bool) or not isinstance(v, int):\n"
    "            raise ValueError(\"expected an int, got \" + type(v).__name__)\n"
    "        return v\n"
    "    if k == \"float\":\n"
    "        if isinstance(v, bool) or not isinstance(v, (int, float)):\n"
    "            raise ValueError(\"expected a float, got \" + type(v).__name__)\n"
    "        return float(v)\n"
    "    if k == \"bool\":\n"
    "        if not isinstance(v, bool):\n"
    "            raise ValueError(\"expected a bool, got \" + type(v).__name__)\n"
    "        return v\n"
    "    if k == \"str\":\n"
    "        if not isinstance(v, str):\n"
    "            raise ValueError(\"expected a string, got \" + type(v).__name__)\n"
    "        return v\n"
    "    if k == \"unit\":\n"
    "        if not v is None:\n"
    "            raise ValueError(\"expected null, got \" + type(v).__name__)\n"
    "        return None\n"
    "    if k == \"option\":\n"
    "        if v is None:\n";

const char* const kDecoderTail =
    "        return Some(_ov_dec_auto_value(d[1], v))\n"
    "    if k == \"list\" or k == \"set\":\n"
    "        if not isinstance(v, list):\n"
    "            raise ValueError(\"expected a list, got \" + type(v).__name__)\n"
    "        out = []\n"
    "        for x in v:\n"
    "            out.append(_ov_dec_auto_value(d[1], x))\n"
    "        return out if k == \"list\" else set(out)\n"
    "    if k == \"tuple\":\n"
    "        if not isinstance(v, list) or len(v) != len(d[1]):\n"
    "            raise ValueError(\"expected a list of \" + str(len(d[1])) + \" items\")\n"
    "        out = []\n"
    "        for i in range(len(v)):\n"
    "            out.append(_ov_dec_auto_value(d[1][i], v[i]))\n"
    "        return tuple(out)\n"
    "    if k == \"map\":\n"
    "        out = {}\n"
    "        if d[1][0] == \"str\":\n"
    "            if not isinstance(v, dict):\n"
    "                raise ValueError(\"expected an object, got \" + type(v).__name__)\n"
    "            for key in v:\n"
    "                out[key] = _ov_dec_auto_value(d[2], v[key])\n"
    "            return out\n"
    "        if isinstance(v, dict) and not v:\n"
    "            return out\n"
    "        if not isinstance(v, list):\n"
    "            raise ValueError(\"expected a list of pairs, got \" + type(v).__name__)\n"
    "        for pair in v:\n"
    "            out[_ov_dec_auto_value(d[1], pair[0])] = _ov_dec_auto_value(d[2], pair[1])\n"
    "        return out\n"
    "    if k == \"record\":\n"
    "        if not isinstance(v, dict):\n"
    "            raise ValueError(\"expected an object, got \" + type(v).__name__)\n"
    "        args = []\n"
    "        for field in d[2]:\n"
    "            args.append(_ov_dec_auto_value(field[1], v[field[0]]))\n"
    "        return d[1](*args)\n"
    "    if k == \"adt\":\n"
    "        if not isinstance(v, dict):\n"
    "            raise ValueError(\"expected an object, got \" + type(v).__name__)\n"
    "        tag = v[\"type\"]\n"
    "        if not tag in d[1]:\n"
    "            raise ValueError(\"unknown case \" + str(tag))\n"
    "        ctor, desc = d[1][tag]\n"
    "        fields = v.get(\"fields\", [])\n"
    "        if not isinstance(fields, list) or len(fields) != len(desc):\n"
    "            raise ValueError(\"case \" + tag + (\" takes \" + (str(len(desc)) + \" "
    "fields\")))\n"
    "        if not desc:\n"
    "            return ctor\n"
    "        args = []\n"
    "        for i in range(len(desc)):\n"
    "            args.append(_ov_dec_auto_value(desc[i], fields[i]))\n"
    "        return ctor(*args)\n"
    "    raise ValueError(\"unknown codec \" + str(k))\n";

TEST(CodecPrelude, EntriesPrintTheirTwoFunctionsExactly) {
  const std::string fresh =
      std::string(kDecoderHead) + "            return None_()\n" + kDecoderTail;
  const std::string shared =
      std::string(kDecoderHead) + "            return _None_\n" + kDecoderTail;
  EXPECT_EQ(print(cdp::build("_ov_dec_auto", false)), fresh);
  EXPECT_EQ(print(cdp::build("_ov_dec_auto", true)), shared);
  EXPECT_EQ(print(cdp::build("_ov_enc_auto", false)), kEncoder);
  EXPECT_EQ(print(cdp::build("_ov_enc_auto", true)), kEncoder);
  // 3.11 reads the same text: no body holds an f-string.
  EXPECT_EQ(print(cdp::generate({"_ov_enc_auto", "_ov_dec_auto"}, true), true), shared + kEncoder);
}

TEST(CodecPrelude, GeneratesTheEntriesInByteOrder) {
  EXPECT_TRUE(cdp::generate({}, false).empty());
  std::vector<PyStmt> defs = cdp::generate({"_ov_enc_auto", "_ov_dec_auto"}, false);
  // The decoder's two definitions, then the encoder's text, which holds its two.
  ASSERT_EQ(defs.size(), 3u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& def = std::get<PyStmt::FunctionDef>(defs[i].node);
    EXPECT_FALSE(def.is_async);
    names.push_back(def.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"_ov_dec_auto", "_ov_dec_auto_value"}));
  EXPECT_EQ(lowering_tests::print_one(std::move(defs[2])), kEncoder);
  EXPECT_EQ(cdp::names(), (std::vector<std::string_view>{"_ov_dec_auto", "_ov_enc_auto"}));
  EXPECT_FALSE(cdp::is_name("_ov_enc_value"));
}

TEST(CodecPreludeDeathTest, UnknownEntryIsAnInternalError) {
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
)";

TEST(CodecPrelude, RunsUnderBothPythons) {
  const std::string common_head =
      "raised ValueError expected an int, got bool\n"
      "raised ValueError expected an int, got float\n"
      "ok 2.0\n"
      "raised ValueError expected a bool, got int\n"
      "raised ValueError expected a string, got NoneType\n"
      "ok None\n"
      "raised ValueError expected null, got int\n"
      "ok None\n";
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
      "{\"type\": \"Empty\"}\n"
      "ok Empty()\n"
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
      "True {\"\": [{\"type\": \"Empty\"}, {\"x\": []}]}\n"
      "True {\"type\": \"Circle\", \"fields\": [Infinity]}\n"
      "True\n";
  for (bool singleton : {false, true}) {
    // With the shared instance the decoder hands it out for `null`.
    const std::string want = common_head + (singleton ? "True\n" : "False\n") + common_tail;
    for (bool py311 : {false, true}) {
      std::string version = py311 ? "3.11" : "3.12";
      std::vector<PyStmt> stmts = lowering::result_prelude(false);
      for (PyStmt& s : lowering::option_prelude(false, singleton)) stmts.push_back(std::move(s));
      for (PyStmt& s : cdp::generate({"_ov_dec_auto", "_ov_enc_auto"}, singleton))
        stmts.push_back(std::move(s));
      std::string text =
          "import json\nimport dataclasses\n" + print(std::move(stmts), py311);
      EXPECT_TRUE(py_compiles(version, text));
      auto run = run_python(version, text + kModule + kCodecDriver);
      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_EQ(run->status, 0) << run->err;
      EXPECT_EQ(run->out, want) << version << (singleton ? " shared" : " fresh");
    }
  }
}

}  // namespace
