// Applications: how the head of an application is classified (library
// members, globals, constructors, erased constructors, locals, fields of
// values, builder objects, externs of every kind) and which call it gives,
// pipes in both directions, and programs that call Python through externs,
// run under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "run_both.h"

namespace {

struct Case {
  std::string source;
  std::vector<std::string> lines;  // each must occur in the Python text
};

void expect_lines(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto out = lowering_tests::lower_source(c.source);
    ASSERT_TRUE(out) << c.source << "\n" << out.error();
    for (const std::string& line : c.lines) {
      EXPECT_NE(out->python.find(line), std::string::npos) << "missing `" << line << "` in\n"
                                                           << out->python;
    }
  }
}

TEST(Applications, HeadsAndArities) {
  expect_lines({
      {"let f a b = a + b\nlet p = f 1\nlet q = f 1 2\n",
       {"p = _ov_partial1_1(f, 1)", "q = f(1, 2)",
        "def _ov_partial1_1(f, a0):\n    return lambda x0: f(a0, x0)\n"}},
      {"let f a = fun b -> a + b\nlet q = f 1 2\n", {"q = f(1)(2)"}},
      {"let r x = sqrt x\n", {"return math.sqrt(x)", "import math"}},
      {"let m a = min a\n", {"return _ov_partial1_1(min, a)"}},
      {"let g x = x |> abs\nlet h x = abs <| x\nlet k x = abs x\n",
       {"def g(x):\n    return abs(x)", "def h(x):\n    return abs(x)",
        "def k(x):\n    return abs(x)"}},
      {"let doubled xs = xs |> List.map (fun x -> x * 2)\n",
       {"return _ov_map(lambda x: x * 2, xs)"}},
      {"let add3 a b c = a + b + c\nlet v = 1 |> add3 2 3\nlet w = add3 1 2 <| 3\n",
       {"v = add3(2, 3, 1)", "w = add3(1, 2, 3)"}},
      {"let s = (+) 1\nlet t = (fun a b -> a * b) 2\n",
       {"s = lambda b: 1 + b", "t = lambda b: 2 * b"}},
  });
}

TEST(Applications, Constructors) {
  expect_lines({
      {"type C = C int string | D\nlet a = Some 1\nlet b = C 1 \"x\"\nlet c = C 2\n",
       {"a = Some(1)", "b = C(1, \"x\")", "c = _ov_partial1_1(C, 2)"}},
      {"let e = Error \"bad\"\nlet o = Ok 3\n", {"e = Error(\"bad\")", "o = Ok(3)"}},
      // An opaque type's constructor is erased at run time.
      {"opaque type Meters = float\nlet m = Meters 2.0\n", {"m = 2.0"}},
  });
}

TEST(Applications, FieldsOfValuesAreCalledWithNoKnownArity) {
  expect_lines({
      {"type R = { f: int -> int }\nlet call r = r.f 3\n", {"return r.f(3)"}},
      // A builder object bound to a capitalised name is a value too.
      {"type B = { wrap: int -> List int }\nlet Box = B { wrap = fun x -> [x] }\n"
       "let v = Box.wrap 4\n",
       {"v = Box.wrap(4)"}},
  });
}

TEST(Applications, LocalsShadowExternsAndGlobals) {
  expect_lines({
      {"extern now: unit -> float = time.time\nlet f now = now ()\n", {"return now(None)"}},
      {"let f sqrt = sqrt 2.0\n", {"return sqrt(2.0)"}},
      {"let id x = x\nlet v = id 3\n", {"v = id(3)"}},
  });
}

TEST(Applications, Externs) {
  expect_lines({
      {"extern now: unit -> float = time.time\nlet t = now ()\nlet f = now\n",
       {"import time", "t = time.time()", "f = lambda *_ov_a: time.time()"}},
      {"extern upper: string -> string = .upper()\nlet u = upper \"a\"\nlet g = upper\n",
       {"u = \"a\".upper()", "g = lambda _ov_recv: _ov_recv.upper()"}},
      {"extern real: float -> float = .real\nlet r = real 2.5\n", {"r = 2.5.real"}},
      {"extern split: string -> string -> List string = .split(maxsplit=-1)\n"
       "let parts = split \"a,b\" \",\"\n",
       {"parts = \"a,b\".split(\",\", maxsplit=-1)"}},
      {"extern parse: string -> int -> int = int(base=...)\nlet v = parse \"ff\" 16\n"
       "let hex s = parse s\n",
       {"v = int(\"ff\", base=16)",
        "_ov_t0 = s\n    return lambda _ov_k0: int(_ov_t0, base=_ov_k0)"}},
      {"extern dumps: string -> string = json.dumps(indent=2, sort_keys=true)\n"
       "let j = dumps \"x\"\n",
       {"import json", "j = json.dumps(\"x\", indent=2, sort_keys=True)"}},
  });
}

