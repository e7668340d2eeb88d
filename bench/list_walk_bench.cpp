// Run time of walks over `[x, *rest]`, self-tail-recursive or not, against a
// `for` loop written by hand:
//   list_walk_bench [n] [runs] [python] [orvel]
// (n = 20,000 elements, 3 runs, `python3`, the library's compiler by
// default). Each program sums the list 20 times; see python_race.h for the
// table. Give another build's `orvel` to compare with it.

#include "python_race.h"

namespace {

const bench::Race kRaces[] = {
    {"sum over [x, *rest]",
     "let sumList xs acc =\n"
     "    match xs:\n"
     "        case []: acc\n"
     "        case [x, *rest]: sumList rest (acc + x)\n"
     "let xs = List.range 0 {n}\n"
     "let once total r = total + sumList xs 0 + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def sum_list(xs, acc):\n"
     "    for x in xs:\n"
     "        acc = acc + x\n"
     "    return acc\n"
     "xs = list(range(0, {n}))\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + sum_list(xs, 0) + r * 0\n"
     "print(total)\n"},
    // A guard keeps the cases a `match`, over a window of the list.
    {"guarded count over [x, *rest]",
     "let countPos xs n =\n"
     "    match xs:\n"
     "        case [x, *rest] if x % 2 == 0: countPos rest (n + 1)\n"
     "        case [_, *rest]: countPos rest n\n"
     "        case []: n\n"
     "let xs = List.range 0 {n}\n"
     "let once total r = total + countPos xs 0 + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def count_pos(xs, n):\n"
     "    for x in xs:\n"
     "        if x % 2 == 0:\n"
     "            n = n + 1\n"
     "    return n\n"
     "xs = list(range(0, {n}))\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + count_pos(xs, 0) + r * 0\n"
     "print(total)\n"},
    // The self call outside tail position: a recursion as deep as the list.
    {"non-tail length over [_, *rest]",
     "let length xs =\n"
     "    match xs:\n"
     "        case []: 0\n"
     "        case [_, *rest]: 1 + length rest\n"
     "let xs = List.range 0 {n}\n"
     "let once total r = total + length xs + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "def length(xs):\n"
     "    n = 0\n"
     "    for _ in xs:\n"
     "        n = n + 1\n"
     "    return n\n"
     "xs = list(range(0, {n}))\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + length(xs) + r * 0\n"
     "print(total)\n"},
};

}  // namespace

int main(int argc, char** argv) {
  return bench::race_main(argc, argv, "list_walk_bench [n] [runs] [python] [orvel]", kRaces, 3);
}
