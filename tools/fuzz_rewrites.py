#!/usr/bin/env python3
"""Differential fuzzer of the rewrites.

Generates programs from named forms that mix module-level `let mut`s, named
and lambda steps, folds nested in one another with shared accumulator names,
pipes, over-applied heads, decoders, and tuple and record accumulators; then
compiles each with every rewrite on, with the in-place accumulators off (fold
loops and those of self tail loops, ORVEL_NO_FOLD_OPT), with the decoder
rewrite off (ORVEL_NO_DECODE_OPT) and
with both off, for both targets, runs the 3.12 target under Python 3.12 and
the 3.11 target under Python 3.11, and checks that all eight runs print the
same and end the same way (status and the exception's class). Where a form
knows what its part of the program must print (the order of effects as
written), the runs must print that too.

Program i is a pure function of the seed, i and the forms named, and every
Python run has PYTHONHASHSEED=0, so a pass is reproducible; failures are
listed in the order of the programs whatever the number of workers.

  tools/fuzz_rewrites.py --orvel build/orvel --seed 1 --programs 40
  tools/fuzz_rewrites.py --orvel build/orvel --forms mut_step,shared_acc --programs 200
  tools/fuzz_rewrites.py --list-forms
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fuzz import find_python  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, extra environment; the last one, every rewrite off, is the reference.
CONFIGS = [
    ("on", {}),
    ("no-fold", {"ORVEL_NO_FOLD_OPT": "1"}),
    ("no-decode", {"ORVEL_NO_DECODE_OPT": "1"}),
    ("off", {"ORVEL_NO_FOLD_OPT": "1", "ORVEL_NO_DECODE_OPT": "1"}),
]
TARGETS = ("3.12", "3.11")


class Part:
    """Lines of a program (top level) and, where known, what they print."""

    def __init__(self, lines, expect=None):
        self.lines = lines
        self.expect = expect


def fold_call(rng, kind, step, init, xs):
    """A fold of `step` over `xs` written as a call or as a pipe."""
    if rng.randrange(2):
        return f"{kind} {step} {init} {xs}"
    return f"{xs} |> {kind} {step} {init}"


def source_of(kind, values):
    """`values` as the collection that `kind` folds over."""
    items = ", ".join(str(v) for v in values)
    if kind == "List.fold":
        return f"[{items}]"
    if kind == "Set.fold":
        return f"(Set.ofList [{items}])"
    return "(Map.ofList [" + ", ".join(f"({v}, {v * 10})" for v in values) + "])"


def step_params(kind, acc):
    return f"{acc} k v" if kind == "Map.fold" else f"{acc} x"


def element(kind):
    return "k" if kind == "Map.fold" else "x"


# ---- forms -------------------------------------------------------------------

def form_mut_step(rng, t):
    """A step that assigns a module's `let mut`, named (local or at module
    level) or a lambda, in a fold whose accumulator is a map, a set or a list,
    inside a function or a self-tail loop; the step reads the variable before
    writing it, or writes it first."""
    kind = rng.choice(["List.fold", "Map.fold", "Set.fold"])
    acc_kind = rng.choice(["map", "set", "list"])
    e = element(kind)
    write_first = rng.randrange(2)
    c = f"c{t}"
    if write_first:
        body = [f"{c} <- {e}"]
    else:
        body = [f"{c} <- {c} + {e}"]
    add = {"map": f"Map.add {e} {c} acc", "set": f"Set.add {c} acc",
           "list": f"List.concat acc [{c}]"}[acc_kind]
    init = {"map": "Map.empty", "set": "Set.empty", "list": "[]"}[acc_kind]
    values = rng.sample(range(1, 9), rng.choice([1, 2, 3]))
    where = rng.choice(["local", "module", "lambda"])
    lines = [f"let mut {c} = {rng.randrange(3)}"]
    params = step_params(kind, "acc")
    if where == "module":
        lines += [f"let step{t} {params} ="] + ["    " + b for b in body] + [f"    {add}"]
        step = f"step{t}"
    inner = []
    if where == "local":
        inner += [f"let step {params} ="] + ["    " + b for b in body] + [f"    {add}"]
        step = "step"
    elif where == "lambda":
        # A lambda's body is one expression: it assigns through a helper.
        lines += [f"let bump{t} {'k' if kind == 'Map.fold' else 'x'} ="]
        lines += ["    " + b for b in body] + [f"    {c}"]
        bumped = f"(bump{t} {e})"
        add = {"map": f"Map.add {e} {bumped} acc", "set": f"Set.add {bumped} acc",
               "list": f"List.concat acc [{bumped}]"}[acc_kind]
        step = f"(fun {params} -> {add})"
    fold = fold_call(rng, kind, step, init, "xs")
    if rng.randrange(3) == 0:
        # Around the fold, a loop of the function calling itself.
        lines += [f"let f{t} n xs ="] + ["    " + i for i in inner]
        lines += [f"    if n == 0 then {fold}", f"    else f{t} (n - 1) xs"]
        call = f"f{t} 2 {source_of(kind, values)}"
    else:
        lines += [f"let f{t} xs ="] + ["    " + i for i in inner] + [f"    {fold}"]
        call = f"f{t} {source_of(kind, values)}"
    lines += [f"print ({call}, {c})"]
    return Part(lines)


def nested_fold(rng, names, depth, t):
    """A fold whose list is made from the result of another fold, `depth` deep;
    accumulators named from `names`."""
    acc = rng.choice(names)
    x = rng.choice(["x", "x", "y"])
    kind = rng.choice(["list", "map", "set", "mapfold"])
    if depth == 0:
        src = rng.choice(["xs", "(List.map (fun k -> k + 1) xs)"])
    else:
        inner = nested_fold(rng, names, depth - 1, t)
        src = rng.choice([f"(Map.keys ({inner}))",
                          f"(List.map (fun k -> k * 2) (Map.keys ({inner})))"])
    if kind == "mapfold":
        step = f"(fun {acc} k v -> Map.add (k + v) {rng.randrange(3)} {acc})"
        return f"Map.fold {step} Map.empty (Map.ofList (List.map (fun k -> (k, 1)) {src}))"
    if kind == "set":
        step = f"(fun {acc} {x} -> Map.add ({x} % 4) (Map.findOr ({x} % 4) 0 {acc} + 1) {acc})"
    elif kind == "list":
        step = f"(fun {acc} {x} -> Map.add {x} (Map.len {acc}) {acc})"
    else:
        step = f"(fun {acc} {x} -> Map.add ({x} * 3) {x} {acc})"
    return f"List.fold {step} Map.empty {src}"


def form_shared_acc(rng, t):
    """Folds over the results of other folds, the accumulators of the inner
    and outer steps named alike (or not), in a function or at module level."""
    names = rng.choice([["m"], ["m"], ["acc"], ["m", "acc"]])
    expr = nested_fold(rng, names, rng.choice([1, 1, 2]), t)
    values = ", ".join(str(v) for v in rng.sample(range(1, 12), rng.choice([2, 3, 5])))
    if rng.randrange(3) == 0:
        return Part([f"let xs{t} = [{values}]",
                     f"let r{t} = {expr.replace('xs', f'xs{t}')}",
                     f"print (Map.len r{t}, r{t})"])
    return Part([f"let f{t} xs = {expr}", f"print (Map.len (f{t} [{values}]), f{t} [{values}])"])


def form_decode_pipe(rng, t):
    """A decoder whose field name is a `let mut` that computing the text
    assigns, the text piped in or passed as the call's argument."""
    key = f"key{t}"
    text = f"text{t}"
    decoder = rng.choice([f"(Decode.field {key} Decode.int)",
                          f"(Decode.field {key} (Decode.list Decode.int))",
                          f"(Decode.map (fun v -> v + 1) (Decode.field {key} Decode.int))"])
    payload = ('"{\\"a\\": 1, \\"b\\": 2}"' if "list" not in decoder
               else '"{\\"a\\": [1], \\"b\\": [2, 3]}"')
    lines = [f"let mut {key} = \"a\"", f"let {text} u =", f"    {key} <- \"b\"", f"    {payload}"]
    if rng.randrange(3):
        lines.append(f"print ({text} () |> Decode.decodeString {decoder})")
    else:
        lines.append(f"print (Decode.decodeString {decoder} ({text} ()))")
    return Part(lines)


