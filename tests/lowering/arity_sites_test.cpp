// Function values of any arity at the sites that are neither a name nor a
// field read: calls whose head is an `if`, a match, a lambda or a call,
// arguments that are calls, choices or fields of computed records, names
// given to active patterns; and programs that keep functions in records,
// lists, maps, compositions, pipelines and computation expressions. Each
// runs under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::expect_runs;

// add, sub and add3 take their arguments together, while mk takes one and returns a lambda for the
// next. add and mk therefore have the same type in the source but need different Python calls,
// add(a, b) against mk(a)(b), and most rows below turn on that difference. c is true and k is 0,
// so a choice on them takes the then branch or case 0. g returns its argument and serves to make
// an argument a computed one.
const std::string kFns =
    "let add a b = a + b\nlet sub a b = a - b\nlet add3 a b c = a + b + c\n"
    "let mk a = fun b -> a * b\nlet g x = x\nlet c = true\nlet k = 0\n";

// The shared definitions go first, so a body can use them from its first line. A body may still
// define further names of its own.
std::string with_fns(const std::string& body) { return kFns + body; }

// When the head of a call is an expression, there is no name whose definition gives the arity. It
// has to come from what the expression can yield: both branches of an if, the arms of a match, the
// body of a lambda or the result of another call. Most forms are tried with all arguments at once
// and with one held back, because the second must produce a function and not a failed Python call.
TEST(FunctionValueSites, HeadsThatAreNotNames) {
  // Arguments are used up from the left. In (fun a -> fun b -> add) 0 9 1 2 the lambdas take 0 and
  // 9, and add gets 1 and 2, giving 3. pick2 () 1 2 3 4 spends () on pick2 and 1 2 on the returned
  // lambda, so add gives 3 + 4 = 7. A composition takes one argument before its result meets the
  // rest: (inc >> add) 1 2 is add 2 2 = 4, and with h = mk << inc, h 1 5 is 2 * 5 = 10.
  expect_runs({
      {"if choosing the function, all arguments", with_fns("print ((if c then add else sub) 1 2)\n"),
       "3\n"},
      {"if choosing the function, one argument then another",
       with_fns("let h = (if c then add else sub) 1\nprint (h 5)\n"), "6\n"},
      {"match choosing the function",
       with_fns("print ((match k:\n    case 0: add\n    case _: sub) 1 2)\n"
                "let h = (match k:\n    case 0: add\n    case _: sub) 1\nprint (h 5)\n"),
       "3\n6\n"},
      {"lambda head over-applied",
       with_fns("print ((fun f -> f) add 1 2)\nlet h = (fun f -> f) add 1\nprint (h 5)\n"),
       "3\n6\n"},
      {"lambda returning a two-parameter function",
       with_fns("print ((fun a -> add) 0 1 2)\nprint ((fun a -> fun b -> add) 0 9 1 2)\n"),
       "3\n3\n"},
      {"call on the result of a call",
       with_fns("let pick u = add\nprint ((pick ()) 1 2)\nlet h = (pick ()) 1\nprint (h 5)\n"),
       "3\n6\n"},
      {"returned lambda that returns a function of two parameters",
       with_fns("let pick u = fun a -> add\nprint (pick () 1 2 3)\n"
                "let pick2 u = fun a b -> add\nprint (pick2 () 1 2 3 4)\n"
                "let mkp a = fun b -> add\nprint (mkp 1 2 3 4)\n"),
       "5\n7\n7\n"},
      {"identity over-applied twice", with_fns("let id x = x\nprint (id id add 1 2)\n"), "3\n"},
      {"field of a computed record",
       "type Ops = { combine: int -> int -> int }\n"
       "let getOps u = Ops { combine = fun a -> fun b -> a * b }\n"
       "print ((getOps ()).combine 3 4)\nlet h = (getOps ()).combine 3\nprint (h 5)\n",
       "12\n15\n"},
      {"composition applied past its one parameter",
       with_fns("let inc x = x + 1\nprint ((inc >> add) 1 2)\nprint ((inc >> mk) 1 2)\n"
                "let h = mk << inc\nprint (h 1 5)\n"),
       "4\n4\n10\n"},
  });
}

