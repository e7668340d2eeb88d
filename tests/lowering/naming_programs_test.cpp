// User names never break the generated code: whole programs that bind the
// names the generated code, its runtime functions and classes and its imports
// rely on, or names shaped like the generated ones, print what their source
// says under 3.12 and 3.11. Each fixture is also compared with the same
// program under fresh names, which must print the same.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::Program;
using lowering_tests::expect_runs;

// Lowers whole source programs, runs the resulting Python and compares what it prints. Two tests
// hand tables of label, source and expected output to `expect_runs`. The last one writes its
// programs itself: `bound_program` binds a list of names in one of three places, and `output_of`
// lowers and runs the text. Its expected output is that of the same program built from harmless
// names, so nothing is worked out by hand. `output_of` returns a lowering error as text in place
// of the output, so the caller only ever compares strings.
std::string output_of(const std::string& source) {
  auto out = lowering_tests::lower_source(source);
  if (!out) return "does not lower: " + out.error();
  return lowering_tests::run_both(out->python);
}


// Point by point: built-ins and standard modules, classes, injective
// suffixes and prefixes, generated temporaries and handlers.
TEST(NamingPrograms, UserNamesLeaveTheGeneratedCodeAlone) {
  // Most rows mix the user's own bindings with library calls, so the output shows both that the
  // bindings keep their values and that the generated code still reaches what it needs. In the
  // first row `json + sys` is 13 + 17 = 30 and `enumerate + len + str + list` is 3 + 7 + 8 + 9 =
  // 27, while `List.min` still finds 1. In the arity adapter row `f 100` folds 0 + 1 + 100 = 101,
  // then 101 + 2 + 100 = 203, which comes out wrong if the adapter's own parameter hides the
  // user's `_ov_a0`.
  expect_runs({
      {"library calls beside bindings of the builtins and modules they use",
       "let min a = 0\nlet max a = 1\nlet any x = true\nlet all x = false\nlet enumerate = 3\n"
       "let format = 4\nlet getattr = 5\nlet isinstance = 6\nlet len = 7\nlet str = 8\n"
       "let list = 9\nlet math = 10\nlet functools = 11\nlet itertools = 12\nlet json = 13\n"
       "let asyncio = 14\nlet dataclasses = 15\nlet keyword = 16\nlet sys = 17\n"
       "print (List.min [3, 1, 2])\nprint (List.max [3, 1, 2])\n"
       "print (List.exists (fun x -> x > 5) [1, 2])\nprint (List.forall (fun x -> x > 0) [1, 2])\n"
       "print (Decode.decodeString Decode.int \"3\")\nprint (sqrt 4.0)\n"
       "print (List.sum [1, 2], String.len \"abc\")\n"
       "print (min 5, any 1, json + sys, enumerate + len + str + list)\n",
       "Some(1)\nSome(3)\nFalse\nTrue\nOk(3)\n2.0\n(3, 3)\n(0, True, 30, 27)\n"},
      {"a local print and str",
       "let f u =\n    let print = 5\n    let str = 3\n    print + str\nprint (f 0)\n"
       "print (String.fromInt 3)\n",
       "8\n3\n"},
      {"constructors named after Python's classes and the runtime's",
       "type Wrapped = Exception int | Fine\n"
       "type E2 = ValueError | TimeoutError | KeyError int | None_ | Some_ int | Ok_ | Error_ string\n"
       "let bad = try (1 // 0)\n"
       "print (String.toInt \"12\", String.toInt \"x\")\n"
       "print (Some 1, None, Ok 2, Error \"e\")\n"
       "let show e =\n    match e:\n        case None_: \"none_\"\n        case Some_ n: \"some_\"\n"
       "        case ValueError: \"ve\"\n        case _: \"other\"\n"
       "print (show None_, show (Some_ 1), show ValueError, show Ok_)\n"
       "print (match bad:\n    case Ok _: \"ok\"\n    case Error _: \"caught\")\n"
       "print (match Exception 3:\n    case Exception n: n\n    case Fine: 0)\n",
       "(Some(12), None)\n(Some(1), None, Ok(2), Error('e'))\n('none_', 'some_', 've', 'other')\n"
       "caught\n3\n"},
      {"True and True_ are two classes",
       "type T = True | True_ int\n"
       "let desc t =\n    match t:\n        case True: \"plain\"\n        case True_ n: \"n\"\n"
       "print (desc True, desc (True_ 2))\n",
       "('plain', 'n')\n"},
      {"a value and a record class of one name",
       "type Box = { v: int }\nlet Box = 3\nprint (Box, (Box { v = 4 }).v)\n", "(3, 4)\n"},
      {"suffixes stay apart from user names with the suffix",
       "let len_ = 1\nlet f len = len + len_\nprint (f 10)\n", "11\n"},
      {"record fields class and class_",
       "type R = { class: int, class_: int }\nlet r = R { class = 1, class_ = 2 }\n"
       "print (r.class, r.class_)\nprint (Encode.auto r)\n",
       "(1, 2)\n{\"class\": 1, \"class_\": 2}\n"},
      {"user names shaped like generated names",
       "let _ov_str_concat = 5\nlet g u =\n    let _ov_t0 = 7\n    _ov_t0 + u\n"
       "let h (a, b) = a + b\n"
       "print (_ov_str_concat, g 1, String.concat \"a\" \"b\", h (1, 2))\n",
       "(5, 8, 'ab', 3)\n"},
      {"flattened nested modules stay apart",
       "module A =\n    let b_c = 1\nmodule A_b =\n    let c = 2\nprint (A.b_c, A_b.c)\n",
       "(1, 2)\n"},
      {"the decoder's handler keeps a user's e",
       "let h s =\n    let e = 5\n    let r = Decode.decodeString Decode.int s\n    (e, r)\n"
       "print (h \"3\")\nprint (h \"x\")\n",
       "(5, Ok(3))\n(5, Error(Exception(errorKind='JSONDecodeError', "
       "errorMessage='Expecting value: line 1 column 1 "
       "(char 0)')))\n"},
      {"two extern imports under one head never share an alias",
       "extern import os.path\nextern base: string -> string = os.path.basename\n"
       "extern sep: string = os.sep\nlet os = 1\nprint (base \"/a/b.txt\", sep, os)\n",
       "('b.txt', '/', 1)\n"},
      {"values named like a class, at module level and in a function",
       "type Box = { v: int }\ntype Count = Count_ int\nlet Box = 3\nlet Box_ = 5\n"
       "let mut Count = 0\nlet bump u =\n    Count <- Count + 1\n    Count\n"
       "let f u =\n    let Box = 7\n    let Count_ = 1\n    (Box, (Box { v = 8 }).v, Count_)\n"
       "print (bump 0, bump 0, f 0, Box, Box_, Count)\n",
       "(1, 2, (7, 8, 1), 3, 5, 2)\n"},
      {"a local or a parameter named like a constructor hides it",
       "type Count = Count_ int\nopaque type Id = int\nlet f u =\n    let Count_ = 1\n    Count_ + 1\n"
       "let g Count_ = Count_ * 2\nlet h Id = Id 3\n"
       "print (f 0, g 4, h (fun x -> x + 1), Count_ 5)\n",
       "(2, 8, 4, Count_(5))\n"},
      {"values named like active-pattern case classes and the runtime's own names",
       "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let _Even = 5\nlet _Odd_ = 6\nlet _ap_Even_Odd = 7\nlet _Exception = 8\nlet _None = 9\n"
       "let _None_ = 10\nlet d n =\n    match n:\n        case Even: \"even\"\n        case Odd: \"odd\"\n"
       "print (d 2, d 3, _Even, _Odd_, _ap_Even_Odd, _Exception, _None, _None_)\n"
       "print (try (1 // 0), Option.map (fun x -> x) None, List.head (List.filter (fun x -> x > 5) [1]))\n",
       "('even', 'odd', 5, 6, 7, 8, 9, 10)\n"
       "(Error(Exception(errorKind='ZeroDivisionError', "
       "errorMessage='integer division or modulo by zero')), None, "
       "None)\n"},
      {"an arity adapter's parameters never take a name the adapted value reads",
       "let f _ov_a0 = List.fold (fun acc -> fun x -> acc + x + _ov_a0) 0 [1, 2]\n"
       "let g _ov_a1 _ov_a0_ = List.fold (fun acc -> fun x -> acc + x + _ov_a1 + _ov_a0_) 0 [1]\n"
       "print (f 100, g 10 20)\n",
       "(203, 31)\n"},
      {"flattened nested-module names never take a class name",
       "module A =\n    let b = 1\ntype A_b = { w: int }\nprint (A.b, (A_b { w = 2 }).w)\n",
       "(1, 2)\n"},
      {"parameters that are patterns never take a user's parameter or outer name",
       "let f (a, b) _ov_arg0 = a + b + _ov_arg0\n"
       "let g _ov_arg1 ((c, d), e) = c + d + e + _ov_arg1\n"
       "let mut _ov_arg0 = 1000\nlet h (x, y) =\n    _ov_arg0 <- _ov_arg0 + x + y\n    _ov_arg0\n"
       "let k _ov_arg0 =\n    let inner (p, q) = p + q + _ov_arg0\n    inner (1, 2)\n"
       "let m = fun (a, b) _ov_arg1 -> a * b + _ov_arg1\n"
       "print (f (1, 2) 10, g 100 ((1, 2), 3), h (1, 2), k 50, m (2, 3) 1, _ov_arg0)\n",
       "(13, 106, 1003, 53, 7, 1003)\n"},
      {"__debug__ and other names of Python's own as every kind of binder",
       "let __debug__ = 1\nlet mut __builtins__ = 2\n__builtins__ <- __builtins__ + 1\n"
       "let __debug___ = 3\nlet __x_ = 4\n"
       "let inc = fun __debug__ -> __debug__ + 1\n"
       "let first p =\n    match p:\n        case (__debug__, _): __debug__\n"
       "let second (_, __name__) = __name__\n"
       "let (__annotations__, __class__) = (5, 6)\n"
       "let items = seq {\n    for __debug__ in [7, 8]:\n        yield __debug__ * 2\n}\n"
       "print (__debug__, __builtins__, __debug___, __x_, inc 9, first (10, 0), second (0, 11))\n"
       "print (__annotations__, __class__, Seq.toList items, List.len [1], String.fromInt 12)\n",
       "(1, 3, 3, 4, 10, 10, 11)\n(5, 6, [14, 16], 1, '12')\n"},
      {"ladder parts never take a user name",
       "let f r r_0 =\n    match r:\n        case Ok ((a, b), c): a + b + c + r_0\n"
       "        case Error _: 0\nprint (f (Ok ((1, 2), 3)) 100)\n",
       "106\n"},
  });
}