def form_decode_raise(rng, t):
    """A decoder whose text raises while it is computed: the program stops
    with that exception whichever way the decoder is compiled."""
    decoder = rng.choice(["Decode.int", "(Decode.list Decode.int)", "(Decode.field \"a\" Decode.int)"])
    raiser = rng.choice([f"String.fromInt (1 // zero{t})", f"String.fromInt (7 % zero{t})"])
    lines = [f"let zero{t} = 0", f"let text{t} u = {raiser}"]
    if rng.randrange(2):
        lines.append(f"print (Decode.decodeString {decoder} (text{t} ()))")
    else:
        lines.append(f"print (text{t} () |> Decode.decodeString {decoder})")
    return Part(lines)


def form_over_applied(rng, t):
    """A head that takes fewer arguments than it is given, with an effect,
    applied to arguments with effects (one of them a fold): the head is
    computed first, then the arguments as written; the lambda a head returns,
    given one argument more than it takes, is called before that argument is
    computed. Or a head whose arity is
    found only at run time (a parameter, a list's element, what a call
    returns, a value piped into it or not), curried in stages that each have
    an effect, applied to inert and effectful arguments: what it logs is what
    evaluating the application left to right, each stage called once it has
    its arguments, logs."""
    log = f"log{t}"
    lines = [f"let mut {log} = []",
             f"let note{t} l x =", f"    {log} <- List.concat {log} [l]", "    x"]
    if rng.randrange(2):
        return run_time_arity(rng, t, lines)
    lines += [f"let mk{t} u =", f"    {log} <- List.concat {log} [\"mk\"]",
              "    fun a b -> a + List.len b",
              f"let add{t} a b = a + List.len b",
              f"let mkl{t} u =", "    fun a b ->", f"        {log} <- List.concat {log} [\"lam\"]",
              "        fun c -> a + b + List.len c"]
    fold = rng.choice([
        f"(List.fold (fun acc x -> List.concat acc [note{t} \"b\" x]) [] [1])",
        f"(note{t} \"b\" [2])",
        f"(Result.withDefault [] (try (note{t} \"b\" [3])))",
        f"([4] |> List.fold (fun acc x -> List.concat acc [note{t} \"b\" x]) [])",
    ])
    shape = rng.randrange(3)
    if shape == 2:
        # The lambda the head returns is called before the argument past its own.
        lines.append(f"let r{t} = mkl{t} () (note{t} \"a\" 1) 2 {fold}")
        lines.append(f"print {log}")
        return Part(lines, expect=[repr(["a", "lam", "b"])])
    if shape:
        head, first = f"mk{t} ()", "mk"
    else:
        head, first = f"(note{t} \"h\" add{t})", "h"
    lines.append(f"let r{t} = {head} (note{t} \"a\" 1) {fold}")
    lines.append(f"print {log}")
    return Part(lines, expect=[repr([first, "a", "b"])])


