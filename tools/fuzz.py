#!/usr/bin/env python3
"""Mutation fuzzer for orvel.

Mutates the programs under tests/programs and examples at line and token level
and checks, for every input, that

  * `parse`, `check` and `compile` end with status 0 or 1 within the time bound
    and print no sanitizer report;
  * the canonical text that `parse` prints parses back to the same text;
  * a program that `check` accepts compiles for both targets (3.12, 3.11) to
    Python that py_compile accepts under 3.12 (both targets) and 3.11 (the 3.11
    target); one that `check` refuses as nested too deeply for Python, `compile`
    refuses with the same error, writing nothing;
  * such a program prints the same under both targets (stdout and whether it
    succeeded; a run that overruns its time bound is not compared), and one
    that mentions a fold prints the same again with the fold rewrite off.

Input i is a pure function of the seed and i, so a run is reproducible whatever
the number of workers. Failures are minimised by lines, then by tokens, and kept
under the output directory with the failure's description.

  tools/fuzz.py --orvel build-asan/orvel --seed 1 --inputs 200
  tools/fuzz.py --orvel build-asan/orvel --seed 7 --seconds 3600 --jobs 2
  tools/fuzz.py --orvel build/orvel --replay some_input.orvel
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KEYWORDS = [b"let", b"mut", b"pure", b"fun", b"if", b"then", b"elif", b"else", b"match", b"case",
            b"type", b"module", b"import", b"extern", b"measure", b"opaque", b"try", b"not",
            b"and", b"or", b"with", b"true", b"false", b"in", b"for", b"yield", b"return",
            b"let!", b"do!", b"return!", b"yield!", b"seq {", b"result {", b"option {",
            b"async {", b"_", b"?", b"?h"]
OPERATORS = [b"+", b"-", b"*", b"/", b"//", b"%", b"**", b"==", b"!=", b"<", b">", b"<=",
             b">=", b"|>", b"<|", b">>", b"<<", b"<-", b"->", b"=", b":", b",", b".", b"|",
             b"(", b")", b"[", b"]", b"{", b"}", b"(+)", b"::", b"<m>", b"<m/s^2>"]
ODD_BYTES = [b"\x00", b"\xff", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\t", b"\r", b"\x0c",
             b"\xc2\xa0", b"\xe2\x80\xa8", b"\\", b"\"", b"f\"{", b"}\"", b"#", b"##"]
NUMBERS = [b"0", b"1", b"-1", b"2147483648", b"99999999999999999999999999", b"1e309", b"0.0",
           b"1_000", b"0x7fffffffffffffff", b"0b101", b"1.5e-7", b"9223372036854775808"]
# Shapes that stress nesting and length in every later stage.
DEEP_SHAPES = [
    lambda n: b"(" * n + b"1" + b")" * n,
    lambda n: b"[" * n + b"1" + b"]" * n,
    lambda n: b"1" + b" + 1" * n,
    lambda n: b"- " * n + b"1",
    lambda n: b"0" + b" |> (fun x -> x)" * n,
    lambda n: b"not " * n + b"true",
    lambda n: b"(fun x -> " * n + b"x" + b")" * n,
    lambda n: b"if true then 1 " + b"elif false then 2 " * n + b"else 3",
    lambda n: b"Some " * n + b"1",
    lambda n: b"(1, " * n + b"2" + b")" * n,
    lambda n: b"(match 1: case _: " * n + b"1" + b")" * n,
    lambda n: b"match 1: case 0: 0 case _: " * n + b"1",
    lambda n: b"fun x -> " * n + b"match x: case _: x",
    lambda n: b"if true then " * n + b"match 1: case _: 1" + b" else 2" * n,
    lambda n: b"f\"{" * n + b"1" + b"}\"" * n,
]
# Declarations whose written types nest or chain deeply, and a type that
# holds itself at ever larger arguments, decoded.
DEEP_DECLS = [
    lambda n: b"extern deep_f: int" + b" -> int" * n + b" = g",
    lambda n: b"type DeepT = DeepC (int" + b" -> int" * n + b")",
    lambda n: b"type DeepR = { deep: int" + b" -> int" * n + b" }",
    lambda n: b"extern deep_l: " + b"List (" * n + b"int" + b")" * n,
    lambda n: b"type DeepU = DeepD " + b"(int, " * n + b"int" + b")" * n,
    lambda n: (b"type Nest a = Leaf a | Node (Nest (Option a))\n"
               b"let deep_nest = match Decode.decodeString Decode.auto \"1\": "
               b"case Ok (Leaf x): x + 0 case _: 0"),
]

TOKEN_RE = re.compile(
    rb"[A-Za-z_][A-Za-z0-9_']*[!]?|[0-9][0-9_.eExXbBoOa-fA-F]*|\"(?:\\.|[^\"\\\n])*\"|"
    rb"\|>|<\||>>|<<|->|<-|//|\*\*|==|!=|<=|>=|\s+|.", re.S)

SANITIZER_MARKS = (b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer",
                   b"runtime error:", b"MemorySanitizer", b"ThreadSanitizer")


def corpus_files():
    files = []
    for top in ("tests/programs", "examples"):
        for dirpath, _dirs, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if name.endswith(".orvel"):
                    files.append(os.path.join(dirpath, name))
    files.sort()
    out = []
    for path in files:
        with open(path, "rb") as f:
            out.append((os.path.relpath(path, ROOT), f.read()))
    return out


# ---- mutations -------------------------------------------------------------

def split_lines(text):
    return text.split(b"\n")


def tokens(text):
    return TOKEN_RE.findall(text)


def pick_line(rng, lines):
    return rng.randrange(len(lines)) if lines else 0


def m_delete_lines(rng, text, corpus):
    lines = split_lines(text)
    i = pick_line(rng, lines)
    del lines[i:i + rng.choice([1, 1, 2, 3])]
    return b"\n".join(lines)


def m_duplicate_lines(rng, text, corpus):
    lines = split_lines(text)
    i = pick_line(rng, lines)
    n = rng.choice([1, 1, 2, 4])
    lines[i:i] = lines[i:i + n] * rng.choice([1, 1, 3])
    return b"\n".join(lines)


def m_swap_lines(rng, text, corpus):
    lines = split_lines(text)
    if len(lines) < 2:
        return text
    i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
    lines[i], lines[j] = lines[j], lines[i]
    return b"\n".join(lines)


def m_reindent(rng, text, corpus):
    lines = split_lines(text)
    i = pick_line(rng, lines)
    line = lines[i].lstrip(b" ")
    indent = len(lines[i]) - len(line)
    choice = rng.randrange(5)
    if choice == 0:
        indent += 4
    elif choice == 1:
        indent = max(0, indent - 4)
    elif choice == 2:
        indent += rng.choice([1, 2, 3])
    elif choice == 3:
        indent = 0
    else:
        lines[i] = b"\t" + line
        return b"\n".join(lines)
    lines[i] = b" " * indent + line
    return b"\n".join(lines)


def insert_token(rng, text, word):
    toks = tokens(text)
    i = rng.randrange(len(toks) + 1)
    toks.insert(i, b" " + word + b" ")
    return b"".join(toks)


def m_insert_keyword(rng, text, corpus):
    return insert_token(rng, text, rng.choice(KEYWORDS))


def m_insert_operator(rng, text, corpus):
    return insert_token(rng, text, rng.choice(OPERATORS))


def m_token_edit(rng, text, corpus):
    toks = tokens(text)
    if not toks:
        return text
    i = rng.randrange(len(toks))
    choice = rng.randrange(5)
    if choice == 0:
        del toks[i]
    elif choice == 1:
        toks.insert(i, toks[i])
    elif choice == 2 and i + 1 < len(toks):
        toks[i], toks[i + 1] = toks[i + 1], toks[i]
    elif choice == 3:
        words = [t for t in toks if re.match(rb"[A-Za-z_]", t)]
        if words:
            toks[i] = rng.choice(words)
    else:
        toks[i] = rng.choice(NUMBERS)
    return b"".join(toks)


def m_splice(rng, text, corpus):
    _name, other = rng.choice(corpus)
    lines, others = split_lines(text), split_lines(other)
    a = rng.randrange(len(others))
    b = min(len(others), a + rng.choice([1, 3, 8, 30]))
    i = pick_line(rng, lines)
    lines[i:i] = others[a:b]
    return b"\n".join(lines)


def m_deepen(rng, text, corpus):
    lines = split_lines(text)
    n = rng.choice([10, 100, 200, 255, 256, 257, 300, 1000, 3000])
    shape = rng.choice(DEEP_SHAPES)(n)
    choice = rng.randrange(5)
    if choice == 4:
        # A declaration with a deep or long written type.
        m = rng.choice([10, 255, 1000, 1001, 3000, 20000])
        lines.append(rng.choice(DEEP_DECLS)(m))
        return b"\n".join(lines)
    if choice == 0:
        # A new top-level binding of the shape.
        lines.append(b"let deep_" + str(n).encode() + b" = " + shape)
        if rng.randrange(2):
            lines.append(b"print deep_" + str(n).encode())
        return b"\n".join(lines)
    if choice == 1:
        # Nested blocks: an indentation ladder.
        depth = rng.choice([20, 99, 100, 101, 120, 300])
        body = [b"let nest u ="]
        for d in range(depth):
            body.append(b"    " * (d + 1) + b"if u then")
        body.append(b"    " * (depth + 1) + b"1")
        for d in reversed(range(depth)):
            body.append(b"    " * (d + 1) + b"else")
            body.append(b"    " * (d + 2) + b"2")
        lines.extend(body)
        return b"\n".join(lines)
    if choice == 2:
        # Wrap one operand of a line in many parentheses.
        i = pick_line(rng, lines)
        toks = tokens(lines[i])
        spots = [k for k, t in enumerate(toks) if re.match(rb"[A-Za-z0-9_\"]", t)]
        if spots:
            k = rng.choice(spots)
            toks[k] = b"(" * n + toks[k] + b")" * n
            lines[i] = b"".join(toks)
        return b"\n".join(lines)
    # Replace an operand of a line by the shape.
    i = pick_line(rng, lines)
    toks = tokens(lines[i])
    spots = [k for k, t in enumerate(toks) if re.match(rb"[0-9]", t)]
    if spots:
        toks[rng.choice(spots)] = b"(" + shape + b")"
        lines[i] = b"".join(toks)
    return b"\n".join(lines)


def m_long_line(rng, text, corpus):
    lines = split_lines(text)
    i = pick_line(rng, lines)
    toks = tokens(lines[i]) if lines else []
    if len(toks) < 2:
        return text
    a = rng.randrange(len(toks))
    b = min(len(toks), a + rng.choice([1, 2, 4]))
    lines[i] = b"".join(toks[:b] + toks[a:b] * rng.choice([50, 500, 5000]) + toks[b:])
    return b"\n".join(lines)


def m_odd_bytes(rng, text, corpus):
    i = rng.randrange(len(text) + 1)
    return text[:i] + rng.choice(ODD_BYTES) + text[i:]


def m_crlf(rng, text, corpus):
    if rng.randrange(2):
        return text.replace(b"\n", b"\r\n")
    lines = split_lines(text)
    i = pick_line(rng, lines)
    lines[i] += b"\r"
    return b"\n".join(lines)


# Every statement form, each a list of lines indented from 0; `total` is a
# mutable local and `n` an int in every context they are put in.
STATEMENT_FORMS = [
    [b"let a = n + 1"],
    [b"let mut b = n", b"b <- b + 1"],
    [b"total <- total + 1"],
    [b"total <- if n > 0 then", b"    let d = n * 2", b"    d", b"else 0"],
    [b"total <- if n > 0 then n elif n < 0 then", b"    let d = 0 - n", b"    d", b"else",
     b"    let e = 1", b"    e"],
    [b"total <- match n:", b"    case 0: 1", b"    case _:", b"        let e = n", b"        e"],
    [b"total <- (fun x -> x + 1) n"],
    [b"?h"],
    [b"(?h)"],
    [b"?"],
    [b"print n"],
    [b"(print n)"],
    [b"ignore (total + n)"],
    [b"if n > 0 then", b"    print 1", b"else", b"    print 2"],
    [b"match n:", b"    case 0: print 0", b"    case _:", b"        let q = n", b"        print q"],
    [b"let g x =", b"    let y = x + n", b"    y"],
    [b"let k = fun x ->", b"    let z = x", b"    z"],
    [b"let h = fun x -> x + n"],
    [b"total <- total <- 2"],
    [b"(-n)"],
    [b"[n, total]"],
    [b"{ r with f = n }"],
]


def statement_block(rng, indent):
    """A block of statement forms at `indent` spaces, ending with an expression."""
    pad = b" " * indent
    lines = [pad + b"let mut total = 0"]
    for form in rng.sample(STATEMENT_FORMS, rng.choice([1, 2, 4, 8])):
        lines.extend(pad + line for line in form)
    lines.append(pad + b"total")
    return lines


def statement_context(rng, index):
    """A top-level function that puts statement forms in a block, a match arm,
    an if branch or a lambda body."""
    name = b"stmts_" + str(index).encode()
    choice = rng.randrange(4)
    if choice == 0:
        return [b"let " + name + b" n ="] + statement_block(rng, 4)
    if choice == 1:
        return ([b"let " + name + b" n =", b"    match n:", b"        case 0:"] +
                statement_block(rng, 12) + [b"        case _: 0"])
    if choice == 2:
        return ([b"let " + name + b" n =", b"    if n > 0 then"] + statement_block(rng, 8) +
                [b"    else"] + statement_block(rng, 8))
    return [b"let " + name + b" = fun n ->"] + statement_block(rng, 4)


def m_statement_forms(rng, text, corpus):
    """Appends functions whose blocks, arms and lambdas hold every kind of
    statement, so that the canonical printer's layout of each is read back."""
    lines = split_lines(text)
    for i in range(rng.choice([1, 2, 3])):
        lines.append(b"")
        lines.extend(statement_context(rng, i))
    return b"\n".join(lines)