// The module frame: a closure keeps the value it captured, block-local
// names stay local.
TEST(NamingPrograms, ModuleLevelScopes) {
  // The rows tell apart which binding of a name each reader sees. In the first, `g 0` is 1 + 1 =
  // 2; reading the later `x` would add a number to a string. In the third, `h` keeps the earlier
  // `g`, so `h 1` is 1 * 100, while `f` reaches the later `g` and `f 5` counts five steps down to
  // give 5; with the earlier `g` it would give 2. In the nested module row `N.y` is 7 + 1 = 8 and
  // the outer `x` stays 100.
  expect_runs({
      {"a closure keeps a module-level value rebound later",
       "let x = 1\nlet g u = x + 1\nlet x = \"now a string\"\nprint (g 0)\nprint x\n",
       "2\nnow a string\n"},
      {"a recursive group reaches the later binding of a name bound twice, as it is checked",
       "let g s = String.concat s \"!\"\nlet f x = if x == 0 then 0 else g (x - 1)\n"
       "let g x = f x\nprint (f 5)\n",
       "0\n"},
      {"the same, the earlier binding also kept by a closure, with code between the members",
       "let g x = 1\nlet h x = g x * 100\nlet f x = if x == 0 then 0 else g (x - 1) + 1\n"
       "print (f 2)\nlet g x = f x\nprint (h 1, f 5)\n",
       "2\n(100, 5)\n"},
      {"a block-local print at module level",
       "let v =\n    let print = 5\n    print + 1\nprint v\n", "6\n"},
      {"a nested module's block binding leaves the top-level name",
       "let x = 100\nlet getX u = x\nmodule N =\n    let y =\n        let x = 7\n        x + 1\n"
       "print (getX 0, N.y, x)\n",
       "(100, 8, 100)\n"},
      {"assignment to a nested module's mutable",
       "module M =\n    let mut c = 0\n    let inc u =\n        c <- c + 1\n        c\n"
       "print (M.inc 0, M.inc 0, M.c)\n",
       "(1, 2, 2)\n"},
      {"a bare top-level if block keeps its lets local",
       "let x = 1\nlet getX u = x\nif x > 0 then\n    let x = 50\n    print x\nelse\n    print 0\n"
       "print (getX 0, x)\n",
       "50\n(1, 1)\n"},
  });
}

