// The JSON decoder runtime family: the exact text of every definition, the
// selection and order of the generated definitions, compilation under Python
// 3.12 and 3.11, and the decoders' behaviour (results and failure messages).

#include "runtime/decode_prelude.h"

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
namespace dp = runtime::decode_prelude;

using lowering_tests::print;
using lowering_tests::print_one;

// Builds the expected text of a decoder that takes its settings first and returns an inner go(v).
// Both parts must end in a newline and go_body must already be indented by eight spaces, since
// nothing is adjusted here: for _ov_dec_succeed, the head and "return x" become four lines ending
// in "return go".
std::string go(const std::string& head, const std::string& go_body) {
  return head + "    def go(v):\n" + go_body + "    return go\n";
}

// The primitive decoders take v directly, while the combining ones take their settings and hand
// back go, so they can be nested before there is a value. Decoders signal failure by raising,
// which lets one call another without checking a result; _ov_dec_decode_string turns whatever
// Exception reaches it, from parsing or decoding, into an Error.
TEST(DecodePrelude, EveryDefinitionPrintsExactly) {
  struct Case {
    std::string name;
    // Owned text, because many of these strings are temporaries returned by go().
    std::string want;
  };
  // _ov_json_loads uses json.loads unless the brackets nest more than 400 deep. Strings are
  // removed before counting: [[]] gives steps +1, +1, -1, -1, running depths 1, 2, 1, 0, and so a
  // depth of 2. _ov_json_deep replaces recursion with the list open_, whose entries pair an
  // unfinished container with its pending key, or with None for an array. An empty container is
  // finished at once and never pushed. A finished value goes into the top entry, and a closing
  // bracket makes that container the next finished value.
  const std::vector<Case> cases = {
      {"_ov_dec_and_then", go("def _ov_dec_and_then(f, dec):\n", "        return f(dec(v))(v)\n")},
      {"_ov_dec_bool",
       "def _ov_dec_bool(v):\n"
       "    if isinstance(v, bool):\n"
       "        return v\n"
       "    raise ValueError(\"expected a bool, got \" + type(v).__name__)\n"},
      {"_ov_dec_decode_string",
       "import itertools as _ov_itertools\n"
       "_ov_json_marks = __import__(\"re\").compile(r'\"(?:[^\"\\\\]+|\\\\.)*\"|[^\\[\\]{}\"]+')\n"
       "_ov_json_steps = bytes.maketrans(b\"[]{}\", b\"\\2\\0\\2\\0\")\n"
       "def _ov_json_loads(s):\n"
       "    # Few brackets cannot nest deeply; otherwise the depth is read from the\n"
       "    # brackets outside strings, each a step of +1 or -1.\n"
       "    if s.count(\"[\") + s.count(\"{\") <= 400:\n"
       "        return json.loads(s)\n"
       "    steps = _ov_json_marks.sub(\"\", s).encode().translate(_ov_json_steps)\n"
       "    steps = map(int.__sub__, steps, _ov_itertools.repeat(1))\n"
       "    depth = max(_ov_itertools.accumulate(steps), default=0)\n"
       "    return json.loads(s) if depth <= 400 else _ov_json_deep(s)\n"
       "def _ov_json_deep(s):\n"
       "    fail = json.JSONDecodeError\n"
       "    space = json.decoder.WHITESPACE.match\n"
       "    number = json.scanner.NUMBER_RE.match\n"
       "    text = json.decoder.scanstring\n"
       "    words = ((\"null\", None), (\"true\", True), (\"false\", False), (\"NaN\", float(\"nan\")),\n"
       "             (\"Infinity\", float(\"inf\")), (\"-Infinity\", float(\"-inf\")))\n"
       "    open_ = []\n"
       "    i = space(s, 0).end()\n"
       "    while True:\n"
       "        c = s[i:i + 1]\n"
       "        if c == \"[\" or c == \"{\":\n"
       "            if len(open_) >= 1000000:\n"
       "                raise ValueError(\"JSON nested too deeply: more than 1000000 levels\")\n"
       "            i = space(s, i + 1).end()\n"
       "            close = \"]\" if c == \"[\" else \"}\"\n"
       "            if s[i:i + 1] == close:\n"
       "                value = [] if c == \"[\" else {}\n"
       "                i += 1\n"
       "            elif c == \"[\":\n"
       "                open_.append([[], None])\n"
       "                continue\n"
       "            else:\n"
       "                if s[i:i + 1] != \"\\\"\":\n"
       "                    raise fail(\"Expecting property name enclosed in double quotes\", s, i)\n"
       "                key, i = text(s, i + 1)\n"
       "                i = space(s, i).end()\n"
       "                if s[i:i + 1] != \":\":\n"
       "                    raise fail(\"Expecting ':' delimiter\", s, i)\n"
       "                i = space(s, i + 1).end()\n"
       "                open_.append([{}, key])\n"
       "                continue\n"
       "        elif c == \"\\\"\":\n"
       "            value, i = text(s, i + 1)\n"
       "        else:\n"
       "            m = number(s, i)\n"
       "            if m is not None:\n"
       "                whole, frac, exp = m.groups()\n"
       "                value = float(whole + (frac or \"\") + (exp or \"\")) if frac or exp else int(whole)\n"
       "                i = m.end()\n"
       "            else:\n"
       "                for word, value in words:\n"
       "                    if s.startswith(word, i):\n"
       "                        i += len(word)\n"
       "                        break\n"
       "                else:\n"
       "                    raise fail(\"Expecting value\", s, i)\n"
       "        while True:\n"
       "            if not open_:\n"
       "                end = space(s, i).end()\n"
       "                if end != len(s):\n"
       "                    raise fail(\"Extra data\", s, end)\n"
       "                return value\n"
       "            top = open_[-1]\n"
       "            into, key = top\n"
       "            if key is None:\n"
       "                into.append(value)\n"
       "            else:\n"
       "                into[key] = value\n"
       "            i = space(s, i).end()\n"
       "            c = s[i:i + 1]\n"
       "            if c == (\"]\" if key is None else \"}\"):\n"
       "                open_.pop()\n"
       "                value = into\n"
       "                i += 1\n"
       "                continue\n"
       "            if c != \",\":\n"
       "                raise fail(\"Expecting ',' delimiter\", s, i)\n"
       "            i = space(s, i + 1).end()\n"
       "            if key is not None:\n"
       "                if s[i:i + 1] != \"\\\"\":\n"
       "                    raise fail(\"Expecting property name enclosed in double quotes\", s, i)\n"
       "                key, i = text(s, i + 1)\n"
       "                i = space(s, i).end()\n"
       "                if s[i:i + 1] != \":\":\n"
       "                    raise fail(\"Expecting ':' delimiter\", s, i)\n"
       "                i = space(s, i + 1).end()\n"
       "                top[1] = key\n"
       "            break\n"
       "def _ov_dec_decode_string(dec, s):\n"
       "    try:\n"
       "        return Ok(dec(_ov_json_loads(s)))\n"
       "    except Exception as e:\n"
       "        return Error(_Exception(type(e).__name__, str(e)))\n"},
      {"_ov_dec_fail", go("def _ov_dec_fail(msg):\n", "        raise ValueError(msg)\n")},
      {"_ov_dec_field", go("def _ov_dec_field(name, dec):\n",
                           "        if not isinstance(v, dict):\n"
                           "            raise ValueError(\"expected a JSON object\")\n"
                           "        return dec(v[name])\n")},
      {"_ov_dec_float",
       "def _ov_dec_float(v):\n"
       "    if isinstance(v, (int, float)) and not isinstance(v, bool):\n"
       "        return float(v)\n"
       "    raise ValueError(\"expected a float, got \" + type(v).__name__)\n"},
      {"_ov_dec_int",
       "def _ov_dec_int(v):\n"
       "    if isinstance(v, int) and not isinstance(v, bool):\n"
       "        return v\n"
       "    raise ValueError(\"expected an int, got \" + type(v).__name__)\n"},
      {"_ov_dec_list", go("def _ov_dec_list(dec):\n",
                          "        if not isinstance(v, list):\n"
                          "            raise ValueError(\"expected a JSON array\")\n"
                          "        out = []\n"
                          "        for x in v:\n"
                          "            out.append(dec(x))\n"
                          "        return out\n")},
      {"_ov_dec_map", go("def _ov_dec_map(f, dec):\n", "        return f(dec(v))\n")},
      {"_ov_dec_map2", go("def _ov_dec_map2(f, da, db):\n", "        return f(da(v), db(v))\n")},
      {"_ov_dec_map3",
       go("def _ov_dec_map3(f, da, db, dc):\n", "        return f(da(v), db(v), dc(v))\n")},
      {"_ov_dec_map4", go("def _ov_dec_map4(f, da, db, dc, dd):\n",
                          "        return f(da(v), db(v), dc(v), dd(v))\n")},
      {"_ov_dec_nullable", go("def _ov_dec_nullable(dec):\n",
                              "        return None_() if v is None else Some(dec(v))\n")},
      {"_ov_dec_one_of",
       go("def _ov_dec_one_of(decs):\n",
          "        def _try(i):\n"
          "            if i >= len(decs):\n"
          "                raise ValueError(\"Decode.oneOf: no decoder matched\")\n"
          "            try:\n"
          "                return decs[i](v)\n"
          "            except Exception:\n"
          "                return _try(i + 1)\n"
          "        return _try(0)\n")},
      {"_ov_dec_string",
       "def _ov_dec_string(v):\n"
       "    if isinstance(v, str):\n"
       "        return v\n"
       "    raise ValueError(\"expected a string, got \" + type(v).__name__)\n"},
      {"_ov_dec_succeed", go("def _ov_dec_succeed(x):\n", "        return x\n")},
  };
  // A decoder added to the family without a row in the table stops the test here.
  ASSERT_EQ(dp::names().size(), cases.size());
  for (const Case& c : cases) {
    EXPECT_TRUE(dp::is_name(c.name)) << c.name;
    // The text for _ov_dec_decode_string holds an import, two tables and three functions, so
    // asking for that one name brings its JSON helpers along.
    EXPECT_EQ(print_one(dp::build(c.name)), c.want) << c.name;
  }
}

