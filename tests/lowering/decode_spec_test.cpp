// Decoder specialisation: which decoders are classified into a plan, the
// straight-line code a specialised `Decode.decodeString` becomes (checked by
// running it), and the calls that keep the ordinary path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_helpers.h"
#include "lowering/lowerer.h"
#include "lowering/optimize/decode_spec.h"
#include "support/overloaded.h"

// Named after the file: other files of this test program use the same helper
// names, and the using-directive below stays within this file.
namespace decode_spec_test {

using namespace parser::ast;
using lowering::Locals;
using lowering::NameSet;
using lowering::decode_spec::Plan;
using lowering_tests::expect_run;
using lowering_tests::find_let;
using lowering_tests::parse_module_ptr;
using lowering_tests::RunCase;

// Renders a plan as one line of text, so that a test compares the whole shape at once. The walk is
// recursive: a plan that holds others prints them in parentheses, and a `map2` over two int fields
// gives `Map(Field(Int), Field(Int))`. The text holds only the kinds and their nesting, so two
// `Field` plans with different keys print alike.
std::string describe(const Plan& plan) {
  // Joins the children of a `Map` or `OneOf` with a comma and a space. An empty vector gives an
  // empty string, which is why `Decode.oneOf []` is expected as `OneOf()`.
  auto list = [](const std::vector<Plan>& plans) {
    std::string out;
    // An empty `out` marks the first child. That test is enough because each kind prints a
    // non-empty name, so `out` is non-empty from the second child on.
    for (const Plan& p : plans) out += (out.empty() ? "" : ", ") + describe(p);
    return out;
  };
  return std::visit(
      support::overloaded{
          [](const Plan::String&) { return std::string("String"); },
          [](const Plan::Int&) { return std::string("Int"); },
          [](const Plan::Float&) { return std::string("Float"); },
          [](const Plan::Bool&) { return std::string("Bool"); },
          [](const Plan::Field& x) { return "Field(" + describe(*x.decoder) + ")"; },
          [](const Plan::List& x) { return "List(" + describe(*x.element) + ")"; },
          [](const Plan::Nullable& x) { return "Nullable(" + describe(*x.inner) + ")"; },
          [&](const Plan::Map& x) { return "Map(" + list(x.decoders) + ")"; },
          [](const Plan::Succeed&) { return std::string("Succeed"); },
          [](const Plan::Fail&) { return std::string("Fail"); },
          [&](const Plan::OneOf& x) { return "OneOf(" + list(x.alternatives) + ")"; },
      },
      plan.node);
}

// The plan of the decoder expression `probe` in a module that also holds
// `extra` definitions.
std::string classify(const std::string& decoder, const std::string& extra = "",
                     const Locals& locals = {}, const NameSet& bound = {}) {
  // `extra` goes in front of the probe unchanged, so it has to end with a newline or `let probe`
  // would continue its last line. The module is held by pointer for the whole function because the
  // lowerer and the plan are built from its tree.
  auto module = parse_module_ptr(extra + "let probe = " + decoder + "\n");
  const LetBinding* probe = find_let(*module, "probe");
  // No row expects `?`, so a probe that is not found fails the comparison instead of passing for a
  // declined decoder.
  if (probe == nullptr) return "?";
  lowering::Lowerer lowerer(*module);
  // `visiting` starts empty and has to come back empty, for a declined decoder as well as for a
  // planned one. The recursive definitions in the tests below (`tree`, and `a` with `b`) check
  // this on the paths that give up halfway.
  NameSet visiting;
  // `locals` and `bound` are passed separately because a decoder can be declined through `bound`
  // alone: the `byKey` test leaves `locals` empty and only binds `key`.
  auto plan = lowering::decode_spec::classify_decoder(lowerer, probe->body, locals, bound, visiting);
  EXPECT_TRUE(visiting.empty());
  return plan ? describe(*plan) : "declined";
}

std::string alternatives(int n) {
  std::string out = "Decode.oneOf [";
  // The separator is wrapped in `std::string` because two plain character pointers cannot be
  // added; with one string operand the rest of the line concatenates.
  for (int i = 0; i < n; ++i) out += std::string(i ? ", " : "") + "Decode.succeed " + std::to_string(i);
  return out + "]";
}

// Checks the accepted and the declined forms in one table. Names such as `f` and `ds` are left
// undefined on purpose of the table's shape: `Decode.map4 f ...` is planned without knowing `f`,
// while `Decode.oneOf ds` is declined because its alternatives are not written out as a list. A
// decoder that lacks an argument (`Decode.map f`) is declined, and one unsupported part, as in
// `Decode.list (Decode.andThen ...)`, declines the whole. The last two rows fix the limit: seven
// alternatives are planned, eight are not.
TEST(DecodePlan, Classification) {
  struct Row {
    std::string decoder;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"Decode.int", "Int"},
      {"Decode.string", "String"},
      {"Decode.field \"a\" (Decode.field \"b\" Decode.float)", "Field(Field(Float))"},
      {"Decode.list (Decode.nullable Decode.bool)", "List(Nullable(Bool))"},
      {"Decode.map2 (fun a b -> a + b) (Decode.field \"a\" Decode.int) (Decode.field \"b\" "
       "Decode.int)",
       "Map(Field(Int), Field(Int))"},
      {"Decode.map4 f Decode.int Decode.int Decode.int Decode.int", "Map(Int, Int, Int, Int)"},
      {"Decode.int |> Decode.map (fun n -> n + 1)", "Map(Int)"},
      {"Decode.oneOf [Decode.int, Decode.succeed 0, Decode.fail \"no\"]", "OneOf(Int, Succeed, Fail)"},
      {"Decode.oneOf []", "OneOf()"},
      {"Decode.oneOf ds", "declined"},
      {"Decode.andThen f Decode.int", "declined"},
      {"Decode.auto", "declined"},
      {"Decode.map f", "declined"},
      {"Decode.map2 f Decode.int", "declined"},
      {"Decode.list (Decode.andThen f Decode.int)", "declined"},
      {"other", "declined"},
      // The specialised code nests Python blocks; past a budget the
      // ordinary path is taken instead.
      {alternatives(7), "OneOf(Succeed, Succeed, Succeed, Succeed, Succeed, Succeed, Succeed)"},
      {alternatives(8), "declined"},
  };
  // `EXPECT_EQ` lets the remaining rows run after a mismatch, and the trace names the decoder that
  // failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.decoder);
    EXPECT_EQ(classify(row.decoder), row.expected);
  }
}

