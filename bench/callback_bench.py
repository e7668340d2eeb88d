#!/usr/bin/env python3
"""The runtime's helpers that call the user's function, against the forms
that call it from C.

The list helpers call their function from a Python loop, and a partial
application is a Python closure, so that recursion through them is limited by
Python's recursion limit only (since 3.12 a call made from C, by `map`, `sum`,
`sorted(key=...)`, `functools.reduce` or a `functools.partial`, counts against
a C recursion limit of its own). This measures what that costs for shallow
calls: each helper, as `orvel compile` writes it for the interpreter that runs
this script, against the C-calling form it replaces (and a list
comprehension, the other Python-level form), on lists of 10 and of 100,000
elements, reporting the time per call and per element (the best of several
rounds) and the ratio helper / C form. Then the making and calling of a
partial application against `functools.partial`.

Run it under each Python to compare (`python3.12 bench/callback_bench.py
build/orvel`).
"""

import contextlib
import functools
import io
import os
import subprocess
import sys
import tempfile
import timeit

import bench_args

# Uses each helper once, so that the compiled module defines it.
PROGRAM = """\
let add a b = a + b
let inc = add 1
let xs = [3, 1, 2]
print (List.map inc xs, List.fold add 0 xs, List.filter (fun x -> x % 2 == 0) xs)
print (List.sumBy inc xs, List.exists (fun x -> x < 0) xs, List.forall (fun x -> x >= 0) xs)
print (List.sortBy (fun x -> 0 - x) xs)
"""


def step(x):
    return x + 1


def add(a, y):
    return a + y


def even(x):
    return x % 2 == 0


def negative(x):
    return x < 0


def natural(x):
    return x >= 0


def down(x):
    return -x


# name, the helper and its arguments, the C-calling form, a comprehension.
ROWS = [
    ("List.map", "_ov_map(step, xs)", "list(map(step, xs))", "[step(y) for y in xs]"),
    ("List.fold", "_ov_fold(add, 0, xs)", "functools.reduce(add, xs, 0)", None),
    ("List.filter", "_ov_filter(even, xs)", "list(filter(even, xs))",
     "[y for y in xs if even(y)]"),
    ("List.sumBy", "_ov_sum_by(step, xs)", "sum(map(step, xs))", "sum([step(y) for y in xs])"),
    ("List.exists", "_ov_exists(negative, xs)", "any(map(negative, xs))", None),
    ("List.forall", "_ov_forall(natural, xs)", "all(map(natural, xs))", None),
    ("List.sortBy", "_ov_sort_by(down, xs)", "sorted(xs, key=down)", None),
]


def helpers(orvel):
    """The compiled module's definitions, its top level run once."""
    target = "%d.%d" % sys.version_info[:2]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "uses.orvel")
        out = os.path.join(tmp, "uses.py")
        with open(src, "w") as f:
            f.write(PROGRAM)
        subprocess.run([orvel, "compile", src, "--target", target, "-o", out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out) as f:
            text = f.read()
    if "functools.partial(add" in text:
        sys.exit("the compiled module still makes a functools.partial:\n" + text)
    space = {"__name__": "uses"}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(text, "uses.py", "exec"), space)
    return space


def best(stmt, space, seconds, rounds):
    """Seconds per execution of `stmt`, the best of `rounds`."""
    timer = timeit.Timer(stmt, globals=space)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2))
    return min(timer.repeat(repeat=rounds, number=number)) / number


def main():
    parser = bench_args.parser(__doc__, rounds=5)
    parser.add_argument("orvel", metavar="ORVEL")
    args = parser.parse_args()
    rounds = args.rounds
    space = helpers(os.path.abspath(args.orvel))
    space.update(functools=functools, step=step, add=add, even=even, negative=negative,
                 natural=natural, down=down)
    print("Python %s" % sys.version.split()[0])
    print("%-12s %8s %12s %12s %12s %7s %7s" % (
        "helper", "n", "helper", "C form", "listcomp", "h/C", "lc/C"))
    for n, unit, scale in ((10, "ns/call", 1e9), (100000, "ns/elem", 1e9 / 100000)):
        space["xs"] = list(range(n, 0, -1))
        for name, helper, c_form, comp in ROWS:
            h = best(helper, space, 0.2, rounds)
            c = best(c_form, space, 0.2, rounds)
            lc = best(comp, space, 0.2, rounds) if comp else None
            print("%-12s %8d %9.1f %s %9.1f %s %12s %7.2f %7s" % (
                name, n, h * scale, unit[:2], c * scale, unit[:2],
                "%9.1f %s" % (lc * scale, unit[:2]) if lc else "-",
                h / c, "%.2f" % (lc / c) if lc else "-"))
    # Partial application: made and called once, and called when made.
    space["a"] = 1
    made = best("_ov_partial1_1(add, a)", space, 0.2, rounds)
    made_c = best("functools.partial(add, a)", space, 0.2, rounds)
    both = best("_ov_partial1_1(add, a)(2)", space, 0.2, rounds)
    both_c = best("functools.partial(add, a)(2)", space, 0.2, rounds)
    space["p"] = space["_ov_partial1_1"](add, 1)
    space["q"] = functools.partial(add, 1)
    call = best("p(2)", space, 0.2, rounds)
    call_c = best("q(2)", space, 0.2, rounds)
    print("%-28s %9s %9s %7s" % ("partial application", "closure", "partial", "ratio"))
    for what, x, y in (("made", made, made_c), ("made and called", both, both_c),
                       ("called", call, call_c)):
        print("%-28s %6.1f ns %6.1f ns %7.2f" % (what, x * 1e9, y * 1e9, x / y))


if __name__ == "__main__":
    main()