TEST(DecodePrelude, GeneratesOneDefinitionPerUsedNameInByteOrder) {
  EXPECT_TRUE(dp::generate({}).empty());
  // _ov_dec_map is a prefix of _ov_dec_map2 and is listed after it here; byte order has to put the
  // shorter name first.
  std::vector<PyStmt> defs =
      dp::generate({"_ov_dec_string", "_ov_dec_map2", "_ov_dec_map", "_ov_dec_and_then"});
  std::vector<std::string> names;
  for (const PyStmt& s : defs) {
    // std::get throws on any other alternative, so the names requested above must each build as a
    // plain function definition.
    const auto& def = std::get<PyStmt::FunctionDef>(s.node);
    EXPECT_FALSE(def.is_async);
    names.push_back(def.name);
  }
  // Comparing the whole vector checks count, order and absence of repeats together.
  EXPECT_EQ(names, (std::vector<std::string>{"_ov_dec_and_then", "_ov_dec_map", "_ov_dec_map2",
                                             "_ov_dec_string"}));
  EXPECT_FALSE(dp::is_name("_ov_dec_auto"));
}

TEST(DecodePrelude, BuildersMakeTheDocumentedShapes) {
  // The second argument lands between "expected" and ", got" as it stands, so it must bring its
  // own article. The third is the condition and the fourth the value returned when it holds; they
  // are separate because a result can differ from v, as with float(v) in _ov_dec_float.
  EXPECT_EQ(print_one(dp::def_check("check", "a thing", dp::name("t"), dp::name("r"))),
            "def check(v):\n"
            "    if t:\n"
            "        return r\n"
            "    raise ValueError(\"expected a thing, got \" + type(v).__name__)\n");
  // Empty lists are the edge case: no parameters must print as g() and no arguments as f(). The
  // caller supplies just the inner body, and def_go adds the go(v) header and the closing return.
  EXPECT_EQ(print_one(dp::def_go("g", {}, dp::stmts(dp::ret(dp::apply_f({}))))),
            "def g():\n    def go(v):\n        return f()\n    return go\n");
}

