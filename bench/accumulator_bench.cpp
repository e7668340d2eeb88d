// Run time of accumulators built step by step, against the loop written by
// hand: a map, a string and a list (at its end or in front) built by
// self-tail-recursive functions (the string also by one whose rounds each
// run in a function of their own, as a closure reads the round's counter),
// a fold whose step reads the map it builds inside a callback, folds whose
// folder takes a tuple accumulator apart in its parameter (a map beside a
// list and beside a counter), a record accumulator (a list beside a total)
// of a fold and of a self tail call, a fold inside a nested module, groups of
// a map of lists (also read by `Map.tryFind`) and of sets, in folds and self
// tail calls, an f-string built on a self tail call's accumulator, a tuple
// parameter of one and a tuple it takes apart by a `match`, a union into a
// fold's set, reductions of a sequence, and lists built in front whatever
// reads them at the end (a walk's list returned as it is, a sum and a
// count, a fold's list turned):
//   accumulator_bench [n] [runs] [python] [orvel]
// (n = 20,000 steps, 3 runs, `python3`, the library's compiler by default).
// Each program builds its result 20 times; see python_race.h for the table; a linear program grows about 4 times
// from n to 4n. Give another build's `orvel` to compare with it; run it with
// ORVEL_NO_FOLD_OPT set to see each in-place accumulator against its
// copying form.

#include <iterator>

#include "python_race.h"