// A function passed as an argument has to fit the number of arguments its receiver supplies, and
// the mismatch goes both ways. List.map supplies one, so add must come back as a function waiting
// for another; List.fold supplies two, so mk must accept them together. The passed expression may
// also be computed, and then adapting it must neither repeat its effects nor put off reading a
// variable.
TEST(FunctionValueSites, ArgumentsThatAreNotSimpleReads) {
  // Mapping add3 (g 1) over [1, 2] leaves functions waiting for c, and 10 gives 12 and 13. In the
  // Map.fold row the first folder adds key length and value, 0 + 1 + 1 and then 2 + 1 + 2 = 5,
  // while the second adds values alone and gives 3. The reassigned variable must give 11 and 12;
  // reading it late would multiply and give 10 and 20. In the effects row loud 2 prints a single
  // 2, though the function it helps to build is applied to two elements.
  expect_runs({
      {"partial application of a three-parameter function mapped",
       with_fns("print (List.map (add3 (g 1)) [1, 2] |> List.map (fun f -> f 10))\n"),
       "[12, 13]\n"},
      {"function from a tuple, by pattern and by projection",
       with_fns("let pair = (add, add3)\nlet (p, q) = pair\n"
                "print (List.map p [1, 2] |> List.map (fun f -> f 10))\n"
                "print (List.map (fst pair) [1, 2] |> List.map (fun f -> f 10))\n"
                "print (List.map2 (snd (add, mk)) [1, 2] [3, 4])\n"),
       "[11, 12]\n[11, 12]\n[3, 8]\n"},
      {"record fields holding functions of other arities",
       with_fns("type R = { f: int -> int -> int, h: int -> int }\n"
                "let r = R { f = mk, h = add 1 }\nlet mkR u = R { f = add, h = g }\n"
                "print (List.map2 r.f [1, 2] [3, 4], List.fold r.f 1 [2, 3], List.map r.h [1])\n"
                "print (List.map (mkR ()).f [1, 2] |> List.map (fun f -> f 10))\n"
                "print (List.map (fun x -> List.fold x.f 1 [2, 3]) [r])\n"),
       "([3, 8], 6, [2])\n[11, 12]\n[6]\n"},
      {"if and match choosing the function passed",
       with_fns("print (List.map (if c then add else fun a -> fun b -> a - b) [1, 2] "
                "|> List.map (fun f -> f 10))\n"
                "print (List.fold (if c then add else fun a -> fun b -> a - b) 0 [1, 2])\n"
                "print (List.fold (if c then add else sub) 0 [1, 2])\n"
                "print (List.map (match k:\n    case 0: add3 1\n    case _: fun a -> fun b -> a * b)"
                " [1, 2] |> List.map (fun f -> f 100))\n"),
       "[11, 12]\n3\n3\n[102, 103]\n"},
      {"functions returning functions passed to folds and maps",
       with_fns("let mkStep n = fun acc -> fun x -> acc + n * x\n"
                "print (List.fold (mkStep 2) 0 [1, 2, 3])\n"
                "print (List.map2 (mkStep 1) [1, 2] [3, 4])\n"
                "let pick u = add\nprint (List.map2 (pick ()) [1, 2] [3, 4])\n"
                "print (List.fold (fun a -> add a) 0 [1, 2])\n"
                "print (Option.map (pick ()) (Some 2) |> Option.map (fun f -> f 1))\n"),
       "12\n[4, 6]\n[4, 6]\n3\nSome(3)\n"},
      {"flip, Map.fold and Decode.map2 given computed functions",
       with_fns("let mkStep n = fun acc -> fun x -> acc + n * x\n"
                "print (flip (add3 1) 2 3, flip (mkStep 1) 2 3, List.fold (flip mk) 1 [2, 3])\n"
                "let m = Map.ofList [(\"a\", 1), (\"b\", 2)]\n"
                "let folder acc key = fun v -> acc + String.len key + v\n"
                "print (Map.fold (if c then folder else fun acc key v -> acc + v) 0 m)\n"
                "let mkFolder u = fun acc -> fun key -> fun v -> acc + v\n"
                "print (Map.fold (mkFolder ()) 0 m)\n"
                "let xy = \"{\\\"x\\\": 3, \\\"y\\\": 4}\"\n"
                "let ints = (Decode.field \"x\" Decode.int, Decode.field \"y\" Decode.int)\n"
                "print (Decode.decodeString (Decode.map2 (if c then mk else add) (fst ints) "
                "(snd ints)) xy)\n"
                "print (Decode.decodeString (Decode.map2 (add3 1) (fst ints) (snd ints)) xy)\n"),
       "(6, 5, 6)\n5\n3\nOk(12)\nOk(8)\n"},
      {"user higher-order functions given computed functions",
       with_fns("let apply f x = f x\nlet apply2 f a b = f a b\nlet twice f x = f (f x)\n"
                "let compose f h x = f (h x)\n"
                "print (apply (add3 (g 1)) 2 3, apply2 (add3 1) 3 4, twice (add 10) 5)\n"
                "print (apply2 (match k:\n    case 0: mk\n    case _: add) 3 4)\n"
                "print (apply2 (fun a -> mk a) 3 4, compose (add 1) (mk 2) 5)\n"
                "print (List.map (compose (add 1) (mk 2)) [1, 2])\n"
                "let go n f = if n == 0 then f 0 else go (n - 1) f\nprint (go 3 add3 1 2)\n"),
       "(6, 8, 25)\n12\n(12, 11)\n[3, 5]\n3\n"},
      {"a variable assigned later is adapted with the value it has when passed",
       with_fns("let run u =\n    let mut f = add\n    let s = Seq.map f (Seq.ofList [1, 2])\n"
                "    f <- fun a -> fun b -> a * b\n    Seq.toList s |> List.map (fun h -> h 10)\n"
                "print (run ())\nlet mut top = add\nlet s2 = Seq.map top (Seq.ofList [1, 2])\n"
                "top <- mk\nprint (Seq.toList s2 |> List.map (fun h -> h 10))\n"),
       "[11, 12]\n[11, 12]\n"},
      {"an argument with an effect is evaluated once",
       with_fns("let loud n =\n    print n\n    n\nlet apply f x = f x\n"
                "print (apply (add3 (loud 1)) 2 3)\n"
                "let fs = List.map (add3 (loud 2)) [1, 2]\nprint (List.map (fun f -> f 10) fs)\n"
                "print (List.fold (match loud 3:\n    case 3: add\n    case _: sub) 0 [1, 2])\n"
                "let pickFn u =\n    print \"picked\"\n    add3\n"
                "print (List.map2 (pickFn () 1) [1, 2] [3, 4])\n"
                "type Ops = { f: int -> int -> int }\n"
                "let getOps u =\n    print \"ops\"\n    Ops { f = add }\n"
                "print (List.map (getOps ()).f [1, 2] |> List.map (fun h -> h 1))\n"),
       "1\n6\n2\n[13, 14]\n3\n3\npicked\n[5, 7]\nops\n[2, 3]\n"},
  });
}