// A decoder given by name is classified through its module-level definition, both on its own and
// as an argument. That is valid only while the name, and the names its definition reads, mean the
// same at the place of use.
TEST(DecodePlan, ModuleLevelDecoders) {
  const std::string point =
      "let point = Decode.map2 (fun a b -> (a, b)) (Decode.field \"x\" Decode.int) "
      "(Decode.field \"y\" Decode.int)\n";
  EXPECT_EQ(classify("point", point), "Map(Field(Int), Field(Int))");
  EXPECT_EQ(classify("Decode.list point", point), "List(Map(Field(Int), Field(Int)))");
  // A local of the same name hides the module-level decoder.
  EXPECT_EQ(classify("point", point, {"point"}, {"point"}), "declined");
  // The definition names `key`; where `key` means something else it stays.
  const std::string keyed = "let key = \"k\"\nlet byKey = Decode.field key Decode.int\n";
  EXPECT_EQ(classify("byKey", keyed), "Field(Int)");
  // `locals` is empty here, so `byKey` itself is not hidden. The decline comes from `key` in
  // `bound`: the definition of `byKey`, written out at this place, would read the other `key`.
  EXPECT_EQ(classify("byKey", keyed, {}, {"key"}), "declined");
  // Recursion through module-level values.
  EXPECT_EQ(classify("tree", "let tree = Decode.list tree\n"), "declined");
  // The cycle runs over two definitions, `a` to `b` and back to `a`. Classification has to notice
  // the repeated name and decline, since following the definitions would not end.
  EXPECT_EQ(classify("a", "let a = Decode.list b\nlet b = Decode.nullable a\n"), "declined");
  // A value that is not a decoder definition: nothing to inline.
  EXPECT_EQ(classify("f", "let f x = Decode.int\n"), "declined");
}