def run_time_arity(rng, t, lines):
    """The run-time-arity half of `over_applied`."""
    log = f"log{t}"
    count = rng.choice([2, 3, 3, 4])
    # The stages of the head: how many parameters each of its lambdas takes.
    stages = []
    while sum(stages) < count:
        stages.append(rng.randint(1, count - sum(stages)))
    params = iter(f"p{i}" for i in range(count))
    lines.append(f"let h{t} " + " ".join(next(params) for _ in range(stages[0])) + " =")
    for k in range(len(stages)):
        pad = "    " * (k + 1)
        lines.append(f"{pad}{log} <- List.concat {log} [\"h{k + 1}\"]")
        if k + 1 < len(stages):
            lines.append(f"{pad}fun " + " ".join(next(params) for _ in range(stages[k + 1])) +
                         " ->")
        else:
            lines.append(pad + " + ".join(f"p{i}" for i in range(count)))
    lines.append(f"let x{t} = 7")
    args, noisy = [], []
    for i in range(count):
        label = f"a{i + 1}"
        kind = rng.choice(["literal", "name", "note", "try", "fold"])
        noisy.append(label if kind in ("note", "try", "fold") else None)
        args.append({
            "literal": str(i + 1),
            "name": f"x{t}",
            "note": f"(note{t} \"{label}\" {i + 1})",
            "try": f"(Result.withDefault 0 (try (note{t} \"{label}\" {i + 1})))",
            "fold": f"(List.fold (fun acc x -> acc + note{t} \"{label}\" x) 0 [{i + 1}])",
        }[kind])
    applied = " ".join(args)
    head = rng.choice(["parameter", "element", "returned", "piped"])
    # The left-to-right evaluator: each argument's effect as it is computed
    # (a piped one's first), each stage's as soon as it has all its arguments.
    events = []
    if head == "piped":
        before = " ".join(args[:-1])
        lines.append(f"let r{t} = List.map (fun g -> {args[-1]} |> g {before}) [h{t}]")
        if noisy[-1]:
            events.append(noisy[-1])
        noisy[-1] = None
    elif head == "parameter":
        lines.append(f"let via{t} f = f {applied}")
        lines.append(f"let r{t} = via{t} h{t}")
    elif head == "element":
        lines.append(f"let r{t} = List.map (fun g -> g {applied}) [h{t}]")
    else:
        lines.append(f"let pick{t} u = note{t} \"pick\" h{t}")
        lines.append(f"let r{t} = pick{t} () {applied}")
        events.append("pick")
    stage, pending = 0, 0
    for label in noisy:
        if label:
            events.append(label)
        pending += 1
        if pending == stages[stage]:
            events.append(f"h{stage + 1}")
            stage, pending = stage + 1, 0
    lines.append(f"print {log}")
    return Part(lines, expect=[repr(events)])