// An active pattern can take functions as parameters, and its body calls them with a number of
// arguments the arm does not show. The function named in the arm must be adapted to that, and the
// name bound from the payload may itself be a function still waiting for arguments.
TEST(FunctionValueSites, ActivePatternArguments) {
  // The patterns differ in how they use their parameter: Via calls it with one argument, Via2 with
  // two, and Both does one of each. Through hands add to its parameter, so the function given to
  // it must in turn cope with add receiving one argument. Half matches even numbers alone, which
  // gives its row a failing input. As a std::string, aps can be joined to the literals that
  // follow.
  const std::string aps =
      "let add a b = a + b\nlet mk a = fun b -> a * b\nlet apply f x = f x\n"
      "let (|Via|_|) f n = Some (f n)\nlet (|Via2|_|) f n = Some (f n n)\n"
      "let (|Through|_|) h n = Some (h add n)\n"
      "let (|Half|_|) f n = if n % 2 == 0 then Some (f (n // 2)) else None\n"
      "let (|Both|_|) f h n = Some (f n, h n n)\n";
  // For t1 5, Via holds add waiting after 5, and r 10 gives 15. For t3 8, Half passes 4 to add and
  // h 100 gives 104, while 7 is odd and falls to 0. With Both and n = 3 the arm adds 3 + 1 = 4, 3
  // + 3 = 6 and apply add 1 2 = 3, which makes 13; the same name add must serve there as an
  // adapted argument and as a plain function. For run mk 3, k is 1 * 2 = 2 and r is 3 * 3 = 9,
  // giving 11.
  expect_runs({
      {"functions of other arities given to active patterns",
       aps +
           "let t1 n =\n    match n:\n        case Via add r: r 10\n        case _: 0\n"
           "let t2 n =\n    match n:\n        case Via2 mk r: r\n        case _: 0\n"
           "let t3 n =\n    match n:\n        case Half add h: h 100\n        case _: 0\n"
           "print (t1 5, t2 5, t3 8, t3 7)\n",
       "(15, 25, 104, 0)\n"},
      {"a function that relies on adapted arguments given to an active pattern",
       aps + "let t n =\n    match n:\n        case Through apply r: r 10\n        case _: 0\n"
             "print (t 5)\n",
       "15\n"},
      {"one function given twice, then called in the arm",
       aps + "let t n =\n    match n:\n        case Both add add r: (fst r) 1 + snd r + apply add 1 2\n"
             "        case _: 0\nprint (t 3)\n",
       "13\n"},
      {"a parameter given to an active pattern and called",
       aps + "let run f n =\n    let k = f 1 2\n    match n:\n        case Via2 f r: r + k\n"
             "        case _: 0\nprint (run add 3, run mk 3)\n",
       "(9, 11)\n"},
  });
}

