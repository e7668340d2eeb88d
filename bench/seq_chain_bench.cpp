// Run time of sequences that hand on their rest with a final `yield!`, a
// chain n levels deep, against a flat generator of n elements written by
// hand:
//   seq_chain_bench [n] [runs] [python] [orvel]
// (n = 20,000 levels, 3 runs, `python3`, the library's compiler by
// default); see python_race.h for the table. The growth from n to 4n is
// about 4 when each element costs the same however deep the chain is.

#include "python_race.h"

namespace {

const bench::Race kRaces[] = {
    {"self recursion",
     "let count n =\n"
     "    if n == 0 then Seq.empty\n"
     "    else\n"
     "        seq {\n"
     "            yield n\n"
     "            yield! count (n - 1)\n"
     "        }\n"
     "print (Seq.len (count {n}))\n",
     "def count(n):\n"
     "    for i in range(n, 0, -1):\n"
     "        yield i\n"
     "print(len(list(count({n}))))\n"},
    {"mutual recursion",
     "let ping n =\n"
     "    if n == 0 then Seq.empty\n"
     "    else\n"
     "        seq {\n"
     "            yield n\n"
     "            yield! pong (n - 1)\n"
     "        }\n"
     "let pong n =\n"
     "    if n == 0 then Seq.empty\n"
     "    else\n"
     "        seq {\n"
     "            yield -n\n"
     "            yield! ping (n - 1)\n"
     "        }\n"
     "print (Seq.len (ping {n}))\n",
     "def ping(n):\n"
     "    for i in range(n, 0, -1):\n"
     "        yield i if (n - i) % 2 == 0 else -i\n"
     "print(len(list(ping({n}))))\n"},
};

}  // namespace

int main(int argc, char** argv) {
  return bench::race_main(argc, argv, "seq_chain_bench [n] [runs] [python] [orvel]", kRaces, 2);
}