def form_tuple_acc(rng, t):
    """A tuple accumulator of a map, a set and a number, taken apart in the
    step's parameter; its first value bound elsewhere and printed after, or
    each step's accumulator kept in a list that a `let mut` holds."""
    keep = rng.randrange(2)
    shared = rng.randrange(2)
    lines = []
    if shared:
        lines.append(f"let init{t} = (Map.ofList [(0, 0)], Set.ofList [9], 0)")
        init = f"init{t}"
    else:
        init = "(Map.empty, Set.empty, 0)"
    lines.append(f"let mut seen{t} = []")
    body = "(Map.add x n m, Set.add (x * 2) s, n + x)"
    if keep:
        lines += [f"let step{t} (m, s, n) x =", f"    seen{t} <- List.concat seen{t} [(m, s)]",
                  f"    {body}"]
        step = f"step{t}"
    else:
        step = f"(fun (m, s, n) x -> {body})"
    values = ", ".join(str(v) for v in rng.sample(range(1, 9), rng.choice([1, 2, 3])))
    lines.append(f"let f{t} xs = {fold_call(rng, 'List.fold', step, init, 'xs')}")
    lines.append(f"print (f{t} [{values}], seen{t})")
    if shared:
        lines.append(f"print init{t}")
    return Part(lines)


def form_record_acc(rng, t):
    """A record accumulator with a list field appended to and a number
    field, its first value bound elsewhere and printed after, captured by a
    closure, or each step's accumulator kept."""
    typ = f"St{t}"
    # Field names of their own: a field declared by two records is ambiguous.
    items, total, tags = f"items{t}", f"total{t}", f"tags{t}"
    lines = [f"type {typ} = {{ {items}: List int, {total}: int, {tags}: Set int }}",
             f"let start{t} = {typ} {{ {items} = [0], {total} = 0, {tags} = Set.empty }}",
             f"let mut seen{t} = []"]
    upd = rng.choice([f"{{ st with {items} = List.concat st.{items} [x], {total} = st.{total} + x }}",
                      f"{{ st with {items} = List.concat st.{items} [x] }}",
                      f"{{ st with {tags} = Set.add x st.{tags}, {total} = st.{total} + 1 }}"])
    how = rng.choice(["lambda", "keep", "closure"])
    if how == "keep":
        lines += [f"let step{t} st x =", f"    seen{t} <- List.concat seen{t} [st]", f"    {upd}"]
        step = f"step{t}"
    elif how == "closure":
        lines += [f"let step{t} st x =", f"    let later u = st.{items}",
                  f"    seen{t} <- List.concat seen{t} [later]", f"    {upd}"]
        step = f"step{t}"
    else:
        step = f"(fun st x -> {upd})"
    values = ", ".join(str(v) for v in rng.sample(range(1, 9), rng.choice([1, 2, 3])))
    lines.append(f"let f{t} xs = {fold_call(rng, 'List.fold', step, f'start{t}', 'xs')}")
    lines.append(f"print (f{t} [{values}], start{t})")
    if how == "closure":
        lines.append(f"print (List.map (fun g -> g ()) seen{t})")
    elif how == "keep":
        lines.append(f"print seen{t}")
    return Part(lines)


def form_pipe_effects(rng, t):
    """Piped folds whose steps call a counter that a `let mut` holds, the
    piped value computed before the operands ahead of it."""
    n = f"n{t}"
    lines = [f"let mut {n} = 0", f"let tick{t} u =", f"    {n} <- {n} + 1", f"    {n}"]
    exprs = [
        f"List.fold (fun s x -> (s |> Set.add (tick{t} ())) |> Set.add {n}) Set.empty [1, 2]",
        f"List.fold (fun m x -> (x |> Map.add (tick{t} ())) m) Map.empty [5, 6]",
        f"[1, 2] |> List.fold (fun acc x -> [{n}] |> List.concat (acc |> List.concat [tick{t} ()])) []",
        f"List.fold (fun acc x -> Map.add {n} (tick{t} ()) acc) Map.empty [1, 2]",
    ]
    lines.append(f"print ({rng.choice(exprs)}, {n})")
    return Part(lines)