namespace {

// Each row is a label, an Orvel program and its Python counterpart, with {n} marking where the
// step count goes. Both programs of a row are written to print the same text, so the last Python
// one wraps its maximum in Some(...). The other rows sum over 20 rounds, where r * 0 adds nothing:
// for n = 20000 the first prints 20 * 20000 = 400000 and the groups rows 20 * 100 = 2000. Python
// may append where Orvel builds in front, as lengths and sums ignore order. In the coin row absent
// keys, negative ones included, read as 0, so from {0: 1} the entries 1, 2, 3 become 1, 2, 3.
const bench::Race kRaces[] = {
    {"Map.add in a self tail call",
     "let build i n m = if i == n then m else build (i + 1) n (Map.add i (i * 2) m)\n"
     "let once total r = total + Map.len (build 0 {n} Map.empty) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    m = {}\n"
     "    for i in range(0, n):\n"
     "        m[i] = i * 2\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(build({n})) + r * 0\n"
     "print(total)\n"},
    {"String.concat in a self tail call",
     "let build i n acc = if i == n then acc else build (i + 1) n (String.concat acc "
     "(String.fromInt i))\n"
     "let once total r = total + String.len (build 0 {n} \"\") + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    s = \"\"\n"
     "    for i in range(0, n):\n"
     "        s += str(i)\n"
     "    return s\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(build({n})) + r * 0\n"
     "print(total)\n"},
    {"String.concat in rounds of their own",
     "let build i n acc = if i == n then acc else build (i + 1) n (String.concat acc "
     "(String.fromInt (List.sumBy (fun k -> k + i) [1])))\n"
     "let once total r = total + String.len (build 0 {n} \"\") + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    s = \"\"\n"
     "    for i in range(0, n):\n"
     "        s += str(sum(map(lambda k: k + i, [1])))\n"
     "    return s\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(build({n})) + r * 0\n"
     "print(total)\n"},
    {"a (map, list) parameter of a fold",
     "let build n = List.fold (fun (m, xs) x -> (Map.add x 1 m, List.concat xs [x])) "
     "(Map.empty, []) (List.range 0 n)\n"
     "let once total r =\n"
     "    match build {n}:\n"
     "        case (m, xs): total + Map.len m + List.len xs + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    m = {}\n"
     "    xs = []\n"
     "    for x in range(0, n):\n"
     "        m[x] = 1\n"
     "        xs.append(x)\n"
     "    return (m, xs)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    m, xs = build({n})\n"
     "    total = total + len(m) + len(xs) + r * 0\n"
     "print(total)\n"},
    {"a (map, counter) parameter of a fold",
     "let build n = List.fold (fun (m, i) x -> (Map.add x i m, i + 1)) (Map.empty, 0) "
     "(List.range 0 n)\n"
     "let once total r =\n"
     "    match build {n}:\n"
     "        case (m, i): total + Map.len m + i + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    m = {}\n"
     "    i = 0\n"
     "    for x in range(0, n):\n"
     "        m[x] = i\n"
     "        i = i + 1\n"
     "    return (m, i)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    m, i = build({n})\n"
     "    total = total + len(m) + i + r * 0\n"
     "print(total)\n"},
    {"a record accumulator of a fold (a list beside a total)",
     "type St = { items: List int, total: int }\n"
     "let build n = List.fold (fun st x -> { st with items = List.concat st.items [x], total = "
     "st.total + x }) (St { items = [], total = 0 }) (List.range 0 n)\n"
     "let once total r =\n"
     "    let st = build {n}\n"
     "    total + List.len st.items + st.total + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    items = []\n"
     "    total = 0\n"
     "    for x in range(0, n):\n"
     "        items.append(x)\n"
     "        total = total + x\n"
     "    return (items, total)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    items, t = build({n})\n"
     "    total = total + len(items) + t + r * 0\n"
     "print(total)\n"},
    {"a record accumulator of a self tail call (a list beside a total)",
     "type St = { items: List int, total: int }\n"
     "let go i n st = if i >= n then st else go (i + 1) n { st with items = List.concat st.items "
     "[i], total = st.total + i }\n"
     "let once total r =\n"
     "    let st = go 0 {n} (St { items = [], total = 0 })\n"
     "    total + List.len st.items + st.total + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def go(n):\n"
     "    items = []\n"
     "    total = 0\n"
     "    for i in range(0, n):\n"
     "        items.append(i)\n"
     "        total = total + i\n"
     "    return (items, total)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    items, t = go({n})\n"
     "    total = total + len(items) + t + r * 0\n"
     "print(total)\n"},
    {"coin change: a fold reading its map in a callback",
     "let coins = [1, 2, 5, 10, 20, 50]\n"
     "let start = Map.ofList [(0, 1)]\n"
     "let table n = List.fold (fun m v -> Map.add v (List.fold (fun s c -> (s + Map.findOr "
     "(v - c) 0 m) % 1000000007) 0 coins) m) start (List.range 1 (n + 1))\n"
     "let once total r = (total + Map.findOr {n} 0 (table {n}) + r * 0) % 1000000007\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "coins = [1, 2, 5, 10, 20, 50]\n"
     "def table(n):\n"
     "    m = {0: 1}\n"
     "    for v in range(1, n + 1):\n"
     "        s = 0\n"
     "        for c in coins:\n"
     "            s = (s + m.get(v - c, 0)) % 1000000007\n"
     "        m[v] = s\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = (total + table({n}).get({n}, 0) + r * 0) % 1000000007\n"
     "print(total)\n"},
    {"List.concat in a self tail call",
     "let collect i n acc = if i >= n then acc else collect (i + 1) n (List.concat acc [i * 2])\n"
     "let once total r = total + List.len (collect 0 {n} []) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def collect(n):\n"
     "    acc = []\n"
     "    for i in range(0, n):\n"
     "        acc.append(i * 2)\n"
     "    return acc\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(collect({n})) + r * 0\n"
     "print(total)\n"},
    {"List.concat in front, then List.rev",
     "let front i n acc = if i >= n then List.rev acc else front (i + 1) n (List.concat [i * 2] acc)\n"
     "let once total r = total + List.len (front 0 {n} []) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def front(n):\n"
     "    acc = []\n"
     "    for i in range(0, n):\n"
     "        acc.append(i * 2)\n"
     "    return acc\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(front({n})) + r * 0\n"
     "print(total)\n"},
    {"List.concat in front of a walked list, returned as it is",
     "let collect xs acc =\n"
     "    match xs:\n"
     "        case []: acc\n"
     "        case [x, *rest]: collect rest (List.concat [x * 2] acc)\n"
     "let once total r = total + List.len (collect (List.range 0 {n}) []) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def collect(xs):\n"
     "    acc = []\n"
     "    for x in xs:\n"
     "        acc.append(x * 2)\n"
     "    acc.reverse()\n"
     "    return acc\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(collect(list(range(0, {n})))) + r * 0\n"
     "print(total)\n"},
    {"List.concat in front, then List.sum and List.len",
     "let size i n acc = if i >= n then List.sum acc + List.len acc else size (i + 1) n "
     "(List.concat [i] acc)\n"
     "let once total r = total + size 0 {n} [] + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def size(n):\n"
     "    acc = []\n"
     "    for i in range(0, n):\n"
     "        acc.append(i)\n"
     "    acc.reverse()\n"
     "    return sum(acc) + len(acc)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + size({n}) + r * 0\n"
     "print(total)\n"},
    {"List.concat in front in a fold, then List.rev",
     "let back n = List.rev (List.fold (fun acc x -> List.concat [x] acc) [] (List.range 0 n))\n"
     "let once total r = total + List.len (back {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def back(n):\n"
     "    acc = []\n"
     "    for x in range(0, n):\n"
     "        acc.append(x)\n"
     "    return acc\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(back({n})) + r * 0\n"
     "print(total)\n"},
    {"Map.add in a fold inside a nested module",
     "module Index =\n"
     "    let build n = List.range 0 n |> List.fold (fun m x -> Map.add (x * 7 % n) x m) Map.empty\n"
     "let once total r = total + Map.len (Index.build {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    m = {}\n"
     "    for x in range(0, n):\n"
     "        m[x * 7 % n] = x\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(build({n})) + r * 0\n"
     "print(total)\n"},
    {"groups of a map of lists",
     "let groups n = List.fold (fun m x -> Map.add (x % 100) (List.concat (Map.findOr (x % 100) [] "
     "m) [x]) m) Map.empty (List.range 0 n)\n"
     "let once total r = total + Map.len (groups {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "from collections import defaultdict\n"
     "def groups(n):\n"
     "    m = defaultdict(list)\n"
     "    for x in range(0, n):\n"
     "        m[x % 100].append(x)\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(groups({n})) + r * 0\n"
     "print(total)\n"},
    {"groups of a map of lists written with Map.tryFind",
     "let groups n = List.fold (fun m x -> match Map.tryFind (x % 100) m: case Some l: Map.add (x "
     "% 100) (List.concat l [x]) m  case None: Map.add (x % 100) [x] m) Map.empty (List.range 0 n)\n"
     "let once total r = total + Map.len (groups {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def groups(n):\n"
     "    m = {}\n"
     "    for x in range(0, n):\n"
     "        l = m.get(x % 100)\n"
     "        if l is None:\n"
     "            m[x % 100] = [x]\n"
     "        else:\n"
     "            l.append(x)\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(groups({n})) + r * 0\n"
     "print(total)\n"},
    {"groups of a map of sets",
     "let groups n = List.fold (fun m x -> Map.add (x % 100) (Set.add x (Map.findOr (x % 100) "
     "Set.empty m)) m) Map.empty (List.range 0 n)\n"
     "let once total r = total + Map.len (groups {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "from collections import defaultdict\n"
     "def groups(n):\n"
     "    m = defaultdict(set)\n"
     "    for x in range(0, n):\n"
     "        m[x % 100].add(x)\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(groups({n})) + r * 0\n"
     "print(total)\n"},
    {"an f-string built on the accumulator of a self tail call",
     "let build i n s = if i == n then s else build (i + 1) n f\"{s}{i % 10}\"\n"
     "let once total r = total + String.len (build 0 {n} \"\") + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def build(n):\n"
     "    s = \"\"\n"
     "    for i in range(0, n):\n"
     "        s += f\"{i % 10}\"\n"
     "    return s\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(build({n})) + r * 0\n"
     "print(total)\n"},
    {"groups of a map of lists in a self tail call",
     "let go i n m = if i == n then m else go (i + 1) n (Map.add (i % 100) (List.concat "
     "(Map.findOr (i % 100) [] m) [i]) m)\n"
     "let once total r = total + Map.len (go 0 {n} Map.empty) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "from collections import defaultdict\n"
     "def go(n):\n"
     "    m = defaultdict(list)\n"
     "    for i in range(0, n):\n"
     "        m[i % 100].append(i)\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(go({n})) + r * 0\n"
     "print(total)\n"},
    {"groups of a map of sets in a self tail call",
     "let go i n m = if i == n then m else go (i + 1) n (Map.add (i % 100) (Set.add i (Map.findOr "
     "(i % 100) Set.empty m)) m)\n"
     "let once total r = total + Map.len (go 0 {n} Map.empty) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "from collections import defaultdict\n"
     "def go(n):\n"
     "    m = defaultdict(set)\n"
     "    for i in range(0, n):\n"
     "        m[i % 100].add(i)\n"
     "    return m\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(go({n})) + r * 0\n"
     "print(total)\n"},
    {"a (list, counter) parameter of a self tail call",
     "let go i n (xs, k) = if i == n then (List.len xs, k) else go (i + 1) n (List.concat xs [i], "
     "k + 1)\n"
     "let once total r =\n"
     "    match go 0 {n} ([], 0):\n"
     "        case (a, b): total + a + b + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def go(n):\n"
     "    xs = []\n"
     "    k = 0\n"
     "    for i in range(0, n):\n"
     "        xs.append(i)\n"
     "        k = k + 1\n"
     "    return (len(xs), k)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    a, b = go({n})\n"
     "    total = total + a + b + r * 0\n"
     "print(total)\n"},
    {"a (list, counter) accumulator of a self tail call taken apart by a match",
     "let go i n acc =\n"
     "    match acc:\n"
     "        case (xs, k): if i == n then (List.len xs, k) else go (i + 1) n (List.concat [i] "
     "xs, k + 1)\n"
     "let once total r =\n"
     "    match go 0 {n} ([], 0):\n"
     "        case (a, b): total + a + b + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def go(n):\n"
     "    xs = []\n"
     "    k = 0\n"
     "    for i in range(0, n):\n"
     "        xs.append(i)\n"
     "        k = k + 1\n"
     "    return (len(xs), k)\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    a, b = go({n})\n"
     "    total = total + a + b + r * 0\n"
     "print(total)\n"},
    {"Set.union into a fold's accumulator",
     "let spans n = List.fold (fun s x -> Set.union s (Set.ofList [x, x + 1])) Set.empty "
     "(List.range 0 n)\n"
     "let once total r = total + Set.len (spans {n}) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def spans(n):\n"
     "    s = set()\n"
     "    for x in range(0, n):\n"
     "        s |= {x, x + 1}\n"
     "    return s\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len(spans({n})) + r * 0\n"
     "print(total)\n"},
    {"Seq.max and Seq.sum over a mapped sequence",
     "let f x = x * 7 % 1000003\n"
     "print (Seq.range 0 ({n} * 20) |> Seq.map f |> Seq.max)\n"
     "print (Seq.range 0 ({n} * 20) |> Seq.map f |> Seq.sum)\n",
     "def f(x):\n"
     "    return x * 7 % 1000003\n"
     "print(\"Some(\" + str(max(map(f, range(0, {n} * 20)))) + \")\")\n"
     "print(sum(map(f, range(0, {n} * 20))))\n"},
};

}  // namespace

// The arguments go on unparsed, so their order and defaults are settled in race_main, and its
// return value becomes the exit status. The usage text passed along names the same four optional
// arguments as the comment at the top, so a change to one has to be made in the other too.
int main(int argc, char** argv) {
  // The row count is taken from the array itself because kRaces decays to a pointer in the call
  // and loses its length; a row added to or removed from the table therefore needs no edit here.
  // The cast is there because std::size yields an unsigned std::size_t, while the count is passed
  // as an int.
  return bench::race_main(argc, argv, "accumulator_bench [n] [runs] [python] [orvel]", kRaces,
                           static_cast<int>(std::size(kRaces)));
}
