// How `orvel check` and `orvel compile` scale with the size of one shape of
// program, and how they fare on deep and large ones:
//   shape_bench [n] [runs] [orvel] [only]
// (defaults: n = 20000, 5 runs, build/orvel, every shape). Each
// shape is generated at n and at 4n and handed to the executable in a child
// process (a shape marked n/k is generated at n/k, and 4n/k); the table gives the best CPU time (user + system) of the runs at
// each size and their ratio (about 4 when linear, 16 when quadratic). The
// runs alternate between the two sizes, so that both see the same load of a
// shared machine. `only`
// keeps the shapes whose name contains it. Then deep shapes (a pipeline of
// `Some` stages, nested `try`) at 20,000 and 10,000, a wide match, 1,000
// types nested in themselves at other arguments (open nests), 10, 15 and
// 17 local functions nested in one another with float versions, and 12, 24
// and 48 lines of pairs each of the line before (of numbers and of
// functions: types that double per line) and `dup` nested 24 and 48 deep,
// with seconds, status and peak resident size; the Python that folds building a
// string, chains of open numbers used at float and a list of open numbers
// read at float in a loop compile to, run at
// 100,000 and 400,000 elements (`only` = "runtime"); and the
// generated program at 300,000 lines under
// `compile` for its peak resident size. A child that uses more than 600 s of
// CPU is stopped and shown as such.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gen_source.h"

namespace {

// ---- the shapes ----

std::string num(size_t i) { return std::to_string(i); }

// A function body of n independent lets.
std::string lets_independent(size_t n) {
  std::string s = "let f p =\n";
  for (size_t i = 0; i < n; ++i) s += "    let a" + num(i) + " = " + num(i) + "\n";
  s += "    p + a0\nprint (f 1)\n";
  return s;
}

// A function body of n lets, each built on the one before, starting from the
// parameter.
std::string lets_chained(size_t n) {
  std::string s = "let f p =\n    let a0 = p + 1\n";
  for (size_t i = 1; i < n; ++i) s += "    let a" + num(i) + " = a" + num(i - 1) + " + 1\n";
  s += "    a" + num(n - 1) + "\nprint (f 1)\n";
  return s;
}

// A list literal of n elements, ten to a line.
std::string list_literal(size_t n) {
  std::string s = "let xs = [\n";
  for (size_t i = 0; i < n; ++i) {
    s += (i % 10 == 0 ? "    " : " ") + num(i) + ",";
    if (i % 10 == 9) s += "\n";
  }
  s += "]\nprint (List.len xs)\n";
  return s;
}

// A sum of n terms, ten to a line inside parentheses.
std::string sum_terms(size_t n) {
  std::string s = "let total = (\n    0";
  for (size_t i = 1; i < n; ++i) {
    s += " + " + num(i);
    if (i % 10 == 0) s += "\n   ";
  }
  s += ")\nprint total\n";
  return s;
}

// An if with n elifs.
std::string elif_ladder(size_t n) {
  std::string s = "let pick x =\n    if x == 0 then 0\n";
  for (size_t i = 1; i <= n; ++i) s += "    elif x == " + num(i) + " then " + num(i * 2) + "\n";
  s += "    else -1\nprint (pick 7)\n";
  return s;
}

// A match with n arms over integers.
std::string match_arms(size_t n) {
  std::string s = "let pick x =\n    match x:\n";
  for (size_t i = 0; i < n; ++i) s += "        case " + num(i) + ": " + num(i * 2) + "\n";
  s += "        case _: -1\nprint (pick 7)\n";
  return s;
}

// A record type with n fields, one value of it and a read of its last field.
std::string record_fields(size_t n) {
  std::string s = "type R = {\n";
  for (size_t i = 0; i < n; ++i) s += "    f" + num(i) + ": int,\n";
  s += "}\nlet r = R {\n";
  for (size_t i = 0; i < n; ++i) s += "    f" + num(i) + " = " + num(i) + ",\n";
  s += "}\nprint r.f" + num(n - 1) + "\n";
  return s;
}

// A union with n constructors and an exhaustive match over all of them.
std::string union_match(size_t n) {
  std::string s = "type U =\n";
  for (size_t i = 0; i < n; ++i) s += "    | C" + num(i) + (i % 2 ? " int\n" : "\n");
  s += "let code u =\n    match u:\n";
  for (size_t i = 0; i < n; ++i)
    s += "        case C" + num(i) + (i % 2 ? " v: v + " : ": ") + num(i) + "\n";
  s += "print (code C0)\n";
  return s;
}

// n top-level functions calling each other round a ring: one recursive group.
std::string function_ring(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "let g" + num(i) + " k = if k <= 0 then " + num(i) + " else g" + num((i + 1) % n) +
         " (k - 1)\n";
  }
  s += "print (g0 10)\n";
  return s;
}