// Each line runs one decoder on one value and prints the result or the
// class and message of what it raised.
const char* const kDecodeDriver = R"(
def show(dec, v):
    try:
        r = dec(v)
        print(type(r).__name__, repr(r))
    except Exception as e:
        print("raised", type(e).__name__, str(e))
show(_ov_dec_int, True)
show(_ov_dec_int, 3)
show(_ov_dec_int, 2.5)
show(_ov_dec_float, 3)
show(_ov_dec_float, True)
show(_ov_dec_bool, 0)
show(_ov_dec_string, None)
show(_ov_dec_nullable(_ov_dec_int), None)
print(_ov_dec_nullable(_ov_dec_int)(None) is _None_)
show(_ov_dec_nullable(_ov_dec_int), 1)
show(_ov_dec_field("a", _ov_dec_int), {"a": 1, "b": "x"})
show(_ov_dec_field("a", _ov_dec_int), [1])
show(_ov_dec_field("a", _ov_dec_int), {})
show(_ov_dec_list(_ov_dec_string), ["a", "b"])
show(_ov_dec_list(_ov_dec_string), {"a": 1})
show(_ov_dec_list(_ov_dec_string), ["a", 1])
show(_ov_dec_map(len, _ov_dec_string), "abc")
pair = lambda a, b: (a, b)
show(_ov_dec_map2(pair, _ov_dec_field("x", _ov_dec_int), _ov_dec_field("y", _ov_dec_float)), {"x": 1, "y": 2})
show(_ov_dec_map3(lambda a, b, c: a + b + c, _ov_dec_int, _ov_dec_int, _ov_dec_int), 2)
show(_ov_dec_map4(lambda a, b, c, d: [a, b, c, d], _ov_dec_succeed(1), _ov_dec_int, _ov_dec_float, _ov_dec_int), 2)
show(_ov_dec_succeed("s"), None)
show(_ov_dec_fail("nope"), 1)
kind = lambda k: _ov_dec_field("n", _ov_dec_int) if k == "num" else _ov_dec_field("s", _ov_dec_string)
show(_ov_dec_and_then(kind, _ov_dec_field("kind", _ov_dec_string)), {"kind": "num", "n": 4})
show(_ov_dec_and_then(kind, _ov_dec_field("kind", _ov_dec_string)), {"kind": "str", "s": "t"})
show(_ov_dec_one_of([]), 1)
show(_ov_dec_one_of([_ov_dec_field("a", _ov_dec_int), _ov_dec_string, _ov_dec_int]), 7)
show(_ov_dec_one_of([_ov_dec_string, _ov_dec_int]), "first")
show(_ov_dec_one_of([_ov_dec_string, _ov_dec_bool]), 1.5)
print(_ov_dec_decode_string(_ov_dec_list(_ov_dec_int), "[1, 2]"))
print(_ov_dec_decode_string(_ov_dec_int, "{bad"))
print(_ov_dec_decode_string(_ov_dec_field("a", _ov_dec_int), "{}"))
print(_ov_dec_decode_string(_ov_dec_int, "true"))
def levels(v):
    n = 0
    while isinstance(v, (list, dict)) and v:
        v = v[0] if isinstance(v, list) else v["a"]
        n += 1
    return n