# Declarations of one name again, of another kind or at another arity, with
# reads and writes of their fields and constructors between and around them:
# the checker must keep the first declaration of a name and refuse the rest.
REDECLARE_TYPES = [b"R", b"S", b"Option", b"Exception", b"List", b"Shape"]
REDECLARE_FIELDS = [b"a", b"b", b"errorKind", b"value"]
REDECLARE_CTORS = [b"C", b"D", b"Some", b"Ok", b"Circle", b"R"]
REDECLARE_DECLS = [
    lambda t, f, g, c, d: b"type " + t + b" = { " + f + b": int }",
    lambda t, f, g, c, d: b"type " + t + b" = { " + f + b": float, " + g + b": string }",
    lambda t, f, g, c, d: b"type " + t + b" x = { " + f + b": x, " + g + b": List x }",
    lambda t, f, g, c, d: b"type " + t + b" = " + c + b" int | " + d,
    lambda t, f, g, c, d: b"type " + t + b" x = " + c + b" x | " + d + b" (" + t + b" x)",
    lambda t, f, g, c, d: b"opaque type " + t + b" = int",
    lambda t, f, g, c, d: b"extern type " + t,
]
REDECLARE_USES = [
    lambda i, t, f, g, c, d: [b"let get" + i + b" r = r." + f],
    lambda i, t, f, g, c, d: [b"let make" + i + b" = " + t + b" { " + f + b" = 1 }"],
    lambda i, t, f, g, c, d: [b"let make" + i + b" = " + t + b" { " + f + b" = 1.5, " + g +
                              b" = \"x\" }"],
    lambda i, t, f, g, c, d: [b"let upd" + i + b" r = { r with " + f + b" = 2 }"],
    lambda i, t, f, g, c, d: [b"let take" + i + b" (" + t + b" { " + f + b" = v }) = v"],
    lambda i, t, f, g, c, d: [b"let pick" + i + b" x =", b"    match x:",
                              b"        case " + c + b" n: n", b"        case _: 0"],
    lambda i, t, f, g, c, d: [b"let cases" + i + b" x =", b"    match x:",
                              b"        case " + c + b" _: 1", b"        case " + d + b": 2"],
    lambda i, t, f, g, c, d: [b"print (" + c + b" 1)"],
    lambda i, t, f, g, c, d: [b"print " + d],
    lambda i, t, f, g, c, d: [b"let " + c + b" = 3"],
    lambda i, t, f, g, c, d: [b"let " + d + b" x = x + 1"],
    lambda i, t, f, g, c, d: [b"print (get" + i + b" (make" + i + b"))"],
    lambda i, t, f, g, c, d: [b"let both" + i + b" r = (r." + f + b", r." + g + b")"],
    lambda i, t, f, g, c, d: [b"print (Set.ofList [" + c + b" 1])"],
    lambda i, t, f, g, c, d: [b"print (Encode.auto (make" + i + b"))"],
]