def tail_fn(name, params, exit_expr, step_args, seen=None, reads=None):
    """`let name params =` a self tail loop: the exit when the counter `i`
    reaches zero, else a call of itself with `step_args`; with `seen`, each
    round first keeps its accumulator `acc` in that `let mut` list; with
    `reads`, a round reads the accumulator and may leave by the exit before
    it goes on."""
    lines = [f"let {name} {params} ="]
    if seen:
        lines.append(f"    {seen} <- List.concat {seen} [acc]")
    cont = f"{name} {step_args}"
    if reads and not exit_expr.startswith("\n"):
        cont = f"if {reads} then {exit_expr} else {cont}"
    if exit_expr.startswith("\n"):
        # A block exit: statements, then its value.
        body = exit_expr.strip("\n").split("\n")
        lines.append("    if i == 0 then")
        lines += ["        " + b for b in body]
        lines.append(f"    else {cont}")
    else:
        lines.append(f"    if i == 0 then {exit_expr} else {cont}")
    return lines


def form_tail_append(rng, t):
    """A self tail loop that appends to or extends a list parameter, over a
    counter or a list walked by `[x, *rest]`; the caller's list printed after,
    each round's list kept by a `let mut` or not."""
    f, base, seen = f"app{t}", f"base{t}", f"seen{t}"
    lines = [f"let {base} = [100, 101]", f"let mut {seen} = []"]
    step = rng.choice(["List.concat acc [i * 2]", "List.concat acc [i, i + 1]",
                       "List.concat (List.concat acc [i]) [List.len acc]"])
    exit_expr = rng.choice(["acc", "List.len acc", "List.rev acc", "(acc, List.sum acc)"])
    keep = seen if rng.randrange(3) == 0 else None
    if rng.randrange(2):
        lines += tail_fn(f, "i acc", exit_expr, f"(i - 1) ({step})", keep)
        n = rng.choice([0, 1, 3, 5])
        lines.append(f"print ({f} {n} {base}, {f} 2 [], {base}, {seen})")
    else:
        walk = step.replace("i * 2", "x").replace("i, i + 1", "x, x").replace("[i]", "[x]")
        lines += [f"let {f} xs acc =", "    match xs:", f"        case []: {exit_expr}",
                  f"        case [x, *rest]: {f} rest ({walk})"]
        values = ", ".join(str(v) for v in rng.sample(range(1, 9), rng.choice([0, 1, 3])))
        lines.append(f"print ({f} [{values}] {base}, {base})")
    return Part(lines)


FRONT_EXITS = ["acc", "List.rev acc", "List.len acc", "List.sum acc", "List.concat [0] acc",
               "List.rev (List.concat [i] acc)", "(List.head acc, List.len acc, acc)",
               "\nlet n = List.len acc\n(n, List.rev acc, acc)"]


def form_tail_front(rng, t):
    """A self tail loop that builds a list in front of a parameter, with any
    kind of exit (the list as it is, turned, counted, summed, extended,
    read in a block); called with the caller's list for no round or some,
    rebound to another list midway, kept by a `let mut`, or read by each
    round."""
    f, base, other, seen = f"front{t}", f"base{t}", f"other{t}", f"seen{t}"
    lines = [f"let {base} = [100, 101]", f"let {other} = [7, 8]", f"let mut {seen} = []"]
    exit_expr = rng.choice(FRONT_EXITS)
    item = rng.choice(["[i]", "[i * 3]"])
    step = rng.choice([f"List.concat {item} acc", f"List.concat [i] (List.concat [i * 10] acc)",
                       f"acc |> List.concat {item}"])
    args = f"(i - 1) ({step})"
    if rng.randrange(3) == 0:
        args = f"(i - 1) (if i == 2 then {other} else {step})"
    keep = seen if rng.randrange(4) == 0 else None
    reads = "List.len acc > 3" if rng.randrange(4) == 0 else None
    lines += tail_fn(f, "i acc", exit_expr, args, keep, reads)
    n = rng.choice([1, 3, 5])
    lines.append(f"print ({f} {n} {base}, {f} 0 {base}, {f} 2 [], {base}, {other}, {seen})")
    return Part(lines)


def form_tail_tuple(rng, t):
    """A self tail loop whose accumulator is a tuple of a list (appended or
    built in front), a map, a set or a string and a count, taken apart in
    the parameter or by a `match`."""
    f = f"tup{t}"
    kind = rng.choice(["append", "front", "map", "set", "string"])
    grow, start, show = {
        "append": ("List.concat xs [i]", "[5]", "xs"),
        "front": ("List.concat [i] xs", "[5]", "xs"),
        "map": ("Map.add (i % 3) i xs", "Map.ofList [(9, 9)]", "xs"),
        "set": ("Set.add (i % 4) xs", "Set.ofList [7]", "List.sort (Set.toList xs)"),
        "string": ("String.concat xs (String.fromInt i)", "\"<\"", "xs"),
    }[kind]
    exit_expr = rng.choice([f"({show}, k)", f"(k, {show})"])
    lines = [f"let start{t} = ({start}, 0)"]
    if rng.randrange(2):
        lines.append(f"let {f} i (xs, k) = if i == 0 then {exit_expr} else {f} (i - 1) ({grow}, k + 1)")
    else:
        lines += [f"let {f} i acc =", "    match acc:",
                  f"        case (xs, k): if i == 0 then {exit_expr} else {f} (i - 1) ({grow}, k + 1)"]
    shown = f"List.sort (Set.toList (fst start{t}))" if kind == "set" else f"fst start{t}"
    lines.append(f"print ({f} {rng.choice([0, 2, 4])} start{t}, {shown})")
    return Part(lines)