// A ring of n functions that return an open literal, used at int and at
// float: the float version of each member reads the next one's.
std::string float_ring(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += "let f" + num(i) + " x = if x <= 0 then 0 else f" + num((i + 1) % n) + " (x - 1)\n";
  s += "print (f0 10)\nprint (f0 2.5)\n";
  return s;
}

// n/10 functions returning an open literal, each calling three others,
// used at int and at float.
std::string float_group(size_t n) {
  const size_t m = std::max<size_t>(n / 10, 4);
  std::string s;
  for (size_t i = 0; i < m; ++i) {
    s += "let h" + num(i) + " x = if x <= 0 then 0 else h" + num((i + 1) % m) + " (x - 1) + h" +
         num((i * 7 + 3) % m) + " (x - 2) + h" + num((i * 13 + 5) % m) + " (x - 3)\n";
  }
  s += "print (h0 3)\nprint (h0 2.5)\n";
  return s;
}

// A `result` block of n `let!` steps.
std::string result_block(size_t n) {
  std::string s = "let r =\n    result {\n";
  for (size_t i = 0; i < n; ++i) s += "        let! a" + num(i) + " = Ok " + num(i) + "\n";
  s += "        return a0\n    }\nprint r\n";
  return s;
}

// n record types, each updated by a function of its own.
std::string record_updates(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += "type R" + num(i) + " = { a" + num(i) + ": int, b: int }\n";
  for (size_t i = 0; i < n; ++i)
    s += "let u" + num(i) + " r = { r with a" + num(i) + " = 1, b = 2 }\n";
  s += "print (u0 (R0 { a0 = 0, b = 0 })).b\n";
  return s;
}

// n functions, each matching an option (the ladder form).
std::string option_matches(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "let m" + num(i) + " o =\n    match o:\n        case Some (x, y): x + y + " + num(i) +
         "\n        case None: 0\n";
  }
  s += "print (m0 (Some (1, 2)))\n";
  return s;
}

// `1 |> w |> w ...`: a type nested n deep.
std::string deep_pipeline(size_t n) {
  std::string s = "let w x = Some x\nlet v = (\n    1";
  for (size_t i = 0; i < n; ++i) {
    s += " |> w";
    if (i % 20 == 19) s += "\n   ";
  }
  s += ")\nprint 1\n";
  return s;
}

// n local functions nested in one another, each used once at its caller's
// kind and once at a float: every function gets a float version.
std::string nested_versions(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const std::string pad(4 * i, ' ');
    s += pad + "let f" + num(i) + " x" + num(i) + " =\n";
  }
  const std::string inner(4 * n, ' ');
  s += inner + "x" + num(n - 1) + " + 1\n";
  for (size_t i = n - 1; i > 0; --i) {
    const std::string pad(4 * i, ' ');
    s += pad + "let _ = f" + num(i) + " 1.5\n" + pad + "f" + num(i) + " x" + num(i - 1) + "\n";
  }
  s += "print (f0 1, f0 2.5)\n";
  return s;
}

// `let p0 = (1, 1)` and n - 1 lines `let p{i} = (p{i-1}, p{i-1})`: each line
// doubles the type written out, and each use of the line before makes its
// number kinds anew, so the kinds double too.
std::string doubling_pairs(size_t n) {
  std::string s = "let p0 = (1, 1)\n";
  for (size_t i = 1; i < n; ++i)
    s += "let p" + num(i) + " = (p" + num(i - 1) + ", p" + num(i - 1) + ")\n";
  return s + "print 1\n";
}

// The same from `fun x -> x`: the type variables double.
std::string doubling_functions(size_t n) {
  std::string s = "let f0 = fun x -> x\n";
  for (size_t i = 1; i < n; ++i)
    s += "let f" + num(i) + " = (f" + num(i - 1) + ", f" + num(i - 1) + ")\n";
  return s + "print 1\n";
}

// `let q0 y = y` and n - 1 lines `let q{i} y = (q{i-1} y, q{i-1} y)`: the
// type doubles through a function, one variable throughout.
std::string doubling_through_functions(size_t n) {
  std::string s = "let q0 y = y\n";
  for (size_t i = 1; i < n; ++i)
    s += "let q" + num(i) + " y = (q" + num(i - 1) + " y, q" + num(i - 1) + " y)\n";
  return s + "print 1\n";
}

