// Run time of `Map.fold` and `Set.fold` calls that build a map or a set,
// against the comprehension written by hand:
//   map_set_fold_bench [n] [runs] [python] [orvel]
// (n = 20,000 entries, 3 runs, `python3`, the library's compiler by
// default). Each program builds the result 20 times; see python_race.h for
// the table. With ORVEL_NO_FOLD_OPT set, the library compiles the folds as
// calls, as they were before they became loops.

#include "python_race.h"

namespace {

const bench::Race kRaces[] = {
    {"Map.fold building a map",
     "let invert m = Map.fold (fun acc k v -> Map.add v k acc) Map.empty m\n"
     "let m = Map.ofList (List.map (fun i -> (i, i * 3)) (List.range 0 {n}))\n"
     "let once total r = total + Map.len (invert m) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "m = dict([(i, i * 3) for i in range(0, {n})])\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len({v: k for k, v in m.items()}) + r * 0\n"
     "print(total)\n"},
    {"Set.fold building a set",
     "let bump s = Set.fold (fun acc x -> Set.add (x + 1) acc) Set.empty s\n"
     "let s = Set.ofList (List.range 0 {n})\n"
     "let once total r = total + Set.len (bump s) + r * 0\n"
     "print (List.fold once 0 (List.range 0 20))\n",
     "s = set(range(0, {n}))\n"
     "total = 0\n"
     "for r in range(0, 20):\n"
     "    total = total + len({x + 1 for x in s}) + r * 0\n"
     "print(total)\n"},
};

}  // namespace

int main(int argc, char** argv) {
  return bench::race_main(argc, argv, "map_set_fold_bench [n] [runs] [python] [orvel]", kRaces, 2);
}