def redeclare_lines(rng):
    """Declarations sharing a few names, and uses of them, in random order."""
    names = lambda pool: rng.choice(pool[:rng.choice([1, 2, len(pool)])])
    out = []
    for k in range(rng.choice([2, 3, 5, 8])):
        t, f, g = names(REDECLARE_TYPES), names(REDECLARE_FIELDS), names(REDECLARE_FIELDS)
        c, d = names(REDECLARE_CTORS), names(REDECLARE_CTORS)
        if rng.randrange(2):
            out.append([rng.choice(REDECLARE_DECLS)(t, f, g, c, d)])
        else:
            i = str(rng.randrange(3)).encode()
            out.append(rng.choice(REDECLARE_USES)(i, t, f, g, c, d))
    return out


def m_redeclare(rng, text, corpus):
    """Puts groups of declarations and uses sharing names between the lines of
    `text`, or appends them, so that uses sit before, between and after."""
    lines = split_lines(text)
    for group in redeclare_lines(rng):
        if rng.randrange(3) == 0:
            i = pick_line(rng, lines)
            # Only between top-level items, so that the layout still holds.
            while i < len(lines) and lines[i][:1] in (b" ", b"\t"):
                i += 1
            lines[i:i] = group
        else:
            lines.extend(group)
    return b"\n".join(lines)