// The same through a generic record's constructor function, from a number.
std::string doubling_records(size_t n) {
  std::string s = "type Node a = { l: a, r: a }\nlet node a b = Node { l = a, r = b }\nlet t0 = 1\n";
  for (size_t i = 1; i < n; ++i)
    s += "let t" + num(i) + " = node t" + num(i - 1) + " t" + num(i - 1) + "\n";
  return s + "print 1\n";
}

// The same through a wrapper applied to a pair.
std::string doubling_wrapped(size_t n) {
  std::string s = "let same x = x\nlet w0 = 1\n";
  for (size_t i = 1; i < n; ++i)
    s += "let w" + num(i) + " = same (w" + num(i - 1) + ", w" + num(i - 1) + ")\n";
  return s + "print 1\n";
}

// `dup (dup (... 1))`, n deep, with `let dup x = (x, x)`: one type whose
// halves are one shared part at every level.
std::string nested_dup(size_t n) {
  std::string s = "let dup x = (x, x)\nlet v = ";
  for (size_t i = 0; i < n; ++i) s += "dup (";
  s += "1";
  for (size_t i = 0; i < n; ++i) s += ")";
  return s + "\nprint 1\n";
}

// `try try ... 1`, n deep.
std::string nested_try(size_t n) {
  std::string s = "let v = (\n    ";
  for (size_t i = 0; i < n; ++i) {
    s += "try ";
    if (i % 20 == 19) s += "\n    ";
  }
  s += "1)\nprint 1\n";
  return s;
}

// One recursive group of n/40 functions, each calling three others of it.
std::string call_group(size_t n) {
  const size_t m = std::max<size_t>(n / 40, 4);
  std::string s;
  for (size_t i = 0; i < m; ++i) {
    s += "let h" + num(i) + " k = if k <= 0 then " + num(i) + " else h" + num((i + 1) % m) +
         " (k - 1) + h" + num((i * 7 + 3) % m) + " (k - 2) + h" + num((i * 13 + 5) % m) +
         " (k - 3)\n";
  }
  s += "print (h0 5)\n";
  return s;
}

// n/40 functions, each calling the next; the last calls none (no group, so
// each is written below the one it calls).
std::string call_chain(size_t n) {
  const size_t m = std::max<size_t>(n / 40, 4);
  std::string s = "let h" + num(m - 1) + " k = k\n";
  for (size_t i = m - 1; i-- > 0;)
    s += "let h" + num(i) + " k = if k <= 0 then " + num(i) + " else h" + num(i + 1) + " (k - 1)\n";
  s += "print (h0 5)\n";
  return s;
}

// One recursive group of n/40 functions: the first calls all the others
// (ten calls to a line) and each of them calls the first.
std::string call_star(size_t n) {
  const size_t m = std::max<size_t>(n / 40, 4);
  std::string s = "let h0 k = if k <= 0 then 0 else (\n    0";
  for (size_t i = 1; i < m; ++i) {
    s += " + h" + num(i) + " (k - 1)";
    if (i % 10 == 0) s += "\n   ";
  }
  s += ")\n";
  for (size_t i = 1; i < m; ++i)
    s += "let h" + num(i) + " k = if k <= 0 then " + num(i) + " else h0 (k - 1)\n";
  s += "print (h0 2)\n";
  return s;
}

// The call group with effects: every third member prints, every third
// builds an `async` block, the rest are pure but for the calls.
std::string effect_group(size_t n) {
  const size_t m = std::max<size_t>(n / 40, 4);
  std::string s;
  for (size_t i = 0; i < m; ++i) {
    s += "let h" + num(i) + " k =\n";
    if (i % 3 == 1) s += "    print k\n";
    if (i % 3 == 2) s += "    let a = async { return k }\n";
    s += "    if k <= 0 then " + num(i) + " else h" + num((i + 1) % m) + " (k - 1) + h" +
         num((i * 7 + 3) % m) + " (k - 2) + h" + num((i * 13 + 5) % m) + " (k - 3)\n";
  }
  s += "print (h0 5)\n";
  return s;
}