// Start of most programs below: prints the value of an `Ok`, and `kind: message` for an `Error`,
// so that the expected output shows which Python exception a failed check became. It ends with a
// newline so that statements can follow it directly.
const char* kShow =
    "let show r =\n"
    "    match r:\n"
    "        case Ok v: print v\n"
    "        case Error e: print f\"{e.errorKind}: {e.errorMessage}\"\n";

TEST(DecodeEmit, ChecksAndResults) {
  // Python's `bool` is a subclass of `int`, so the int check has to exclude it: `true` gives
  // `expected an int, got bool`. A float decoder accepts an int and converts it, so `3` prints as
  // `3.0`. Each specialised call in the first program takes two temporaries, the parsed text and
  // the result, so the third call parses into `_ov_t4`, the name in its fragment.
  const std::vector<RunCase> cases = {
      {"primitives",
       std::string(kShow) +
           "show (Decode.decodeString Decode.int \"true\")\n"
           "show (Decode.decodeString Decode.int \"4\")\n"
           "show (Decode.decodeString Decode.float \"3\")\n"
           "show (Decode.decodeString Decode.string \"1.5\")\n"
           "show (Decode.decodeString Decode.string \"\\\"hi\\\"\")\n"
           "show (Decode.decodeString Decode.bool \"1\")\n"
           "show (Decode.decodeString Decode.int \"nope\")\n",
       {"    _ov_t0 = json.loads(\"true\")\n",
        "    if not (isinstance(_ov_t0, int) and not isinstance(_ov_t0, bool)):\n"
        "        raise ValueError(\"expected an int, got \" + type(_ov_t0).__name__)\n"
        "    _ov_t1 = Ok(_ov_t0)\n"
        "except Exception as e:\n"
        "    _ov_t1 = Error(_Exception(type(e).__name__, str(e)))\n",
        "Ok(float(_ov_t4))"},
       "ValueError: expected an int, got bool\n4\n3.0\nValueError: expected a string, got float\n"
       "hi\nValueError: expected a bool, got int\n"
       "JSONDecodeError: Expecting value: line 1 column 1 (char 0)\n",
       {"_ov_dec_decode_string"}},
      {"fields",
       std::string(kShow) +
           "let inner = Decode.field \"a\" (Decode.field \"b\" Decode.int)\n"
           "show (Decode.decodeString inner \"{\\\"a\\\": {\\\"b\\\": 7}}\")\n"
           "show (Decode.decodeString inner \"{\\\"a\\\": 1}\")\n"
           "show (Decode.decodeString inner \"{\\\"b\\\": 1}\")\n",
       {"    if not isinstance(_ov_t0, dict):\n        raise ValueError(\"expected a JSON object\")\n"
        "    _ov_t1 = _ov_t0[\"a\"]\n    if not isinstance(_ov_t1, dict):\n"},
       "7\nValueError: expected a JSON object\nKeyError: 'a'\n",
       {"_ov_dec_decode_string"}},
      {"lists, options and alternatives",
       std::string(kShow) +
           "show (Decode.decodeString (Decode.list (Decode.nullable Decode.string)) "
           "\"[\\\"a\\\", null]\")\n"
           "show (Decode.decodeString (Decode.list Decode.int) \"{}\")\n"
           "show (Decode.decodeString (Decode.oneOf []) \"1\")\n"
           "show (Decode.decodeString (Decode.oneOf [Decode.string, Decode.map (fun n -> f\"n{n}\") "
           "Decode.int]) \"5\")\n"
           "show (Decode.decodeString (Decode.oneOf [Decode.string, Decode.fail \"neither\"]) \"5\")\n",
       {"for _ov_t", ".append(", "_None_", "Some("},
       "[Some('a'), None]\nValueError: expected a JSON array\n"
       "ValueError: Decode.oneOf: no decoder matched\nn5\n"
       "ValueError: Decode.oneOf: no decoder matched\n",
       {"_ov_dec_decode_string"}},
      {"map2 of a lambda and a named function",
       "type P = { x: int, y: int }\n"
       "let mk a b = P { x = a, y = b }\n"
       "let point = Decode.map2 (fun a b -> P { x = a, y = b }) (Decode.field \"x\" Decode.int) "
       "(Decode.field \"y\" Decode.int)\n"
       "let named = Decode.map2 mk (Decode.field \"x\" Decode.int) (Decode.field \"y\" Decode.int)\n"
       "let total d =\n"
       "    match Decode.decodeString d \"{\\\"x\\\": 1, \\\"y\\\": 2}\":\n"
       "        case Ok p: print (p.x + p.y)\n"
       "        case Error e: print e.errorMessage\n"
       "total point\n"
       "total named\n",
       {},
       "3\n3\n"},
      {"embedded expressions evaluated once, before the walk",
       std::string(kShow) +
           "let lookup k t = Decode.decodeString (Decode.field (String.concat k \"\") Decode.int) t\n"
           "show (lookup \"k\" \"{\\\"k\\\": 2}\")\n",
       {"    _ov_t0 = ", "\n    try:\n        _ov_t1 = json.loads(t)\n"},
       "2\n"},
      // The text, computed after the decoder, may assign a `let mut`
      // variable that the decoder reads.
      {"an embedded let mut variable read before the text",
       std::string(kShow) +
           "let mut key = \"a\"\n"
           "let text u =\n    key <- \"b\"\n    \"{\\\"a\\\": 1, \\\"b\\\": 2}\"\n"
           "show (Decode.decodeString (Decode.field key Decode.int) (text ()))\n",
       {"_ov_t0 = key\n_ov_t1 = text(None)\ntry:\n    _ov_t2 = json.loads(_ov_t1)\n"},
       "1\n"},
      // A piped text is computed first, before the decoder's configuration.
      {"a piped text that assigns an embedded let mut variable",
       std::string(kShow) +
           "let mut key = \"a\"\n"
           "let text u =\n    key <- \"b\"\n    \"{\\\"a\\\": 1, \\\"b\\\": 2}\"\n"
           "show (text () |> Decode.decodeString (Decode.field key Decode.int))\n",
       {"_ov_t0 = text(None)\n_ov_t1 = key\ntry:\n"}, "2\n", {}, true},
      // Only a failure to decode becomes an `Error`: what computing the
      // text raises goes on as it does from the ordinary call.
      {"a text that raises",
       "let text n = String.fromInt (10 // n)\n"
       "let decoded n = Decode.decodeString Decode.int (text n)\n"
       "print (Result.isOk (try (decoded 0)), Result.isOk (try (decoded 5)))\n"
       "print (Result.isOk (try (text 0 |> Decode.decodeString Decode.int)))\n",
       {"    _ov_t0 = text(n)\n    try:\n"}, "(False, True)\nFalse\n", {}, true},
  };
  // An `ASSERT` that fails inside `expect_run` leaves only that helper, so the cases after it
  // still run.
  for (const RunCase& c : cases) expect_run(c);
}