# Lambdas, ifs and matches applied directly to an argument, nested in their
# own bodies: the source costs the parser one level a nest, and so must the
# canonical text.
APPLIED_NESTS = [
    lambda n: b"(fun x -> " * n + b"x" + b") 1" * n,
    lambda n: b"(fun x y -> " * n + b"x" + b") 1 2" * n,
    lambda n: b"(if true then fun x -> " * n + b"x" + b" else fun x -> x) 1" * n,
    lambda n: b"(match 1: case _: fun x -> " * n + b"x" + b") 1" * n,
    lambda n: b"[(fun x -> " * n + b"x" + b") 1]" * n,
]


def m_applied_nests(rng, text, corpus):
    """Appends a binding of an applied nest at a depth near the parser's limit."""
    lines = split_lines(text)
    n = rng.choice([1, 2, 60, 120, 127, 128, 129, 200, 250, 255, 256, 257])
    lines.append(b"let applied_" + str(n).encode() + b" = " + rng.choice(APPLIED_NESTS)(n))
    return b"\n".join(lines)


# Folds that the rewrite turns into loops, each a list of top-level lines
# with `@` for a suffix that keeps its names apart: chains whose operands
# have effects (a counter, and a `let mut` read beside a call that assigns
# it), named folders read at a float, whose integer literals follow the
# version read, and a tuple accumulator taken apart in the folder's parameter
# whose numbers are rebound beside a map. `check` compares what they print with the rewrite on and off.
FOLD_FORMS = [
    [b"let mut fold_n@ = 0", b"let fold_tick@ u =", b"    fold_n@ <- fold_n@ + 1", b"    fold_n@",
     b"print (List.fold (fun acc x -> Map.add x (fold_tick@ ()) (Map.add (x + 10) (fold_tick@ ()) "
     b"acc)) Map.empty [1, 2])",
     b"print (Set.fold (fun acc x -> Set.remove (fold_tick@ ()) (Set.add (fold_tick@ ()) acc)) "
     b"Set.empty (Set.ofList [1, 2, 3]))",
     b"print (List.fold (fun acc x -> [fold_tick@ ()] |> List.concat ([x] |> List.concat acc)) [] "
     b"[7, 8])",
     b"print (List.fold (fun acc x -> Map.add fold_n@ (fold_tick@ ()) acc) Map.empty [1, 2])",
     # Piped values are computed before the operands ahead of them.
     b"print (List.fold (fun s x -> (s |> Set.add (fold_tick@ ())) |> Set.add fold_n@) Set.empty "
     b"[1, 2])",
     b"print (List.fold (fun m x -> (fold_n@ |> Map.add (fold_tick@ ())) m) Map.empty [1, 2])",
     b"print (List.fold (fun acc x -> [fold_n@] |> List.concat (acc |> List.concat [fold_tick@ ()])) "
     b"[] [1, 2])"],
    [b"let fold_app@ acc x = List.concat acc [x, 1]",
     b"print (List.fold fold_app@ [] [0.5], List.fold fold_app@ [] [2])"],
    [b"let fold_fun@ = fun acc x -> Set.add 2 (Set.add x acc)",
     b"print (List.fold fold_fun@ Set.empty [0.5])"],
    [b"let fold_put@ acc k v = Map.add k (if v > 0 then 3 else v) acc",
     b"print (Map.fold fold_put@ Map.empty (Map.ofList [(\"a\", 0.5)]))"],
    [b"let fold_gen@ y =", b"    let step acc x = List.concat acc [x, y, 4]",
     b"    List.fold step [] [y]", b"print (fold_gen@ 0.5, fold_gen@ 1)"],
    [b"let fold_say@ t x =", b"    print t", b"    x",
     b"print (List.fold (fun (m, i, j) x -> (Map.add x (fold_say@ \"k\" i) m, fold_say@ \"i\" (i + j), "
     b"i)) (Map.empty, 0, 1) [3, 4, 5])"],
]