// A match on a pair with n/5 arms `case (C{i}, C{i+1})` over a union of n/5
// constructors, closed by a wildcard.
std::string pair_match(size_t n) {
  const size_t m = std::max<size_t>(n / 5, 2);
  std::string s = "type U =\n";
  for (size_t i = 0; i < m; ++i) s += "    | C" + num(i) + "\n";
  s += "let code a b =\n    match (a, b):\n";
  for (size_t i = 0; i < m; ++i)
    s += "        case (C" + num(i) + ", C" + num((i + 1) % m) + "): " + num(i) + "\n";
  s += "        case _: -1\nprint (code C0 C1)\n";
  return s;
}

// A record of n/50 fields: a literal, an update of half its fields, a
// pattern naming every field, a pattern naming one, and a JSON round trip.
std::string wide_record(size_t n) {
  const size_t m = std::max<size_t>(n / 50, 2);
  std::string s = "type R = {\n";
  for (size_t i = 0; i < m; ++i) s += "    f" + num(i) + ": int,\n";
  s += "}\nlet r = R {\n";
  for (size_t i = 0; i < m; ++i) s += "    f" + num(i) + " = " + num(i) + ",\n";
  s += "}\nlet r2 = { r with\n";
  for (size_t i = 0; i < m; i += 2) s += "    f" + num(i) + " = " + num(i + 1) + ",\n";
  s += "}\nlet total x =\n    match x:\n        case R {";
  for (size_t i = 0; i < m; ++i) s += (i ? ", f" : " f") + num(i) + " = v" + num(i);
  s += " }: v0 + v" + num(m - 1) + "\n";
  s += "let first x =\n    match x:\n        case R { f0 = v }: v\n";
  s += "let back =\n    match Decode.decodeString Decode.auto (Encode.auto r2):\n";
  s += "        case Ok (R { f1 = v }): v\n        case _: 0\n";
  s += "print (total r2 + first r + back)\n";
  return s;
}

// A match on a pair over a union of n/50 constructors with a payload: one arm
// per constructor, then one arm per integer with a wildcard for the union.
// Every constructor's sub-problem specialises all the wildcard arms, so the
// search makes rows in proportion to constructors times arms while its depth
// stays a few columns.
std::string wide_match(size_t n) {
  const size_t m = std::max<size_t>(n / 50, 2);
  std::string s = "type U =\n";
  for (size_t i = 0; i < m; ++i) s += "    | C" + num(i) + " int\n";
  s += "let code u k =\n    match (u, k):\n";
  for (size_t i = 0; i < m; ++i) s += "        case (C" + num(i) + " v, 0): v\n";
  for (size_t i = 0; i < m; ++i) s += "        case (_, " + num(i + 1) + "): " + num(i) + "\n";
  s += "        case _: -1\nprint (code (C0 5) 0)\n";
  return s;
}

// A tuple literal of n elements on one line.
std::string wide_tuple(size_t n) {
  std::string s = "let t = (0";
  for (size_t i = 1; i < n; ++i) s += ", " + num(i);
  s += ")\nprint 1\n";
  return s;
}

// The same tuple taken apart by a pattern of n names, each read once.
std::string wide_tuple_pattern(size_t n) {
  std::string s = "let t = (0", names = "a0";
  for (size_t i = 1; i < n; ++i) {
    s += ", " + num(i);
    names += ", a" + num(i);
  }
  s += ")\nlet (" + names + ") = t\nprint (List.len [" + names + "])\n";
  return s;
}

// n top-level values, each a full application of a two-argument function.
std::string top_full_apps(size_t n) {
  std::string s = "let s = \"a\"\n";
  for (size_t i = 0; i < n; ++i) s += "let v" + num(i) + " = String.concat s \"" + num(i) + "\"\n";
  return s + "print v0\n";
}

// A function body of n lets, each a full application of a user function of
// two arguments.
std::string block_full_apps(size_t n) {
  std::string s = "let const a b = a\nlet f p =\n";
  for (size_t i = 0; i < n; ++i) s += "    let v" + num(i) + " = const " + num(i) + " 1\n";
  return s + "    v0 + p\nprint (f 1)\n";
}

// One `|>` chain of n lambdas, one to a line.
std::string lambda_pipe(size_t n) {
  std::string s = "let r =\n    0\n";
  for (size_t i = 0; i < n; ++i) s += "    |> (fun x -> x + " + num(i % 10) + ")\n";
  return s + "print r\n";
}

// n/10 values and n/10 typed holes among them, alternately of type int and
// string: every hole's suggestions look through all the names in scope.
std::string typed_holes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n / 10; ++i) {
    s += "let a" + num(i) + " = " + (i % 2 == 0 ? num(i) : "\"" + num(i) + "\"") + "\n";
    s += "let h" + num(i) + " = " + (i % 2 == 0 ? "1 + ?" : "String.concat ? \"x\"") + "\n";
  }
  return s + "print a0\n";
}

