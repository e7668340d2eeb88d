// Applying the substitution to many types at once (apply_all, used for the
// hover records) stores each binding it reaches back in applied form. That
// must change nothing any application returns: neither the types apply_all
// itself returns nor those of later applications, through chains of type,
// unit, numeric-kind and effect variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer_harness.h"

namespace types::testing {
namespace {

std::vector<std::string> printed(const Infer& inf, const std::vector<Ty>& types) {
  std::vector<std::string> out;
  for (const Ty& t : types) out.push_back(show(inf.apply(t)) + " / " + debug(inf.apply(t)));
  return out;
}

TEST(InferApply, ApplyAllChangesNoApplication) {
  const std::vector<std::string> programs = {
      // Polymorphic helpers, pipes and partial application: long variable chains.
      "let compose f g x = g (f x)\n"
      "let twice f = compose f f\n"
      "let inc n = n + 1\n"
      "let a = twice inc 3 |> (fun v -> v * 2)\n"
      "let pairs = List.map (fun x -> (x, [x])) [1, 2, 3]\n",
      // Units of measure solved through unit variables, and open numeric kinds.
      "measure m\nmeasure s\n"
      "let speed d t = d / t\n"
      "let v = speed 10.0<m> 2.0<s>\n"
      "let scale k x = k * x\n"
      "let w = scale 3 v\n"
      "let z = scale 2 4\n",
      // Effect rows met through effect variables.
      "let run f x = f x\n"
      "let shout y = print y\n"
      "let a = run shout \"hi\"\n"
      "let apply_twice f x = f (f x)\n"
      "let b = apply_twice (fun s -> String.concat s \"!\") \"x\"\n",
  };
  for (const std::string& source : programs) {
    auto p = infer_program(source, /*record_types=*/true);
    ASSERT_EQ(p->first_error(), "") << source;
    std::vector<Ty> types;
    for (const auto& record : p->inf.expr_types) types.push_back(record.second);
    ASSERT_FALSE(types.empty());

    const std::vector<std::string> before = printed(p->inf, types);
    std::vector<Ty> all = types;
    p->inf.apply_all(all);
    std::vector<std::string> from_all;
    for (const Ty& t : all) from_all.push_back(show(t) + " / " + debug(t));
    EXPECT_EQ(from_all, before) << source;
    EXPECT_EQ(printed(p->inf, types), before) << source;
    // Settled bindings apply to themselves.
    std::vector<Ty> again = all;
    p->inf.apply_all(again);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(again[i], all[i]) << source;
  }
}

}  // namespace
}  // namespace types::testing