def m_fold_forms(rng, text, corpus):
    """Appends folds that become loops, whose meaning the rewrite must keep."""
    lines = split_lines(text)
    for i, form in enumerate(rng.sample(FOLD_FORMS, rng.choice([1, 2, 3]))):
        suffix = b"_" + str(rng.randrange(1000)).encode() + b"_" + str(i).encode()
        lines.append(b"")
        lines.extend(line.replace(b"@", suffix) for line in form)
    return b"\n".join(lines)


# Loops and `try` blocks nested near the 20 that Python allows in one function,
# alone, inside a fold's loop or around a self tail call's loop.
BLOCK_NESTS = [
    lambda n: b"let blocks u = " + b"try (" * n + b"u" + b")" * n,
    lambda n: b"let blocks = seq { " + b"".join(b"for a%d in [1]: " % i for i in range(n)) +
              b"yield 1 }",
    lambda n: b"let blocks xs = List.fold (fun acc x -> List.concat acc [" + b"try (" * n +
              b"x" + b")" * n + b"]) [] xs",
    lambda n: b"let blocks n = if n == 0 then " + b"try (" * n + b"n" + b")" * n +
              b" else blocks (n - 1)",
]


def m_block_nests(rng, text, corpus):
    """Appends a binding whose loops and `try` blocks nest near Python's limit."""
    lines = split_lines(text)
    lines.append(rng.choice(BLOCK_NESTS)(rng.choice([9, 10, 18, 19, 20, 21, 22])))
    return b"\n".join(lines)