// A method-style extern given too few arguments, with a keyword to pass on:
// the receiver is evaluated at the application.
TEST(Applications, ShortMethodCallsHoistTheReceiver) {
  expect_lines({
      {"extern get: List int -> int -> int -> int = .index(stop=...)\nlet f xs = get xs 1\n",
       {"_ov_t0 = xs\n    return lambda _ov_k0: _ov_t0.index(1, stop=_ov_k0)"}},
  });
}

TEST(ApplicationPrograms, Run) {
  struct Program {
    std::string name;
    std::string source;
    std::string output;
  };
  std::vector<Program> programs = {
      {"partial and over-application",
       "let add a b = a + b\nlet inc = add 1\nlet adder a = fun b -> a + b\n"
       "print (inc 4, adder 2 3, List.map (add 10) [1, 2])\n",
       "(5, 5, [11, 12])\n"},
      // The callee and the arguments are taken when the partial application
      // is made: the argument's effect runs then and once, and a later
      // definition of the name leaves the partial application alone.
      {"partial applications bind when they are made",
       "let add a b = a + b\nlet trace x =\n    print (\"made\", x)\n    x\n"
       "let p = add (trace 1)\nprint \"before\"\nlet add a b = a * b\n"
       "print (p 10, p 20, add 2 3, List.map (add (trace 5)) [1, 2])\n"
       "extern powMod : int -> int -> int = pow(mod=7)\nlet sq = powMod 3\n"
       "print (sq 2, List.map (powMod 2) [1, 2, 3])\n",
       "('made', 1)\nbefore\n('made', 5)\n(11, 21, 6, [5, 10])\n(2, [2, 4, 1])\n"},
      {"pipes",
       "let sq x = x * x\nprint ([1, 2, 3] |> List.map sq |> List.sum)\nprint (sq <| 1 + 2)\n",
       "14\n9\n"},
      {"externs",
       "extern import operator\n"
       "extern parse: string -> int -> int = int(base=...)\n"
       "extern upper: string -> string = .upper()\n"
       "extern split: string -> string -> List string = .split(maxsplit=-1)\n"
       "extern real: float -> float = .real\n"
       "extern apply0: (unit -> int) -> int = operator.call\n"
       "extern copy: List int -> unit -> List int = .copy()\n"
       "let hex = parse \"ff\"\n"
       "let seven u = 7\n"
       "print (hex 16, parse \"10\" 8)\n"
       "print (upper \"abc\", split \"a,b,c\" \",\", List.map real [1.5])\n"
       "print (apply0 (fun _ -> 42), apply0 seven, copy [1, 2] ())\n",
       "(255, 8)\n('ABC', ['a', 'b', 'c'], [1.5])\n(42, 7, [1, 2])\n"},
      // Builder objects bound to capitalised names (a value and a parameter)
      // and a builder module.
      {"builders",
       "type MaybeB a b = { bind: Option a -> (a -> Option b) -> Option b, return_: b -> Option b "
       "}\n"
       "let Maybe = MaybeB { bind = fun m f -> match m: case Some x: f x case None: None, "
       "return_ = fun x -> Some x }\n"
       "let total = Maybe { let! a = Some 1\n                    let! b = Some 2\n"
       "                    return a + b }\n"
       "module Trace =\n    let bind m f = f m\n    let return_ x = [x]\n"
       "let traced = Trace { let! n = 3\n                     return n }\n"
       "let run B x = B { let! a = x\n                  return (a, a) }\n"
       "print (total, traced, run Maybe (Some 4), Maybe.return_ 1)\n",
       "(Some(3), [3], Some((4, 4)), Some(1))\n"},
  };
  for (const Program& p : programs) {
    auto out = lowering_tests::lower_source(p.source);
    ASSERT_TRUE(out) << p.name << ": " << out.error();
    EXPECT_EQ(lowering_tests::run_both(out->python), p.output) << p.name << "\n" << out->python;
  }
}

}  // namespace