def form_tail_record(rng, t):
    """A record accumulator of a self tail loop, a list field appended to or
    built in front and a number field; the caller's record printed after,
    or each round's record kept."""
    typ, items, total = f"Rt{t}", f"ritems{t}", f"rtotal{t}"
    lines = [f"type {typ} = {{ {items}: List int, {total}: int }}",
             f"let start{t} = {typ} {{ {items} = [0], {total} = 0 }}", f"let mut seen{t} = []"]
    upd = rng.choice([f"{{ st with {items} = List.concat st.{items} [i], {total} = st.{total} + i }}",
                      f"{{ st with {total} = st.{total} + List.len st.{items}, "
                      f"{items} = List.concat st.{items} [i] }}",
                      f"{{ st with {items} = List.concat [i] st.{items} }}"])
    lines.append(f"let rec{t} i st =")
    if rng.randrange(3) == 0:
        lines.append(f"    seen{t} <- List.concat seen{t} [st]")
    lines.append(f"    if i == 0 then st else rec{t} (i - 1) {upd}")
    lines.append(f"print (rec{t} {rng.choice([0, 1, 3])} start{t}, start{t}, seen{t})")
    return Part(lines)


def form_tail_group(rng, t):
    """Groups of a map grown by a self tail loop walking a list: lists read
    by `Map.findOr` or `Map.tryFind`, or sets, stored back at the same key;
    the caller's map printed after, or a group kept elsewhere."""
    f, start = f"grp{t}", f"gstart{t}"
    kind = rng.choice(["findOr", "tryFind", "set"])
    lines = []
    if kind == "set":
        lines.append(f"let {start} = Map.ofList [(0, Set.ofList [30])]")
        grow = "Map.add (x % 3) (Set.add x (Map.findOr (x % 3) Set.empty m)) m"
        show = f"Map.toList (Map.map (fun k s -> List.sort (Set.toList s)) ({{}}))"
    else:
        lines.append(f"let {start} = Map.ofList [(0, [30])]")
        show = "Map.toList ({})"
        if kind == "findOr":
            grow = "Map.add (x % 3) (List.concat (Map.findOr (x % 3) [] m) [x]) m"
        else:
            grow = None
    lines += [f"let {f} xs m =", "    match xs:", "        case []: m"]
    if grow:
        lines.append(f"        case [x, *rest]: {f} rest ({grow})")
    else:
        lines += ["        case [x, *rest]:", "            match Map.tryFind (x % 3) m:",
                  f"                case Some l: {f} rest (Map.add (x % 3) (List.concat l [x]) m)",
                  f"                case None: {f} rest (Map.add (x % 3) [x] m)"]
    values = ", ".join(str(v) for v in rng.sample(range(1, 12), rng.choice([0, 2, 5])))
    lines.append(f"print ({show.format(f'{f} [{values}] {start}')}, {show.format(start)})")
    return Part(lines)


def form_tail_string(rng, t):
    """A string built by a self tail loop with `String.concat` or an
    f-string holding the accumulator first, over a counter or a walked list;
    a closure of a round keeps the string or not."""
    f = f"str{t}"
    piece = rng.choice(["String.concat s (String.fromInt (i % 10))", "f\"{s}{i % 10}\"",
                        "f\"{s}<{i}>\""])
    lines = []
    if rng.randrange(3) == 0:
        lines += [f"let {f} i s fs =",
                  f"    if i == 0 then (s, List.map (fun g -> g ()) fs) "
                  f"else {f} (i - 1) ({piece}) (List.concat fs [fun u -> s])",
                  f"print ({f} {rng.choice([0, 3])} \"<\" [])"]
    else:
        lines += [f"let {f} i s = if i == 0 then s else {f} (i - 1) ({piece})",
                  f"print ({f} {rng.choice([0, 1, 4])} \">\")"]
    return Part(lines)