// Longer programs in which functions of both shapes share one container, so a single call
// expression must work for add and mk alike. The functions pass through lists, maps, record
// updates, folds of compositions and computation expressions before they are called, and the call
// sees no more than their type.
TEST(FunctionValueSites, NewUserPrograms) {
  // f 10 3 over [add, sub, mk] gives 13, 7 and 30 from one call site. In the records row both
  // folds give 6, since 1 + 2 + 3 equals 1 * 2 * 3, so it is the 13 and 42 of the line before that
  // tell the two operations apart. Map.findOr 2 finds mk, and 3 and 4 give 12. The composed
  // pipeline runs left to right: 5 + 1 = 6, doubled to 12, plus 3 is 15. In the async row f is add
  // and h is mk, so folding h from 1 over [2, 3] gives 6.
  expect_runs({
      {"functions in lists and maps",
       with_fns("let fs = [add, sub, mk]\nprint (List.map (fun f -> f 10 3) fs)\n"
                "match List.head fs:\n    case Some f: print (f 1 2)\n    case None: print 0\n"
                "let ops = Map.ofList [(\"add\", add), (\"mul\", mk)]\n"
                "match Map.tryFind \"mul\" ops:\n    case Some f: print (f 6 7)\n"
                "    case None: print 0\n"
                "print (Map.map (fun key -> fun f -> f 2 3) ops)\n"
                "print (Option.withDefault sub (Some add) 5 6)\n"),
       "[13, 7, 30]\n3\n42\n{'add': 5, 'mul': 6}\n11\n"},
      {"records of functions, updated, and functions keyed in a map",
       with_fns("type Calc = { op: int -> int -> int, name: string }\n"
                "let base = Calc { op = add, name = \"add\" }\n"
                "let times = { base with op = mk, name = \"mul\" }\n"
                "print (List.map (fun cl -> (cl.name, cl.op 6 7)) [base, times])\n"
                "print (List.map (fun cl -> List.fold cl.op 1 [2, 3]) [base, times])\n"
                "let table = Map.ofList [(1, add), (2, mk)]\n"
                "print (Map.findOr 2 add table 3 4)\n"
                "print (Map.fold (fun acc key f -> acc + f key key) 0 table)\n"),
       "[('add', 13), ('mul', 42)]\n[6, 6]\n12\n6\n"},
      {"currying helpers, backward pipes and a fold of compositions",
       with_fns("let applyAll fs x = List.map (fun f -> f x) fs\n"
                "print (applyAll [add 1, mk 3, fun y -> y - 1] 10, applyAll (List.map add [1]) 10)\n"
                "print (List.map (fun (f, x) -> f x 1) [(add, 1), (mk, 2)])\n"
                "let curry f a b = f (a, b)\nlet uncurry f (a, b) = f a b\n"
                "print (curry (fun (a, b) -> a - b) 9 4, uncurry mk (3, 5), uncurry add (1, 2))\n"
                "print (List.map (uncurry mk) [(1, 2), (3, 4)], add 1 <| 2, List.map (mk 2) <| [1])\n"
                "let pipeline = [add 1, mk 2, add 3] |> List.fold (fun acc f -> acc >> f) "
                "(fun x -> x)\nprint (pipeline 5)\n"),
       "([11, 30, 9], [11])\n[2, 2]\n(5, 15, 3)\n([2, 12], 3, [2])\n15\n"},
      {"pipelines into partially applied functions",
       with_fns("print ([1, 2] |> List.map (add 1) |> List.fold add 0)\n"
                "print (3 |> add3 1 2, 2 |> (3 |> add3 1))\nlet r = 3 |> add3 1\nprint (r 2)\n"
                "let h2 = add 1 >> mk\nprint (h2 1 5)\n"),
       "5\n(6, 6)\n6\n10\n"},
      {"functions returned from computation expressions",
       with_fns("let pickR ok = result {\n    let! x = (if ok then Ok 1 else Error \"no\")\n"
                "    return (if x == 1 then add else fun a -> fun b -> a - b)\n}\n"
                "match pickR true:\n    case Ok f: print (f 2 3)\n    case Error e: print e\n"
                "let optF = option {\n    let! y = Some 2\n    return add y\n}\n"
                "print (Option.map (fun f -> f 5) optF)\n"
                "match option { return add }:\n    case Some h: print (List.map2 h [1] [2])\n"
                "    case None: print 0\n"
                "let s = seq {\n    yield add\n    yield mk\n}\n"
                "print (Seq.toList s |> List.map (fun f -> f 2 5))\n"),
       "5\nSome(7)\n[3]\n[7, 10]\n"},
      {"async functions handing out functions",
       with_fns("extern import asyncio\nextern runAsync: Async unit -> unit = asyncio.run\n"
                "let getF u = async {\n    return add\n}\n"
                "let main u = async {\n    let! f = getF ()\n    let! h = async { return mk }\n"
                "    print (f 1 2, h 3 4, List.fold h 1 [2, 3], List.map (f 1) [5])\n"
                "    return ()\n}\nrunAsync (main ())\n"),
       "(3, 12, 6, [6])\n"},
  });
}