// Folds that build a string over n elements, in a function and at module
// level: the generated program, not the compiler, is timed.
std::string fold_concat(size_t n) {
  return "let build xs = List.fold (fun acc i -> String.concat acc (String.fromInt i)) \"\" xs\n"
         "print (String.len (build (List.range 0 " + num(n) + ")))\n";
}

std::string fold_fstring(size_t n) {
  return "let build xs = List.fold (fun acc i -> f\"{acc}{i}\") \"\" xs\n"
         "print (String.len (build (List.range 0 " + num(n) + ")))\n";
}

std::string fold_concat_top(size_t n) {
  return "let s = List.fold (fun acc i -> String.concat acc (String.fromInt i)) \"\" "
         "(List.range 0 " + num(n) + ")\nprint (String.len s)\n";
}

// n types, each met again inside itself at other arguments and holding the
// next at other arguments still, and a value of the first used at float:
// each is read with its parameters closed at most once.
std::string open_nests(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const std::string t = num(i);
    const std::string next = i + 1 < n ? "(T" + num(i + 1) + " (List a))" : "a";
    s += "type T" + t + " a = A" + t + " a | B" + t + " " + next + " | C" + t + " (T" + t +
         " (Option a)) | D" + t + " (T0 (a, a))\n";
  }
  return s + "let v = A0 0\nprint [v, A0 0.5]\n";
}

// A chain of n links built by a tail-recursive loop from an open number and
// used at float: the whole chain converts at its use, then sums.
std::string float_chain(size_t n) {
  return "type Chain a = End | Link a (Chain a)\n"
         "let chain i acc = if i == 0 then acc else chain (i - 1) (Link 1 acc)\n"
         "let c = chain " + num(n) + " End\n"
         "let total c acc =\n    match c:\n        case End: acc\n"
         "        case Link x rest: total rest (acc + x)\n"
         "print (total c 0.5)\n";
}

// The same chain holding, at each link, a nest of lists three levels deep in
// a type met again inside itself at other arguments.
std::string float_nest_chain(size_t n) {
  return "type Nest a = Flat a | Deep (Nest (List a))\n"
         "type Chain a = End | Link (Nest a) (Chain a)\n"
         "let chain i acc = if i == 0 then acc else chain (i - 1) "
         "(Link (Deep (Deep (Deep (Flat [[[1]]])))) acc)\n"
         "let c = chain " + num(n) + " End\n"
         "let count c acc =\n    match c:\n        case End: acc\n"
         "        case Link _ rest: count rest (acc + 1.0)\n"
         "let first c =\n    match c:\n        case End: [0.5]\n"
         "        case Link (Deep (Deep (Deep (Flat [[[x]]])))) _: [x, 0.5]\n"
         "        case Link _ _: [0.5]\n"
         "print (count c 0.5, first c)\n";
}

// A list of n/5 open numbers (20,000 at 100,000) read at float in each of
// 2,000 steps of a loop: each read is a plain read of a value built as
// floats once, so the time does not grow with the list times the steps.
std::string float_reads(size_t n) {
  return "let zs = List.init " + num(n / 5) + " (fun i -> 0)\n"
         "let headOr xs =\n    match xs:\n        case [x, *rest]: x\n        case []: 0.5\n"
         "let step i acc = if i == 0 then acc else step (i - 1) (acc + headOr zs)\n"
         "print (step 2000 0.5)\n";
}

std::string arrow_chain(size_t n) {
  std::string s = "int";
  for (size_t i = 0; i < n; ++i) s += " -> int";
  return s;
}

// An extern whose signature chains n arrows.
std::string extern_arrows(size_t n) { return "extern f: " + arrow_chain(n) + " = g\nprint 1\n"; }

// A constructor whose payload is such a type.
std::string ctor_arrows(size_t n) {
  return "type T = C (" + arrow_chain(n) + ") | D\nprint 1\n";
}

// `f"{f"{...}"}"`, n deep.
std::string nested_fstrings(size_t n) {
  std::string s = "let s = ";
  for (size_t i = 0; i < n; ++i) s += "f\"{";
  s += "1";
  for (size_t i = 0; i < n; ++i) s += "}\"";
  return s + "\nprint 1\n";
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> make;
  int status = 0;  // the exit status of a good run (1 for unfilled holes)
};

// ---- running the executable ----