// Covers how the function given to `Decode.map2` reaches the emitted code. In `viaLambda` the
// temporaries are the lambda (`_ov_t0`), the parsed text (`_ov_t1`) and the two fields (`_ov_t2`,
// `_ov_t3`); `viaName` needs none for `mk`.
TEST(DecodeEmit, LambdaHoistedNamedFunctionUsedDirectly) {
  const std::string source =
      "type P = { x: int, y: int }\n"
      "let mk a b = P { x = a, y = b }\n"
      "let viaLambda t = Decode.decodeString (Decode.map2 (fun a b -> P { x = a, y = b }) "
      "(Decode.field \"x\" Decode.int) (Decode.field \"y\" Decode.int)) t\n"
      "let viaName t = Decode.decodeString (Decode.map2 mk (Decode.field \"x\" Decode.int) "
      "(Decode.field \"y\" Decode.int)) t\n";
  auto lowered = lowering_tests::lower_source(source);
  ASSERT_TRUE(lowered) << lowered.error();
  // A reference into `lowered`, which therefore has to outlive the checks. The assertion before it
  // guards the access, since a failed lowering holds no text.
  const std::string& text = lowered->python;
  // The lambda becomes one temporary before the `try`; the name is used as it is.
  EXPECT_NE(text.find("    _ov_t0 = lambda a, b: P(a, b)\n    try:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Ok(_ov_t0(_ov_t2, _ov_t3))"), std::string::npos) << text;
  // Only the start of the call is compared, because the numbers of the temporaries in the second
  // function do not matter here.
  EXPECT_NE(text.find("Ok(mk(_ov_t"), std::string::npos) << text;
  // The import matters beyond running at all: `json.loads` stands inside the emitted `try`, whose
  // `except Exception` would turn a missing name into an ordinary `Error` result.
  EXPECT_NE(text.find("import json"), std::string::npos) << text;
}