def form_fold_front(rng, t):
    """A fold that builds a list in front of its accumulator, then anything
    reads the list; from `[]` or the caller's list, alone or beside a count
    in a tuple, rebuilt from a literal in one branch, or read by the step."""
    base = f"fbase{t}"
    lines = [f"let {base} = [100, 101]"]
    init = rng.choice(["[]", base])
    step = rng.choice([
        "(fun acc x -> List.concat [x] acc)",
        "(fun acc x -> if x % 2 == 0 then List.concat [x * 10] acc else acc)",
        "(fun acc x -> if x == 3 then [9, 8] else List.concat [x] (List.concat [x + 1] acc))",
        "(fun acc x -> if List.len acc > 2 then acc else List.concat [x] acc)",
    ])
    values = ", ".join(str(v) for v in rng.sample(range(1, 9), rng.choice([0, 1, 4])))
    fold = fold_call(rng, "List.fold", step, init, f"[{values}]")
    after = rng.choice(["{}", "List.rev ({})", "List.len ({})", "List.concat ({}) [1]"])
    if rng.randrange(4) == 0:
        fold = (f"List.fold (fun (ys, n) x -> (List.concat [x] ys, n + 1)) ({init}, 0) "
                f"[{values}]")
        after = rng.choice(["{}", "List.rev (fst ({}))"])
    lines.append(f"let f{t} u = {after.format(fold)}")
    lines.append(f"print (f{t} (), {base})")
    return Part(lines)


# Every form by its name, for --forms, with the faults each was made to find
# (seed 1, one form at a time, programs 0..11, on the rewrites before they
# were mended):
#   mut_step      a step's assignment to a module's `let mut` moved into a
#                 function without its `global`: UnboundLocalError, or the
#                 module's value left unchanged (8 of 12)
#   shared_acc    an inner fold's loop rebinding and filling the outer fold's
#                 accumulator of the same name (11 of 12)
#   decode_pipe   the decoder read before the piped text is computed (11 of 12)
#   decode_raise  an exception of computing the text turned into `Error`
#                 (12 of 12)
#   over_applied  the head computed after the arguments, with the rewrite on
#                 and, by the written order, in every configuration (11 of 12);
#                 a head of run-time arity called after every argument was
#                 computed
# tuple_acc, record_acc and pipe_effects guard the in-place planning of tuple
# and record accumulators (a first value held elsewhere, an accumulator kept
# or captured by a closure must stay as it was). The tail_* forms and
# fold_front compare the in-place accumulators of self tail loops and of
# folds with their copying form (the fold switch turns both off); with the
# exit's check that the loop made the list taken out, so that an exit turns
# the caller's list too, tail_front, tail_append and fold_front fail 6 of 24.
FORMS = {
    "mut_step": form_mut_step,
    "shared_acc": form_shared_acc,
    "decode_pipe": form_decode_pipe,
    "decode_raise": form_decode_raise,
    "over_applied": form_over_applied,
    "tuple_acc": form_tuple_acc,
    "record_acc": form_record_acc,
    "pipe_effects": form_pipe_effects,
    "tail_append": form_tail_append,
    "tail_front": form_tail_front,
    "tail_tuple": form_tail_tuple,
    "tail_record": form_tail_record,
    "tail_group": form_tail_group,
    "tail_string": form_tail_string,
    "fold_front": form_fold_front,
}


def make_program(seed, index, forms):
    """Program `index`: one to three parts of the forms named, each preceded
    by a line that marks where its output starts."""
    rng = random.Random(f"{seed}:{index}:{','.join(forms)}")
    parts = []
    lines = []
    for k in range(rng.choice([1, 1, 2, 3])):
        name = rng.choice(forms)
        part = FORMS[name](rng, f"_{k}")
        parts.append((name, part))
        lines.append(f"print \"--- {k} {name}\"")
        lines.extend(part.lines)
    return parts, "\n".join(lines) + "\n"


# ---- running ------------------------------------------------------------------

def outcome(proc):
    """What a run shows: its output, its status and the exception's class."""
    if proc is None:
        return ("timeout",)
    last = proc.stderr.decode(errors="replace").strip().splitlines()[-1:]
    kind = last[0].split(":")[0] if last and proc.returncode != 0 else ""
    return (proc.stdout.decode(errors="replace"), proc.returncode, kind)


