// Bindings: self-reference of function bindings only, generalisation without
// a value restriction, the effects of value and function bindings, `pure`,
// `let mut`, destructuring targets, deferred field accesses settled at the
// end of the outermost binding (and of every other top-level item), and
// recursive groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer_harness.h"
#include "shared_field_records.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace infer_binding_test {

struct Row {
  std::string source;
  std::string name;      // whose type is checked when there is no error
  std::string expected;  // its type, or "error: message @ covered text" for the first error
};

void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto p = infer_program(row.source);
    std::string got =
        p->first_error().empty() ? p->type_of(row.name) : "error: " + p->first_error();
    EXPECT_EQ(got, row.expected) << row.source;
  }
}

TEST(InferBinding, SelfReferenceGeneralisationAndEffects) {
  run_rows({
      // A function binding sees itself; a value binding does not.
      {"let f x = f x", "f", "'a -> 'b"},
      {"let x = x + 1", "x", "error: unbound name `x` @ x"},
      {"let x = 1\nlet x = x + 1", "x", "int"},
      // No value restriction: a lambda bound to a name is generic.
      {"let i = fun x -> x\nlet c = (i 1, i \"s\")", "c", "(int, string)"},
      {"let e = []\nlet c = (List.len (List.map id [1]), e, e)", "c",
       "(int, List 'a, List 'b)"},
      // A value binding's effect joins the enclosing body; a function's stays on its arrow.
      {"let f x =\n    let y = print x\n    y", "f", "'a ->{io} unit"},
      {"let f x =\n    let g y = print y\n    x", "f", "'a -> 'a"},
      {"let f x =\n    let g = fun y -> print y\n    x", "f", "'a -> 'a"},
      {"let f x y = print x", "f", "'a -> 'b ->{io} unit"},
      // A name in an enclosing parameter's type is not generalised.
      {"let f x =\n    let g y = (x, y)\n    (g 1, g \"s\")", "f",
       "'a -> (('a, int), ('a, string))"},
      // Destructuring binds each name with its own generalised scheme.
      {"let (a, b) = (id, 1)\nlet c = (a 1, a \"s\", b)", "c", "(int, string, int)"},
      {"let _ = print 1\nlet c = 2", "c", "int"},
  });
}

TEST(InferBinding, PureAndMutable) {
  run_rows({
      {"let pure p x = print x", "p", "error: `p` is declared `pure` but performs `io` @ print x"},
      {"let pure (a, b) = (print 1, 2)", "a",
       "error: this binding is declared `pure` but performs `io` @ (print 1, 2)"},
      {"let pure v = async { return 1 }", "v",
       "error: `v` is declared `pure` but performs `async` @ async { return 1 }"},
      // Only labels count: an effect-polymorphic callback keeps a binding pure.
      {"let pure call f x = f x", "call", "('a -> 'b) -> 'a -> 'b"},
      {"let pure p x = x + 1", "p", "int -> int"},
      // A pure function whose body only defines an effectful function is pure.
      {"let pure p x =\n    let g y = print y\n    x", "p", "'a -> 'a"},
      {"let f x =\n    let mut n = 0\n    n <- n + x\n    n", "f", "int ->{io} int"},
      {"let mut f x = x", "f",
       "error: a mutable binding cannot take parameters (`f` is `let mut`) @ x"},
      // A mutable binding is never generalised.
      {"let f _ =\n    let mut r = []\n    r <- [1]\n    r <- [\"s\"]\n    r", "f",
       "error: type mismatch: expected int, found string @ [\"s\"]"},
      {"let mut n = []\nlet c = n", "c", "List 'a"},
      {"let f x =\n    let (a, b) = (x, 1)\n    a <- 2\n    a", "f",
       "error: cannot assign to `a`: it is immutable (declare it with `let mut`) @ a <- 2"},
  });
}

TEST(InferBinding, TheOrderOfFailures) {
  run_rows({
      // A parameter pattern before the body.
      {"type P = { x: int }\nlet f (P { y }) = nowhere", "f",
       "error: record `P` has no field `y` @ y"},
      // The body before `pure`.
      {"let pure f x =\n    print x\n    nowhere", "f", "error: unbound name `nowhere` @ nowhere"},
      // `pure` before `mut`.
      {"let pure mut f x = print x", "f", "error: `f` is declared `pure` but performs `io` @ print x"},
      // The unification with itself: a function applied to itself.
      {"let f x = f", "f", "error: cannot construct the infinite type 'a = 'b -> 'a @ f"},
  });
}

const std::string kRecords =
    "type A = { name: string, age: int }\n"
    "type B = { name: string }\n"
    "type C = { size: int }\n";