MUTATIONS = [m_delete_lines, m_duplicate_lines, m_swap_lines, m_reindent, m_insert_keyword,
             m_insert_operator, m_token_edit, m_token_edit, m_splice, m_deepen, m_long_line,
             m_odd_bytes, m_crlf, m_statement_forms, m_redeclare, m_redeclare, m_applied_nests,
             m_fold_forms, m_block_nests]


def make_input(seed, index, corpus):
    rng = random.Random(f"{seed}:{index}")
    name, text = rng.choice(corpus)
    steps = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        mutation = rng.choice(MUTATIONS)
        text = mutation(rng, text, corpus)
        steps.append(mutation.__name__[2:])
    return name, steps, text


# ---- checks ----------------------------------------------------------------

class Checker:
    def __init__(self, orvel, pythons, timeout, run_timeout):
        self.orvel = orvel
        self.pythons = pythons  # {"3.12": path, "3.11": path}
        self.timeout = timeout
        self.run_timeout = run_timeout

    def orvel_cmd(self, args, cwd, env=None):
        start = time.monotonic()
        try:
            proc = subprocess.run([self.orvel] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=self.timeout, env=env)
        except subprocess.TimeoutExpired:
            return None, b"", b"", time.monotonic() - start
        return proc.returncode, proc.stdout, proc.stderr, time.monotonic() - start

    def step(self, what, args, cwd, env=None):
        """Runs one orvel command; a failure text, or the (status, stdout) pair."""
        status, out, err, _secs = self.orvel_cmd(args, cwd, env)
        if status is None:
            return f"{what}: no answer within {self.timeout}s", None
        if any(mark in err for mark in SANITIZER_MARKS):
            first = next(line for line in err.splitlines() if any(m in line for m in SANITIZER_MARKS))
            return f"{what}: sanitizer report: {first.decode(errors='replace')[:200]}", None
        if status not in (0, 1):
            return f"{what}: exit status {status}", None
        return None, (status, out, err)

    def py_compile(self, version, path):
        code = ("import sys\nsrc = open(sys.argv[1], 'rb').read()\n"
                "compile(src, sys.argv[1], 'exec')\n")
        try:
            proc = subprocess.run([self.pythons[version], "-c", code, path], capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=60)
        except subprocess.TimeoutExpired:
            return f"py_compile {version}: no answer within 60s"
        if proc.returncode != 0:
            last = proc.stderr.decode(errors="replace").strip().splitlines()[-1:]
            return f"py_compile {version}: {last[0] if last else proc.returncode}"
        return None

    def run_python(self, version, path, cwd):
        env = dict(os.environ, PYTHONHASHSEED="0")
        try:
            proc = subprocess.run([self.pythons[version], path], cwd=cwd, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=self.run_timeout, env=env)
        except subprocess.TimeoutExpired:
            return None
        return proc.stdout, proc.returncode == 0

    def check(self, text, work):
        """The first failure found for `text`, or None."""
        src = os.path.join(work, "input.orvel")
        with open(src, "wb") as f:
            f.write(text)
        failure, parsed = self.step("parse", ["parse", src], work)
        if failure:
            return failure
        if parsed[0] == 0:
            canon = os.path.join(work, "canon.orvel")
            with open(canon, "wb") as f:
                f.write(parsed[1])
            failure, again = self.step("parse of canonical text", ["parse", canon], work)
            if failure:
                return failure
            if again[0] != 0:
                msg = again[2].decode(errors="replace").strip().splitlines()[:1]
                return f"canonical text does not parse back: {msg[0] if msg else ''}"[:300]
            if again[1] != parsed[1]:
                return "canonical text prints differently when parsed back"
        failure, checked = self.step("check", ["check", src], work)
        if failure:
            return failure
        outputs = {}
        for target in ("3.12", "3.11"):
            out = os.path.join(work, f"out{target.replace('.', '')}.py")
            if os.path.exists(out):
                os.remove(out)
            failure, compiled = self.step(f"compile --target {target}",
                                          ["compile", src, "-o", out, "--target", target], work)
            if failure:
                return failure
            if checked[0] != 0:
                failure = refusals_agree(checked, compiled, target)
                if failure:
                    return failure
                continue
            if compiled[0] != 0:
                if os.path.exists(out):
                    return f"compile --target {target}: exit 1 but wrote {os.path.basename(out)}"
                first = compiled[2].decode(errors="replace").strip().splitlines()[:1]
                return (f"compile --target {target} rejects a checked program: "
                        f"{first[0] if first else ''}")[:300]
            if not os.path.exists(out):
                return f"compile --target {target}: exit 0 but no file"
            outputs[target] = out
        if checked[0] != 0 or len(outputs) < 2:
            return None
        for version, target in (("3.12", "3.12"), ("3.12", "3.11"), ("3.11", "3.11")):
            failure = self.py_compile(version, outputs[target])
            if failure:
                return f"target {target}: {failure}"
        ran = {}
        for version, target in (("3.12", "3.12"), ("3.11", "3.11")):
            rundir = os.path.join(work, "run" + target.replace(".", ""))
            shutil.rmtree(rundir, ignore_errors=True)
            os.mkdir(rundir)
            ran[target] = self.run_python(version, outputs[target], rundir)
        if ran["3.12"] is not None and ran["3.11"] is not None and ran["3.12"] != ran["3.11"]:
            # A program that prints the clock differs from its own second run.
            rundir = os.path.join(work, "run312")
            again = self.run_python("3.12", outputs["3.12"], rundir)
            if again == ran["3.12"]:
                return "run prints differently under the 3.12 and 3.11 targets"
        if b"fold" in text and ran["3.12"] is not None:
            return self.same_without_fold_loops(src, work, ran["3.12"], outputs["3.12"])
        return None

    def same_without_fold_loops(self, src, work, ran, compiled):
        """A program prints the same with its folds compiled as calls."""
        out = os.path.join(work, "out_nofold.py")
        if os.path.exists(out):
            os.remove(out)
        env = dict(os.environ, ORVEL_NO_FOLD_OPT="1")
        failure, result = self.step("compile without fold loops",
                                    ["compile", src, "-o", out, "--target", "3.12"], work, env)
        if failure:
            return failure
        if result[0] != 0:
            return "compile without fold loops rejects a checked program"
        rundir = os.path.join(work, "runnofold")
        shutil.rmtree(rundir, ignore_errors=True)
        os.mkdir(rundir)
        plain = self.run_python("3.12", out, rundir)
        if plain is None or plain == ran:
            return None
        again = self.run_python("3.12", compiled, os.path.join(work, "run312"))
        if again == ran:
            return "run prints differently with the folds compiled as calls"
        return None