// The names of the tables above, bound at module level, in a function and
// as parameters, beside library calls whose runtime functions rely on them:
// each program prints what the same program prints with fresh names.
const std::vector<std::string> kTableNames = {
    "min",     "max",       "any",         "all",      "enumerate", "format",
    "getattr", "isinstance", "len",        "str",      "list",      "math",
    "functools", "itertools", "json",      "asyncio",  "dataclasses", "keyword",
    "sys",     "e",         "len_",        "_ov_t0",   "_ov_t1",    "_ov_str_concat",
    "_ov_fn0", "_ov_id",    "_ap_x",       "r_0",      "class_",    "sorted",
    "map",     "filter",    "zip",         "range",    "int",       "float",
    "bool",    "dict",      "set",         "tuple",    "iter",
    "next",    "sum",       "reversed",    "object",   "_ov_arg0",  "dataclass",
    "total_ordering", "_Exception", "_None", "__debug__", "__builtins__", "__debug___"};

// Library calls that reach the runtime functions, the imports and the inline
// builtins, as one tuple expression.
const char* const kLibraryCalls =
    "(List.min [3, 1, 2], List.max [3, 1, 2], List.exists (fun x -> x > 5) [1, 2], "
    "List.forall (fun x -> x > 0) [1, 2], Decode.decodeString Decode.int \"3\", sqrt 4.0, "
    "List.sum [1, 2], String.len \"abc\", List.indexed [\"a\"], "
    "List.fold (fun a b -> a + b) 0 [1, 2, 3], Encode.auto (P { p = 1, q = [2] }), "
    "String.join \"-\" [\"a\", \"b\"], List.sort [2, 1], Option.map (fun x -> x + 1) (Some 1), "
    "String.toInt \"x\", List.map (fun (a, b) -> a + b) [(1, 2)], Map.ofList [(1, \"a\")])";