print(_ov_dec_decode_string(levels, "[" * 20000 + "]" * 20000))
print(_ov_dec_decode_string(levels, "[" * 20000 + "[1]" + "]" * 20000))
print(_ov_dec_decode_string(levels, "{\"a\": " * 30000 + "[7]" + "}" * 30000))
print(_ov_dec_decode_string(levels, " [ " * 1000000 + " ] " * 1000000))
print(_ov_dec_decode_string(levels, "[" * 1000001 + "]" * 1000001))
print(_ov_dec_decode_string(levels, "[" * 2000000 + "]" * 2000000))
print(_ov_dec_decode_string(levels, "[" * 1000 + "]" * 999))
print(_ov_dec_decode_string(levels, "[\"" + "[{" * 30000 + "\"]"))
# The deep parser against the standard one on texts both can take: the same
# values, the same errors.
def parsed(parse, text):
    try:
        return repr(parse(text))
    except Exception as e:
        return type(e).__name__ + ": " + str(e)
for text in ["[]", "{}", " [ 1 , 2.5e3 , -0 , \"a\\u00e9\\n\" , null , true , false , NaN , Infinity , -Infinity ] ",
             "{\"a\": {\"b\": [1, {\"c\": []}]}, \"a\": 2}", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}",
             "{1:2}", "", "  ", "[", "{", "[\"a", "[1]x", "-", "01", "1.", "[-Infinityx]", "nul",
             "{\"a\":}", "[,]", "\"\\x\"", "[[[]]", "1E+5", "-1.5e-3", "{\"\": [{}]}", "\t[\n1\r]"]:
    deep = parsed(_ov_json_deep, text)
    print(deep if deep == parsed(json.loads, text) else "differs: " + deep)
)";

