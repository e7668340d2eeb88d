// A project whose importer passes function values of another arity to an
// imported higher-order function, calls it, and uses it as a value: run by
// `orvel run` and by `orvel compile`, under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include "testlib/runs_both_ways.h"

namespace {

TEST(ProjectArity, ImportedFunctionsAdaptWhatTheirImportersPass) {
  testing_support::expect_runs_both_ways(
      "project_arity",
      {{"an imported higher-order function given functions of other arities",
        {{"main.orvel",
          "import Util\nlet add a b = a + b\nprint (Util.apply add 1 2)\n"
          "let g = Util.apply\nprint (g add 3 4)\n"
          "print (Util.twice (fun n -> n * 3) 1)\n"},
         {"util.orvel", "let apply f x = f x\nlet twice f x = apply f (f x)\n"}},
        "3\n7\n9\n"}});
}

}  // namespace