struct Outcome {
  double cpu = 0;      // seconds, user + system
  double peak_mb = 0;  // peak resident size, 10^6 bytes
  int status = 0;      // exit status, or 128 + signal
  std::string error;   // the first line of standard error when the status is not 0
};

const rlim_t kCpuLimit = 600;

Outcome run(const std::string& orvel, const char* command, const std::string& file) {
  const std::string err_file = file + ".err";
  Outcome out;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit cpu{kCpuLimit, kCpuLimit};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(err_file.c_str(), "w", stderr))
      _exit(127);
    execl(orvel.c_str(), orvel.c_str(), command, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &wstatus, 0, &usage) < 0) {
    out.status = -1;
    out.error = "cannot start " + orvel;
    return out;
  }
  out.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
  out.peak_mb = double(usage.ru_maxrss) * 1024.0 / 1e6;
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (out.status != 0) {
    std::ifstream in(err_file);
    std::getline(in, out.error);
    if (out.error.size() > 100) out.error = out.error.substr(0, 100) + "...";
  }
  std::remove(err_file.c_str());
  return out;
}

// Runs `python file` in a child, with CPU time as in `run`.
Outcome run_python(const std::string& python, const std::string& file) {
  Outcome out;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit cpu{kCpuLimit, kCpuLimit};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    execlp(python.c_str(), python.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &wstatus, 0, &usage) < 0) {
    out.status = -1;
    return out;
  }
  out.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return out;
}

// Compiles `source` to `py` with `orvel compile`; false when it fails.
bool compile_to(const std::string& orvel, const std::string& source, const std::string& py) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(127);
    execl(orvel.c_str(), orvel.c_str(), "compile", source.c_str(), "-o", py.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
         WEXITSTATUS(wstatus) == 0;
}

// The best of `runs` runs; a failing run ends the series.
Outcome best_of(int runs, const std::string& orvel, const char* command, const std::string& file) {
  Outcome best;
  for (int i = 0; i < runs; ++i) {
    Outcome o = run(orvel, command, file);
    if (o.status != 0) return o;
    if (i == 0 || o.cpu < best.cpu) best = o;
  }
  return best;
}

// The best of `runs` runs at each of two sizes, taken in turns. A failing run
// at the small size ends both series (the large one is left unrun); a failing
// run at the large size ends its own.
std::pair<Outcome, Outcome> best_of_pair(int runs, const std::string& orvel, const char* command,
                                         const std::string& small, const std::string& large,
                                         int good = 0) {
  Outcome a, b;
  bool b_failed = false;
  for (int i = 0; i < runs; ++i) {
    Outcome o = run(orvel, command, small);
    if (o.status == good) o.status = 0;
    if (o.status != 0) return {o, Outcome{}};
    if (i == 0 || o.cpu < a.cpu) a = o;
    if (b_failed) continue;
    Outcome p = run(orvel, command, large);
    if (p.status == good) p.status = 0;
    if (p.status != 0) {
      b = p;
      b_failed = true;
    } else if (i == 0 || p.cpu < b.cpu) {
      b = p;
    }
  }
  return {a, b};
}