def refusals_agree(checked, compiled, target):
    """`check` refuses a program nested past what Python accepts with the
    error `compile` gives it, at the same place."""
    head = checked[2].decode(errors="replace").splitlines()[:2]
    if not head or "nested too deeply for Python" not in head[0]:
        return None
    if compiled[0] == 0:
        return f"compile --target {target} accepts a program check refuses: {head[0]}"[:300]
    if compiled[2].decode(errors="replace").splitlines()[:2] != head:
        return f"compile --target {target} refuses otherwise than check: {head[0]}"[:300]
    return None


def kind_of(failure):
    """The part of a failure description that a smaller input must reproduce."""
    return failure.split(":")[0] if failure else None


# ---- minimisation ----------------------------------------------------------

def ddmin(items, join, still_fails, budget):
    """Removes chunks of `items` while the joined text still fails."""
    chunk = max(1, len(items) // 2)
    while chunk >= 1 and budget.left():
        i = 0
        changed = False
        while i < len(items) and budget.left():
            trial = items[:i] + items[i + chunk:]
            if trial and still_fails(join(trial)):
                items = trial
                changed = True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    return items


class Budget:
    """A number of trials and a time limit, whichever runs out first."""

    def __init__(self, steps, seconds):
        self.steps = steps
        self.deadline = time.monotonic() + seconds

    def left(self):
        self.steps -= 1
        return self.steps >= 0 and time.monotonic() < self.deadline


def minimise(checker, text, failure, work, budget_steps=400, budget_seconds=300):
    kind = kind_of(failure)

    def still_fails(candidate):
        return kind_of(checker.check(candidate, work)) == kind

    budget = Budget(budget_steps, budget_seconds)
    lines = ddmin(split_lines(text), lambda ls: b"\n".join(ls), still_fails, budget)
    text = b"\n".join(lines)
    toks = ddmin(tokens(text), lambda ts: b"".join(ts), still_fails, budget)
    return b"".join(toks)


# ---- driver ----------------------------------------------------------------

def find_python(version):
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    versions = os.path.join(root, "versions")
    if os.path.isdir(versions):
        for name in sorted(os.listdir(versions), reverse=True):
            if name.startswith(version + "."):
                path = os.path.join(versions, name, "bin", "python3")
                if os.path.exists(path):
                    return path
    return shutil.which("python" + version)


def run_one(args):
    checker, seed, index, corpus, out_dir = args
    name, steps, text = make_input(seed, index, corpus)
    with tempfile.TemporaryDirectory(prefix="orvel_fuzz_") as work:
        failure = checker.check(text, work)
        if not failure:
            return index, name, steps, None, None
        small = minimise(checker, text, failure, work)
    stem = os.path.join(out_dir, f"seed{seed}_input{index}")
    with open(stem + ".orvel", "wb") as f:
        f.write(text)
    with open(stem + ".min.orvel", "wb") as f:
        f.write(small)
    with open(stem + ".txt", "w") as f:
        f.write(f"{failure}\nfrom {name} by {', '.join(steps)}\n")
    return index, name, steps, failure, stem


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orvel", default=os.path.join(ROOT, "build", "orvel"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--inputs", type=int, default=0, help="stop after this many inputs")
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long")
    parser.add_argument("--start", type=int, default=0, help="index of the first input")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=30, help="bound per orvel command")
    parser.add_argument("--run-timeout", type=float, default=10, help="bound per Python run")
    parser.add_argument("--out", default=os.path.join(ROOT, "fuzz-out"))
    parser.add_argument("--replay", nargs="*", help="check these files instead of mutating")
    args = parser.parse_args()
    if not args.inputs and not args.seconds and args.replay is None:
        args.inputs = 100

    pythons = {v: find_python(v) for v in ("3.12", "3.11")}
    for version, path in pythons.items():
        if not path:
            sys.exit(f"fuzz: no Python {version} found")
    orvel = os.path.abspath(args.orvel)
    if not os.access(orvel, os.X_OK):
        sys.exit(f"fuzz: {orvel} is not an executable")
    checker = Checker(orvel, pythons, args.timeout, args.run_timeout)

    if args.replay is not None:
        bad = 0
        for path in args.replay:
            with open(path, "rb") as f:
                text = f.read()
            with tempfile.TemporaryDirectory(prefix="orvel_fuzz_") as work:
                failure = checker.check(text, work)
            print(f"{path}: {failure or 'ok'}")
            bad += failure is not None
        sys.exit(1 if bad else 0)

    os.makedirs(args.out, exist_ok=True)
    corpus = corpus_files()
    start = time.monotonic()
    done = 0
    failures = []
    index = args.start

    def more():
        if args.inputs and index - args.start >= args.inputs:
            return False
        if args.seconds and time.monotonic() - start >= args.seconds:
            return False
        return True

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        pending = set()
        while more() or pending:
            while more() and len(pending) < args.jobs * 2:
                pending.add(pool.submit(run_one, (checker, args.seed, index, corpus, args.out)))
                index += 1
            finished, pending = concurrent.futures.wait(
                pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                i, name, steps, failure, stem = future.result()
                done += 1
                if failure:
                    failures.append((i, failure))
                    print(f"FAIL input {i} ({name} by {', '.join(steps)}): {failure}\n"
                          f"     kept as {stem}.orvel, minimised {stem}.min.orvel", flush=True)
                if done % 100 == 0:
                    print(f"fuzz: {done} inputs, {len(failures)} failures, "
                          f"{time.monotonic() - start:.0f}s", flush=True)
    elapsed = time.monotonic() - start
    print(f"fuzz: seed {args.seed}, inputs {args.start}..{index - 1}: {done} inputs in "
          f"{elapsed:.0f}s, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