// Where `bound_program` binds the names. Module bindings share Python's global scope with the
// runtime functions written into the same output, so a clash there can reach those too. Local and
// parameter bindings can only hide a name inside the one function, which is why the library calls
// are placed in its body.
enum class Place { Module, Local, Param };

// Every bound value depends on the position of its name and not on its spelling, so two lists of
// equal length must give the same output. The sum shows that the bindings hold their values, the
// library calls that the generated code does not pick them up by mistake. The list must not be
// empty: the local and parameter forms would then open their tuple with a bare comma.
std::string bound_program(const std::vector<std::string>& names, Place place) {
  // `kLibraryCalls` encodes a `P` record, so each form of the program needs this declaration ahead
  // of the calls.
  std::string src = "type P = { p: int, q: List int }\n";
  std::string sum;
  // The separator goes before every name but the first: `min` and `max` give `min + max`.
  for (std::size_t i = 0; i < names.size(); ++i) sum += (i ? " + " : "") + names[i];
  switch (place) {
    case Place::Module:
      // Name number i is bound to i, so `min` and `max` hold 0 and 1 and their sum prints as 1.
      for (std::size_t i = 0; i < names.size(); ++i)
        src += "let " + names[i] + " = " + std::to_string(i) + "\n";
      // These prints stand in the same scope as the bindings, so they rely on `print` not being
      // among the names.
      src += "print (" + sum + ")\nprint " + kLibraryCalls + "\n";
      break;
    case Place::Local:
      src += "let f u =\n";
      // Each value is built from the parameter `u`. With `f 1`, `min` and `max` hold 1 and 2 and
      // the sum is 3. A list containing `u` itself would change the values of all names after it.
      for (std::size_t i = 0; i < names.size(); ++i)
        src += "    let " + names[i] + " = u + " + std::to_string(i) + "\n";
      // The function returns the sum and the library results as one tuple, and the printing
      // happens outside it. That is what lets `print` be one of the local names.
      src += "    (" + sum + ", " + kLibraryCalls + ")\nprint (f 1)\n";
      break;
    // The braces give `args` a scope of its own; without them a case label added below could not
    // jump past its initialisation.
    case Place::Param: {
      src += "let g";
      std::string args;
      // One pass builds the parameter list and the argument list together, so name i always
      // receives the argument i. For `min` and `max` the results are `let g min max =` and `print
      // (g 0 1)`.
      for (std::size_t i = 0; i < names.size(); ++i) {
        src += " " + names[i];
        args += " " + std::to_string(i);
      }
      src += " =\n    (" + sum + ", " + kLibraryCalls + ")\nprint (g" + args + ")\n";
      break;
    }
  }
  // A new `Place` needs its own case above, or the program would consist of the type declaration
  // alone.
  return src;
}