TEST(InferBinding, DeferredFieldAccessesAreSettledWhenTheOutermostBindingEnds) {
  run_rows({
      // A field of one record fixes the receiver at once.
      {kRecords + "let f p = p.age", "f", "A -> int"},
      // A shared field waits for the receiver's type, fixed later in the binding.
      {kRecords + "let f p =\n    let n = p.name\n    let both = [p, A { name = \"x\", age = 1 }]\n"
                  "    n",
       "f", "A -> string"},
      {kRecords + "let f p =\n    let g q = q.name\n    g (B { name = \"x\" })", "f",
       "'a -> string"},
      // Nothing fixes it: ambiguity at the access.
      {kRecords + "let f p = p.name", "f", "error: " + ambiguous_name() + " @ p.name"},
      // The receiver turns out to be a record without the field.
      {kRecords + "let f p =\n    let n = p.name\n    let both = [p, C { size = 1 }]\n    n", "f",
       "error: record `C` has no field `name` @ p.name"},
      // The receiver turns out to be a named type that is not a record.
      {kRecords + "let f p =\n    let n = p.name\n    let both = [p, Some 1]\n    n", "f",
       "error: " + ambiguous_name() + " @ p.name"},
  });
}

TEST(InferBinding, DeferredFieldAccessesOfOtherTopLevelItemsAreSettledToo) {
  // A bare expression: its access is judged at the end of the item, not dropped.
  auto p = infer_program(kRecords + "fun p -> p.name\nlet ok = 1\n");
  ASSERT_EQ(p->errors.size(), 1u);
  EXPECT_EQ(p->first_error(), ambiguous_name() + " @ p.name");
  EXPECT_TRUE(p->inf.pending_fields.empty());

  // A failed binding's accesses are dropped with it, not charged to the next binding.
  auto q = infer_program(kRecords + "let bad p = (p.name, nowhere)\nlet good r = r.age\n");
  ASSERT_EQ(q->errors.size(), 1u);
  EXPECT_EQ(q->first_error(), "unbound name `nowhere` @ nowhere");
  EXPECT_EQ(q->type_of("good"), "A -> int");
}

// Runs every `let` of the source as one recursive group.
std::unique_ptr<Program> infer_group(const std::string& source,
                                     std::vector<Infer::GroupMember>& out) {
  auto p = declare_program(source);
  if (!p->parse_error.empty()) return p;
  out = p->inf.infer_mutual_group(let_items(*p), p->env);
  for (Infer::GroupMember& m : out) {
    if (m.scheme.ok()) {
      p->env.insert_or_assign(m.name, m.scheme.value());
    } else {
      p->errors.push_back(m.scheme.error());
    }
  }
  return p;
}

TEST(InferBinding, RecursiveGroups) {
  std::vector<Infer::GroupMember> out;
  auto p = infer_group(
      "let even n = if n == 0 then true else odd (n - 1)\n"
      "let odd n = if n == 0 then false else even (n - 1)\n",
      out);
  ASSERT_EQ(p->first_error(), "");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "even");
  EXPECT_EQ(p->type_of("even"), "int -> bool");
  EXPECT_EQ(p->type_of("odd"), "int -> bool");

  // Each member is generic after the group, monomorphic inside it.
  p = infer_group("let f x = g x\nlet g x = if true then x else f x\n", out);
  ASSERT_EQ(p->first_error(), "");
  EXPECT_EQ(p->type_of("f"), "'a -> 'a");
  EXPECT_EQ(p->type_of("g"), "'a -> 'a");
  p = infer_group("let f x = g x\nlet g y = (f 1, f \"s\")\n", out);
  EXPECT_TRUE(out[0].scheme.ok());
  EXPECT_EQ(p->first_error(), "type mismatch: expected int, found string @ f \"s\"");

  // The finishing step sees effects fixed by later members.
  p = infer_group("let pure f x = g x\nlet g x = print x\n", out);
  EXPECT_EQ(p->first_error(), "`f` is declared `pure` but performs `io` @ g x");
  EXPECT_TRUE(out[1].scheme.ok());
  EXPECT_EQ(p->type_of("g"), "'a ->{io} unit");

  // Every parameter is bound even after one has failed; the first error counts.
  p = infer_group("let f (a, b) = g a\nlet g x = f (x, x)\n", out);
  EXPECT_EQ(p->first_error(), "");
  EXPECT_EQ(p->type_of("f"), "('a, 'a) -> 'b");
}

TEST(InferBinding, RecursiveGroupsLeaveDeferredFieldAccessesToTheirItem) {
  std::vector<Infer::GroupMember> out;
  auto p = infer_group(kRecords + "let f p = g p\nlet g q = q.name\n", out);
  EXPECT_EQ(p->first_error(), "");
  ASSERT_EQ(p->inf.pending_fields.size(), 1u);
  Status settled = p->inf.settle_pending_fields();
  ASSERT_FALSE(settled.ok());
  EXPECT_EQ(settled.error().message, ambiguous_name());
  EXPECT_TRUE(p->inf.pending_fields.empty());
}

}  // namespace infer_binding_test
}  // namespace types::testing