std::string describe(const Outcome& o) {
  char buf[64];
  if (o.status == 128 + SIGXCPU) return "  >" + std::to_string(kCpuLimit) + " s";
  if (o.status > 128) {
    std::snprintf(buf, sizeof buf, "  signal %d", o.status - 128);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%9.3f", o.cpu);
  return buf;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string orvel = argc > 3 ? argv[3] : "build/orvel";
  const std::string only = argc > 4 ? argv[4] : "";
  if (n == 0 || runs < 1) {
    std::fprintf(stderr, "usage: shape_bench [n > 0] [runs > 0] [orvel] [shape]\n");
    return 1;
  }
  const std::string dir = "/tmp/shape_bench." + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "shape_bench: cannot create %s\n", dir.c_str());
    return 1;
  }

  const std::vector<Shape> shapes = {
      {"lets, independent", lets_independent},
      {"lets, chained", lets_chained},
      {"list literal", list_literal},
      {"sum of terms", sum_terms},
      {"if with elifs", elif_ladder},
      {"match arms", match_arms},
      {"record fields", record_fields},
      {"union and match", union_match},
      {"function ring", function_ring},
      {"result block", result_block},
      {"record updates", record_updates},
      {"option matches", option_matches},
      {"float ring", float_ring},
      {"float group (n/10)", float_group},
      {"call group (n/40)", call_group},
      {"call chain (n/40)", call_chain},
      {"call star (n/40)", call_star},
      {"effect group (n/40)", effect_group},
      {"pair match (n/5)", pair_match},
      {"wide record (n/50)", wide_record},
      {"wide match (n/50)", wide_match},
      {"wide tuple", wide_tuple},
      {"wide tuple pattern", wide_tuple_pattern},
      {"top full applications", top_full_apps},
      {"block full applications", block_full_apps},
      {"lambda pipe chain", lambda_pipe},
      {"typed holes (n/10)", typed_holes, 1},
  };

  std::printf("CPU seconds, best of %d, at n = %zu and 4n = %zu\n", runs, n, 4 * n);
  std::printf("%-20s %-8s %9s %9s %7s\n", "shape", "command", "n", "4n", "ratio");
  for (const Shape& shape : shapes) {
    if (!only.empty() && std::string(shape.name).find(only) == std::string::npos) continue;
    const std::string small = dir + "/small.orvel", large = dir + "/large.orvel";
    if (!write_file(small, shape.make(n)) || !write_file(large, shape.make(4 * n))) return 1;
    for (const char* command : {"check", "compile"}) {
      auto [a, b] = best_of_pair(runs, orvel, command, small, large, shape.status);
      std::printf("%-20s %-8s %9s", shape.name, command, describe(a).c_str());
      if (a.status != 0) {
        std::printf("  status %d: %s\n", a.status, a.error.c_str());
      } else if (b.status != 0) {
        std::printf(" %9s  status %d: %s\n", describe(b).c_str(), b.status, b.error.c_str());
      } else {
        std::printf(" %9s %7.2f\n", describe(b).c_str(), b.cpu / std::max(a.cpu, 1e-3));
      }
      std::fflush(stdout);
    }
  }

  if (only.empty() || std::string("module chain (n/80)").find(only) != std::string::npos) {
    // A project of n/80 modules, each type holding the previous module's.
    auto write_chain = [&](const std::string& at, size_t modules) {
      if (mkdir(at.c_str(), 0700) != 0) return false;
      for (size_t i = 0; i < modules; ++i) {
        std::string text = i == 0 ? "type T0 = { v: int }\n"
                                  : "import M" + num(i - 1) + "\ntype T" + num(i) + " = { prev: M" +
                                        num(i - 1) + ".T" + num(i - 1) + " }\n";
        if (!write_file(at + "/m" + num(i) + ".orvel", text)) return false;
      }
      return write_file(at + "/main.orvel", "import M" + num(modules - 1) + "\nprint 1\n");
    };
    const size_t modules = std::max<size_t>(n / 80, 2);
    const std::string small_dir = dir + "/chain_small", large_dir = dir + "/chain_large";
    if (!write_chain(small_dir, modules) || !write_chain(large_dir, 4 * modules)) return 1;
    for (const char* command : {"check", "compile"}) {
      auto [a, b] = best_of_pair(runs, orvel, command, small_dir + "/main.orvel",
                                 large_dir + "/main.orvel");
      std::printf("%-20s %-8s %9s", "module chain (n/80)", command, describe(a).c_str());
      if (a.status != 0 || b.status != 0) {
        std::printf(" %9s  status %d %d: %s%s\n", describe(b).c_str(), a.status, b.status,
                    a.error.c_str(), b.error.c_str());
      } else {
        std::printf(" %9s %7.2f  peak %.0f MB at 4n\n", describe(b).c_str(),
                    b.cpu / std::max(a.cpu, 1e-3), b.peak_mb);
      }
      std::fflush(stdout);
    }
    for (const auto& [at, count] : {std::pair{small_dir, modules}, {large_dir, 4 * modules}}) {
      for (size_t i = 0; i < count; ++i) std::remove((at + "/m" + num(i) + ".orvel").c_str());
      std::remove((at + "/main.orvel").c_str());
      rmdir(at.c_str());
    }
  }

  if (only.empty() || only == "runtime") {
    // The generated programs at 100,000 and 400,000 elements under the
    // Python on the path (ORVEL_BENCH_PYTHON overrides it).
    const char* env_python = std::getenv("ORVEL_BENCH_PYTHON");
    const std::string python = env_python ? env_python : "python3";
    const size_t elems = 100000;
    std::printf("\ngenerated programs: CPU seconds of %s, best of %d, at %zu and %zu elements\n",
                python.c_str(), runs, elems, 4 * elems);
    for (const Shape& shape : std::vector<Shape>{{"fold String.concat", fold_concat},
                                                 {"fold f-string", fold_fstring},
                                                 {"fold at module level", fold_concat_top},
                                                 {"float chain", float_chain},
                                                 {"float nest chain", float_nest_chain},
                                                 {"float reads in a loop", float_reads}}) {
      const std::string src_small = dir + "/fold_small.orvel", src_large = dir + "/fold_large.orvel";
      const std::string py_small = dir + "/fold_small.py", py_large = dir + "/fold_large.py";
      if (!write_file(src_small, shape.make(elems)) || !write_file(src_large, shape.make(4 * elems)))
        return 1;
      if (!compile_to(orvel, src_small, py_small) || !compile_to(orvel, src_large, py_large)) {
        std::printf("%-22s does not compile\n", shape.name);
        continue;
      }
      Outcome a, b;
      for (int i = 0; i < runs; ++i) {
        Outcome o = run_python(python, py_small), p = run_python(python, py_large);
        if (i == 0 || o.cpu < a.cpu) a = o;
        if (i == 0 || p.cpu < b.cpu) b = p;
      }
      std::printf("%-22s %9s %9s %7.2f\n", shape.name, describe(a).c_str(), describe(b).c_str(),
                  b.cpu / std::max(a.cpu, 1e-3));
      for (const std::string& f : {src_small, src_large, py_small, py_large}) std::remove(f.c_str());
    }
  }

  if (only.empty() || only == "deep") {
    std::printf("\ndeep shapes: CPU seconds, peak resident size (10^6 bytes), status\n");
    struct Deep {
      const char* name;
      std::function<std::string(size_t)> make;
      size_t size;
    };
    for (const Deep& d : {Deep{"pipeline of Some", deep_pipeline, 20000},
                          Deep{"nested try", nested_try, 20000},
                          Deep{"nested try", nested_try, 10000},
                          Deep{"extern arrows", extern_arrows, 20000},
                          Deep{"payload arrows", ctor_arrows, 20000},
                          Deep{"nested f-strings", nested_fstrings, 300000},
                          Deep{"wide match", wide_match, 100000},
                          Deep{"open nests", open_nests, 1000},
                          Deep{"nested versions", nested_versions, 10},
                          Deep{"nested versions", nested_versions, 15},
                          Deep{"nested versions", nested_versions, 17},
                          Deep{"doubling pairs", doubling_pairs, 12},
                          Deep{"doubling pairs", doubling_pairs, 24},
                          Deep{"doubling pairs", doubling_pairs, 48},
                          Deep{"doubling functions", doubling_functions, 12},
                          Deep{"doubling functions", doubling_functions, 24},
                          Deep{"doubling functions", doubling_functions, 48},
                          Deep{"through a function", doubling_through_functions, 16},
                          Deep{"through a function", doubling_through_functions, 24},
                          Deep{"through a function", doubling_through_functions, 48},
                          Deep{"doubling records", doubling_records, 16},
                          Deep{"doubling records", doubling_records, 24},
                          Deep{"doubling wrapped", doubling_wrapped, 16},
                          Deep{"doubling wrapped", doubling_wrapped, 24},
                          Deep{"nested dup", nested_dup, 24},
                          Deep{"nested dup", nested_dup, 48}}) {
      const std::string file = dir + "/deep.orvel";
      if (!write_file(file, d.make(d.size))) return 1;
      for (const char* command : {"check", "compile"}) {
        Outcome o = run(orvel, command, file);
        std::printf("%-18s %6zu %-8s %s %7.0f MB  status %d %s\n", d.name, d.size, command,
                    describe(o).c_str(), o.peak_mb, o.status, o.error.c_str());
        std::fflush(stdout);
      }
    }
  }

  if (only.empty() || only == "generated") {
    const size_t lines = 300000;
    const std::string file = dir + "/generated.orvel";
    if (!write_file(file, bench::generate_source(lines))) return 1;
    for (const char* command : {"parse", "check", "compile"}) {
      Outcome o = best_of(runs, orvel, command, file);
      std::printf("generated %zu lines %-8s %s s  peak %.0f MB (10^6 bytes)  status %d %s\n", lines,
                  command, describe(o).c_str(), o.peak_mb, o.status, o.error.c_str());
      std::fflush(stdout);
    }
  }
  std::remove((dir + "/small.orvel").c_str());
  std::remove((dir + "/large.orvel").c_str());
  std::remove((dir + "/deep.orvel").c_str());
  std::remove((dir + "/generated.orvel").c_str());
  rmdir(dir.c_str());
  return 0;
}