// A name added to `kTableNames` is tried in all three places with no expected output to write. It
// must not be in the table already: the same name at positions 0 and 1 would, at module level, end
// up as 1 for both uses and sum to 2, where the two fresh names sum to 1.
TEST(NamingPrograms, BindingTableNamesChangesNothing) {
  std::vector<std::string> fresh;
  // `fresh0` stands in for the first table name, `fresh1` for the second and so on. The lists must
  // keep the same length, since the sums depend on it.
  for (std::size_t i = 0; i < kTableNames.size(); ++i) fresh.push_back("fresh" + std::to_string(i));
  // `print` cannot be bound where the program prints, so it joins the local
  // and parameter programs only.
  std::vector<std::string> with_print = kTableNames;
  with_print.push_back("print");
  std::vector<std::string> fresh_print = fresh;
  // Added at the same position as `print` in the other list, so that both receive the same value.
  fresh_print.push_back("freshPrint");
  for (Place place : {Place::Module, Place::Local, Place::Param}) {
    bool module = place == Place::Module;
    // Built anew for each place because the outputs differ in shape and value: the module form
    // prints two lines, the others one tuple, and the local form adds 1 to every name.
    std::string reference = output_of(bound_program(module ? fresh : fresh_print, place));
    // Stops the test when the fresh program itself reports a failure, since a match with such a
    // reference would prove nothing about the names.
    ASSERT_EQ(reference.find("failed"), std::string::npos) << reference;
    std::string program = bound_program(module ? kTableNames : with_print, place);
    // The program text exists only in memory, so a mismatch prints it in full for running by hand.
    EXPECT_EQ(output_of(program), reference) << program;
  }
}

}  // namespace