// Each fragment pair here mirrors the other: the specialised form contains ` = json.loads(` and no
// `_ov_dec_decode_string`, the ordinary form the reverse. Checking both sides shows which path was
// taken, as the printed result is the same for either.
TEST(DecodeEmit, OrdinaryPath) {
  const std::string body =
      "let show r =\n"
      "    match r:\n"
      "        case Ok v: print v\n"
      "        case Error e: print \"failed\"\n"
      "show (Decode.decodeString (Decode.list Decode.int) \"[1, 2]\")\n";
  {
    // An empty value already switches the specialisation off; what counts is that the variable is
    // set. The braces end this setting before the next one is made.
    lowering_tests::ScopedEnv env("ORVEL_NO_DECODE_OPT", std::string());
    expect_run({"switched off", body, {"_ov_dec_decode_string"}, "[1, 2]\n", {" = json.loads("}});
  }
  // Removes the variable even if the surrounding environment sets it. It stays removed for the
  // table below, so those programs keep the ordinary path because of their own form and not
  // because of the switch.
  lowering_tests::ScopedEnv env("ORVEL_NO_DECODE_OPT", std::nullopt);
  expect_run({"switched on", body, {" = json.loads("}, "[1, 2]\n", {"_ov_dec_decode_string"}});
  // The parts that stop the specialisation are a call without its text, `andThen`, a call inside a
  // nested module, and eleven alternatives, which is above the limit of seven. The last program
  // also shows that alternatives are tried in order up to the end: ten fail and the final
  // `Decode.int` gives `3`.
  const std::vector<RunCase> declined = {
      {"partial application",
       "let parse = Decode.decodeString Decode.int\n"
       "match parse \"3\":\n    case Ok v: print v\n    case Error e: print \"failed\"\n",
       {"_ov_dec_decode_string"}, "3\n", {" = json.loads("}},
      {"andThen",
       "let d = Decode.andThen (fun n -> Decode.succeed (n * 2)) Decode.int\n"
       "match Decode.decodeString d \"3\":\n    case Ok v: print v\n    case Error e: print \"failed\"\n",
       {"_ov_dec_decode_string"}, "6\n", {" = json.loads("}},
      {"nested module",
       "module M =\n    let parse t = Decode.decodeString Decode.int t\n"
       "match M.parse \"3\":\n    case Ok v: print v\n    case Error e: print \"failed\"\n",
       {"_ov_dec_decode_string"}, "3\n", {" = json.loads("}},
      // Python rejects more than 20 nested blocks in one function; a long
      // `Decode.oneOf` therefore keeps the runtime combinators.
      {"many alternatives",
       "let d = Decode.oneOf [Decode.fail \"1\", Decode.fail \"2\", Decode.fail \"3\", "
       "Decode.fail \"4\", Decode.fail \"5\", Decode.fail \"6\", Decode.fail \"7\", "
       "Decode.fail \"8\", Decode.fail \"9\", Decode.fail \"10\", Decode.int]\n"
       "match Decode.decodeString d \"3\":\n    case Ok v: print v\n    case Error e: print \"failed\"\n",
       {"_ov_dec_decode_string"}, "3\n", {" = json.loads("}},
  };
  for (const RunCase& c : declined) expect_run(c);
}

}  // namespace decode_spec_test