// The nesting lines of the driver count non-empty levels: 20000 bracket pairs give 19999 because
// the innermost list is empty, and the same brackets around [1] give 20001. At the limit, the
// 1000000th opening bracket finds 999999 containers open and passes, while the 1000001st finds
// 1000000 and raises. The line with 30000 repeats of [{ inside a string has a real depth of 1, so
// json.loads takes it and the count is 1.
TEST(DecodePrelude, RunsUnderBothPythons) {
  // Python's bool is a subclass of int, so the int and float decoders have to exclude it by name;
  // a plain int is widened, so 3 becomes 3.0. A missing field surfaces as the KeyError of the
  // dictionary lookup, whose message keeps the quotes around 'a'. _ov_dec_nullable makes a new
  // None_(), so the identity test against _None_ prints False. _ov_dec_one_of returns the first
  // success and, when nothing matches, raises its own message instead of the last decoder's.
  // _ov_dec_and_then runs the chosen decoder on the same value: kind "num" selects field n, giving
  // 4.
  const std::string want =
      "raised ValueError expected an int, got bool\n"
      "int 3\n"
      "raised ValueError expected an int, got float\n"
      "float 3.0\n"
      "raised ValueError expected a float, got bool\n"
      "raised ValueError expected a bool, got int\n"
      "raised ValueError expected a string, got NoneType\n"
      "None_ None\n"
      "False\n"
      "Some Some(1)\n"
      "int 1\n"
      "raised ValueError expected a JSON object\n"
      "raised KeyError 'a'\n"
      "list ['a', 'b']\n"
      "raised ValueError expected a JSON array\n"
      "raised ValueError expected a string, got int\n"
      "int 3\n"
      "tuple (1, 2.0)\n"
      "int 6\n"
      "list [1, 2, 2.0, 2]\n"
      "str 's'\n"
      "raised ValueError nope\n"
      "int 4\n"
      "str 't'\n"
      "raised ValueError Decode.oneOf: no decoder matched\n"
      "int 7\n"
      "str 'first'\n"
      "raised ValueError Decode.oneOf: no decoder matched\n"
      "Ok([1, 2])\n"
      "Error(Exception(errorKind='JSONDecodeError', "
      "errorMessage='Expecting property name enclosed in double quotes: "
      "line 1 column 2 (char 1)'))\n"
      "Error(Exception(errorKind='KeyError', errorMessage=\"'a'\"))\n"
      "Error(Exception(errorKind='ValueError', errorMessage='expected an int, got bool'))\n"
      "Ok(19999)\n"
      "Ok(20001)\n"
      "Ok(30001)\n"
      "Ok(999999)\n"
      "Error(Exception(errorKind='ValueError', errorMessage='JSON nested too deeply: more than 1000000 levels'))\n"
      "Error(Exception(errorKind='ValueError', errorMessage='JSON nested too deeply: more than 1000000 levels'))\n"
      "Error(Exception(errorKind='JSONDecodeError', errorMessage=\"Expecting ',' delimiter: line 1 column 2000 (char 1999)\"))\n"
      "Ok(1)\n"
      "[]\n"
      "{}\n"
      "[1, 2500.0, 0, 'aé\\n', None, True, False, nan, inf, -inf]\n"
      "{'a': 2}\n"
      "JSONDecodeError: Expecting value: line 1 column 4 (char 3)\n"
      "JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 8 (char 7)\n"
      "JSONDecodeError: Expecting ',' delimiter: line 1 column 4 (char 3)\n"
      "JSONDecodeError: Expecting ':' delimiter: line 1 column 6 (char 5)\n"
      "JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Expecting value: line 1 column 1 (char 0)\n"
      "JSONDecodeError: Expecting value: line 1 column 3 (char 2)\n"
      "JSONDecodeError: Expecting value: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Unterminated string starting at: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Extra data: line 1 column 4 (char 3)\n"
      "JSONDecodeError: Expecting value: line 1 column 1 (char 0)\n"
      "JSONDecodeError: Extra data: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Extra data: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Expecting ',' delimiter: line 1 column 11 (char 10)\n"
      "JSONDecodeError: Expecting value: line 1 column 1 (char 0)\n"
      "JSONDecodeError: Expecting value: line 1 column 6 (char 5)\n"
      "JSONDecodeError: Expecting value: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Invalid \\escape: line 1 column 2 (char 1)\n"
      "JSONDecodeError: Expecting ',' delimiter: line 1 column 6 (char 5)\n"
      "100000.0\n"
      "-0.0015\n"
      "{'': [{}]}\n"
      "[1]\n";
  const std::vector<std::string_view> names = dp::names();
  // Generates the whole family, so the compile check covers each definition; the views are copied
  // because generate takes owned strings.
  const std::set<std::string> all(names.begin(), names.end());
  // One expected text serves both versions, which also holds the JSON error messages to the same
  // wording in each.
  for (bool py311 : {false, true}) {
    std::string version = py311 ? "3.11" : "3.12";
    // The runtime classes of a module that has the shared empty option, then the family.
    std::vector<PyStmt> stmts = runtime::result_prelude(false);
    // The second argument asks for the shared empty option, which the driver names as _None_;
    // without that definition its identity test would stop with a NameError.
    for (PyStmt& s : runtime::option_prelude(false, true)) stmts.push_back(std::move(s));
    for (PyStmt& s : runtime::exception_prelude()) stmts.push_back(std::move(s));
    // The loops bind non-const references so that statements can be moved out of each temporary
    // vector.
    for (PyStmt& s : dp::generate(all)) stmts.push_back(std::move(s));
    // The family's text brings in itertools and re for itself but expects json to be a global of
    // the module.
    std::string text = "import json\n" + print(std::move(stmts), py311);
    // EXPECT lets the run go ahead after a failed compile, so both reports appear.
    EXPECT_TRUE(py_compiles(version, text));
    // The driver's last loop calls _ov_json_deep directly, since texts this short would go to
    // json.loads. Results and errors, position included, must equal those of the running
    // interpreter's own parser; a mismatch prints "differs:" and so breaks the comparison below.
    // Agreement is helped by borrowing the json module's own whitespace, number and string
    // matchers. For example, 01 reads as 0 followed by extra data at char 1, a repeated key keeps
    // its last value, and [-Infinityx] reads the word and then wants a comma at char 10.
    auto run = run_python(version, text + kDecodeDriver);
    ASSERT_TRUE(run.ok()) << run.error();
    // A non-zero status means an exception escaped the driver, whose helpers turn expected
    // failures into printed lines; stderr then carries the traceback.
    EXPECT_EQ(run->status, 0) << run->err;
    // The unclosed text of 1000 opening and 999 closing brackets is 1999 characters long, so its
    // error points just past the end, at char 1999, column 2000.
    EXPECT_EQ(run->out, want) << version;
  }
}

TEST(DecodePreludeDeathTest, UnknownNameIsAnInternalError) {
  // This is the name that is_name refuses above; build must end the process with the name in its
  // message instead of returning an empty definition.
  EXPECT_DEATH(dp::build("_ov_dec_auto"), "internal error: unknown decoder helper _ov_dec_auto");
}

}  // namespace