def run(cmd, env, cwd, timeout):
    try:
        return subprocess.run(cmd, env=env, cwd=cwd, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def check_program(orvel, pythons, parts, text, timeout):
    """The first difference found, or None."""
    with tempfile.TemporaryDirectory(prefix="orvel_rewrites_") as work:
        src = os.path.join(work, "p.orvel")
        with open(src, "w") as f:
            f.write(text)
        results = {}
        for config, extra in CONFIGS:
            env = dict(os.environ, PYTHONHASHSEED="0")
            for var in ("ORVEL_NO_FOLD_OPT", "ORVEL_NO_DECODE_OPT"):
                env.pop(var, None)
            env.update(extra)
            for target in TARGETS:
                out = os.path.join(work, f"{config}-{target}.py")
                proc = run([orvel, "compile", src, "-o", out, "--target", target], env, work,
                           timeout)
                if proc is None or proc.returncode != 0:
                    why = "no answer" if proc is None else \
                        proc.stderr.decode(errors="replace").strip().splitlines()[:1]
                    return f"compile ({config}, {target}) fails: {why}"
                results[(config, target)] = outcome(run([pythons[target], out], env, work,
                                                        timeout))
        ref = results[("off", "3.12")]
        for key, got in results.items():
            if got != ref:
                return f"{key[0]} under {key[1]}: {difference(got, ref)}"
        if ref[0] == "timeout":
            return "every configuration overruns the time bound"
        # Each part's output, by its mark, against what the form says it prints.
        sections = {}
        current = None
        for line in ref[0].splitlines():
            if line.startswith("--- "):
                current = int(line.split()[1])
                sections[current] = []
            elif current is not None:
                sections[current].append(line)
        for k, (name, part) in enumerate(parts):
            if part.expect is not None and k in sections and sections[k] != part.expect:
                return f"part {k} ({name}) prints {sections[k]}, written order gives {part.expect}"
        return None


def difference(got, ref):
    """The first line, status or exception that differs from the reference
    (every rewrite off under 3.12)."""
    if got[0] == "timeout" or ref[0] == "timeout":
        return "overruns the time bound" if got[0] == "timeout" else "the reference overruns"
    ending = ""
    if got[1:] != ref[1:]:
        ending = (f"ends with status {got[1]} {got[2]}".strip() +
                  " (rewrites off: " + f"{ref[1]} {ref[2]}".strip() + "); ")
    lines, want = got[0].splitlines(), ref[0].splitlines()
    for i in range(max(len(lines), len(want))):
        a = lines[i] if i < len(lines) else "(nothing)"
        b = want[i] if i < len(want) else "(nothing)"
        if a != b:
            # The part the line belongs to, by the last mark before it.
            part = next((l for l in reversed(want[:i + 1]) if l.startswith("--- ")), "")
            return f"{ending}{part.strip('- ')}: prints {a[:160]!r}, rewrites off {b[:160]!r}"
    return ending.rstrip("; ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orvel", default=os.path.join(ROOT, "build", "orvel"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--programs", type=int, default=40)
    parser.add_argument("--start", type=int, default=0, help="index of the first program")
    parser.add_argument("--forms", default="all",
                        help="comma-separated form names, or `all`")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--out", help="keep each failing program in this directory")
    parser.add_argument("--list-forms", action="store_true")
    parser.add_argument("--show", type=int, help="print program N and stop")
    args = parser.parse_args()

    if args.list_forms:
        for name, fn in FORMS.items():
            print(f"{name}: {' '.join(fn.__doc__.split())}")
        return
    forms = list(FORMS) if args.forms == "all" else args.forms.split(",")
    for name in forms:
        if name not in FORMS:
            sys.exit(f"fuzz_rewrites: no form {name!r} (see --list-forms)")
    if args.show is not None:
        print(make_program(args.seed, args.show, forms)[1], end="")
        return
    pythons = {v: find_python(v) for v in TARGETS}
    for version, path in pythons.items():
        if not path:
            sys.exit(f"fuzz_rewrites: no Python {version} found")
    orvel = os.path.abspath(args.orvel)
    if not os.access(orvel, os.X_OK):
        sys.exit(f"fuzz_rewrites: {orvel} is not an executable")

    def one(index):
        parts, text = make_program(args.seed, index, forms)
        return index, parts, text, check_program(orvel, pythons, parts, text, args.timeout)

    indices = range(args.start, args.start + args.programs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = sorted(pool.map(one, indices), key=lambda r: r[0])
    failures = 0
    for index, parts, text, failure in results:
        if not failure:
            continue
        failures += 1
        names = ", ".join(name for name, _ in parts)
        print(f"FAIL program {index} ({names}): {failure}")
        if args.out:
            os.makedirs(args.out, exist_ok=True)
            path = os.path.join(args.out, f"seed{args.seed}_program{index}.orvel")
            with open(path, "w") as f:
                f.write(text)
            print(f"     kept as {path}")
    print(f"fuzz_rewrites: seed {args.seed}, forms {','.join(forms)}, programs "
          f"{args.start}..{args.start + args.programs - 1}: {failures} failing")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