// Where every arity is known and agrees, the Python is the plain call.
TEST(FunctionValueSites, AgreeingChoicesKeepPlainCalls) {
  // Each source is paired with the exact call expected. add and sub both take two arguments
  // together, which is what the fold supplies, so the choice is passed bare. inc and g agree on
  // one argument, and mkAdder 1 is known to return a function of one. A choice between add and a
  // curried lambda, as in the argument rows above, would not agree in this way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with_fns("print (List.fold (if c then add else sub) 0 [1, 2])\n"),
       "_ov_fold(add if c else sub, 0, [1, 2])"},
      {with_fns("let inc x = x + 1\nprint (List.map (if c then inc else g) [1])\n"),
       "_ov_map(inc if c else g, [1])"},
      {with_fns("let mkAdder n = fun x -> x + n\nprint (List.map (mkAdder 1) [1])\n"),
       "_ov_map(mkAdder(1), [1])"},
  };
  for (const auto& [source, line] : cases) {
    auto out = lowering_tests::lower_source(source);
    // A failed lowering ends the whole test, so the cases after it are not tried; the checks below
    // need the Python text.
    ASSERT_TRUE(out) << out.error();
    // The helper's name is searched without an opening parenthesis, so passing it as a value is
    // refused as well as calling it.
    EXPECT_EQ(out->python.find("_ov_apply"), std::string::npos) << out->python;
    // The piece includes the arguments, so a wrapper around the chosen function would break the
    // match even if it used another helper.
    EXPECT_NE(out->python.find(line), std::string::npos) << line << "\n" << out->python;
  }
}

}  // namespace
