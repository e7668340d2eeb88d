// The fold rewrite: which `List.fold` / `Seq.fold` calls are planned and how,
// the loops they become (checked by running them), and the name walks that
// the rewrite shares with the rest of the lowering.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fold_helpers.h"
#include "lowering/lowerer.h"
#include "lowering/optimize/fold_loop.h"
#include "runtime/print_helpers.h"
#include "support/overloaded.h"

// Named after the file: other files of this test program use the same helper
// names, and the using-directive below stays within this file.
namespace fold_loop_test {

using namespace parser::ast;
using lowering::Locals;
using lowering::NameSet;
using lowering::fold_loop::FoldPlan;
using lowering::fold_loop::InitKind;
using lowering_tests::expect_run;
using lowering_tests::find_let;
using lowering_tests::parse_module_ptr;
using lowering_tests::RunCase;

// The plan for the fold call that is the body of the top-level `f`, whose
// folder is a lambda or a module-level function. Visible names are `locals`.
struct Planned {
  // Owns the syntax tree that the plan refers to, so the two travel together. The module sits on
  // the heap, and moving a `Planned` leaves its address unchanged. Being declared first, it is
  // also destroyed after the plan.
  std::unique_ptr<Module> module;
  // Empty when the fold is declined, and also when `plan_of` stops before it can ask for a plan.
  std::optional<FoldPlan> plan;
};

// Takes the body of `f` apart into folder, initial value and collection, then asks a fresh
// `Lowerer` for a plan. `named_as_lambda` matters only for a folder given by name: it is passed on
// where a written-out lambda passes `true`. A folder that is neither a lambda nor a name leaves
// the plan empty.
Planned plan_of(const std::string& source, const Locals& locals, bool named_as_lambda = false) {
  // The module is placed in the result before anything reads it, so each pointer taken from the
  // tree below stays good after the return.
  Planned out{parse_module_ptr(source), std::nullopt};
  const LetBinding* f = find_let(*out.module, "f");
  if (f == nullptr) return out;
  std::vector<const Expr*> args;
  // `flatten_app` returns the function that is applied and fills `args` with its arguments. The
  // head is not checked here, so a source has to apply a fold with the argument order folder,
  // initial value, collection.
  const Expr& head = lowering::flatten_app(f->body, args);
  (void)head;
  // Guards the three index accesses below. A body with another number of arguments is a mistake in
  // the test's source, so it is reported as a failure and not returned as a quiet decline.
  if (args.size() != 3) {
    ADD_FAILURE() << "not a fold call with three arguments";
    return out;
  }
  lowering::Lowerer lowerer(*out.module);
  // The same `locals` go to `plan_fold` in two forms: as the set itself and as this predicate that
  // answers whether a name is visible at the call.
  auto visible = [&](const std::string& name) { return locals.count(name) > 0; };
  // A lambda is written at the call and its body already reads the caller's names, so the flag is
  // fixed to `true` and `named_as_lambda` plays no part.
  if (const auto* lam = std::get_if<ExprKind::Lambda>(&args[0]->kind)) {
    out.plan = lowerer.plan_fold(lam->params, *lam->body, *args[1], *args[2], true, locals, visible);
  } else if (const auto* var = std::get_if<ExprKind::Var>(&args[0]->kind)) {
    // A folder given by name is looked up among the module's functions, which the `Lowerer` holds
    // as soon as it is constructed. Its parameters and body come from the definition and not from
    // the call.
    auto it = lowerer.module_fns.find(var->name);
    // An unknown name is a mistake in the test's source. Returning without a report would make it
    // look like a fold that the rewrite declined.
    if (it == lowerer.module_fns.end()) {
      ADD_FAILURE() << "no module function " << var->name;
      return out;
    }
    // The flag decides whether the definition's body may read names that are visible at the call.
    // With `false`, a body that reads such a name is declined, because in place of the call the
    // name could mean something else.
    out.plan = lowerer.plan_fold(*it->second.params, *it->second.body, *args[1], *args[2],
                                 named_as_lambda, locals, visible);
  }
  return out;
}

// "slots: a, b; inits: Fresh, Copied(set); single" and so on.
std::string describe(const FoldPlan& plan) {
  // Builds the text in a fixed order: slots, initial values, shape, then the value slots if there
  // are any. A map with a counter gives `slots: m i; inits: Fresh Fresh; tuple; values: i`, with
  // names and kinds separated by spaces.
  std::string out = "slots:";
  for (const std::string& s : plan.slots) out += " " + s;
  out += "; inits:";
  // There is one entry for each slot, in slot order. `Fresh` stands for a start value that the
  // fold may change as it is, such as `[]`; `Copied(set)` for one that belongs to the caller and
  // is copied first; `Shared` for one taken over without a copy, as for an accumulator that no
  // step changes.
  for (const InitKind& k : plan.copies) {
    out += std::visit(support::overloaded{
                          [](const InitKind::Fresh&) { return std::string(" Fresh"); },
                          [](const InitKind::Copied& c) { return " Copied(" + c.ctor + ")"; },
                          [](const InitKind::Shared&) { return std::string(" Shared"); },
                      },
                      k.node);
  }
  // `single` means that the accumulator itself is the one slot; `tuple` means that it is taken
  // apart into slots and put together again after the loop.
  out += plan.single ? "; single" : "; tuple";
  // `values` may be empty, which means that no slot is rebound as a plain value. If it is filled
  // it runs parallel to `slots`, so the loop below can use one index for both.
  if (!plan.values.empty()) {
    out += "; values:";
    for (std::size_t i = 0; i < plan.slots.size(); ++i)
      if (plan.values[i]) out += " " + plan.slots[i];
  }
  return out;
}

// Fixes which folds become loops and which stay calls. A planned fold must own its collections,
// read them in no way that could see a later change, and bind no name that would clash with one
// visible at the call. The expected text is the description of the plan, so a row also fails if
// the fold is planned in another way than stated.
TEST(FoldPlan, WhichCallsArePlanned) {
  struct Row {
    std::string name;
    std::string source;  // defines `f`; the folder is a lambda unless said
    // `declined` cannot be confused with a plan, as the description of a plan starts with
    // `slots:`.
    std::string expected;  // describe() of the plan, or "declined"
    // Names visible at the call. The default suits an `f` whose only parameter is `xs`; a row with
    // other parameters, or one that tests a clash, gives its own set.
    Locals locals = {"xs"};
  };
  // Shared by two rows: with `([], [])` as the initial value the two slots match the pattern
  // `(evens, odds)`, with `([], [], [])` they do not and the fold is declined. It ends with a
  // newline so that a definition of `f` can follow.
  const std::string tuple_step =
      "let step acc x =\n"
      "    match acc:\n"
      "        case (evens, odds):\n"
      "            if x % 2 == 0 then (List.concat evens [x], odds) else (evens, "
      "List.concat odds [x])\n";
  // The rows come in near pairs that differ in one detail. `List.concat acc [x]` is planned and
  // `List.concat acc [acc]` is not, since the list would then hold itself. A counter beside a map
  // is planned as a value slot, two counters alone are declined. A closure run at once by
  // `List.sumBy` may read the counter, one stored in the map may not. A set and a list update on
  // the same slot are declined, because one slot has one kind of collection.
  const std::vector<Row> rows = {
      {"number accumulator", "let f xs = List.fold (fun acc x -> acc + x) 0 xs", "declined"},
      {"string accumulator", "let f xs = List.fold (fun acc x -> acc) \"\" xs", "declined"},
      {"call as initial value",
       "let f xs = List.fold (fun m x -> Map.add x 1 m) (Map.ofList []) xs", "declined"},
      {"append", "let f xs = List.fold (fun acc x -> List.concat acc [x]) [] xs",
       "slots: acc; inits: Fresh; single"},
      {"seq fold", "let f xs = Seq.fold (fun acc x -> List.concat acc [x]) [] xs",
       "slots: acc; inits: Fresh; single"},
      {"set from a variable", "let f s0 ys = List.fold (fun s y -> Set.add y s) s0 ys",
       "slots: s; inits: Copied(set); single", {"s0", "ys"}},
      {"map from Map.empty", "let f pairs = List.fold (fun m (k, v) -> Map.add k v m) Map.empty pairs",
       "slots: m; inits: Fresh; single", {"pairs"}},
      {"unchanged accumulator", "let f ys xs = List.fold (fun acc x -> acc) ys xs",
       "slots: acc; inits: Shared; single", {"ys", "xs"}},
      {"prepending", "let f xs = List.fold (fun acc x -> List.concat [x] acc) [] xs",
       "slots: acc; inits: Fresh; single"},
      {"prepending, read by the step",
       "let f xs = List.fold (fun acc x -> if List.isEmpty acc then [x] else List.concat [x] acc) [] "
       "xs",
       "declined"},
      {"read-only query of the accumulator",
       "let f words = List.fold (fun m w -> Map.add w (Map.findOr w 0 m + 1) m) Map.empty words",
       "slots: m; inits: Fresh; single", {"words"}},
      {"accumulator as an element", "let f xs = List.fold (fun acc x -> List.concat acc [acc]) [] xs",
       "declined"},
      {"accumulator as a map value", "let f xs = List.fold (fun m k -> Map.add k m m) Map.empty xs",
       "declined"},
      {"accumulator passed to a user function",
       "let g a = a\nlet f xs = List.fold (fun acc x -> List.concat acc [g acc]) [] xs", "declined"},
      {"length of the accumulator",
       "let f xs = List.fold (fun acc x -> List.concat acc [List.len acc]) [] xs",
       "slots: acc; inits: Fresh; single"},
      {"tuple accumulator", tuple_step + "let f xs = List.fold step ([], []) xs",
       "slots: evens odds; inits: Fresh Fresh; tuple"},
      {"tuple initial value of another size", tuple_step + "let f xs = List.fold step ([], [], []) xs",
       "declined"},
      // A tuple parameter takes the accumulator apart as the single-arm
      // match does.
      {"tuple accumulator parameter",
       "let f xs = List.fold (fun (a, b) x -> (List.concat a [x], b)) ([], []) xs",
       "slots: a b; inits: Fresh Fresh; tuple"},
      {"tuple parameter of a named folder",
       "let step (m, ys) x = (Map.add x 1 m, List.concat ys [x])\n"
       "let f xs = List.fold step (Map.empty, []) xs",
       "slots: m ys; inits: Fresh Fresh; tuple"},
      {"tuple parameter repeating a name",
       "let f xs = List.fold (fun (a, a) x -> (List.concat a [x], a)) ([], []) xs", "declined"},
      {"tuple parameter with a wildcard",
       "let f xs = List.fold (fun (a, _) x -> (List.concat a [x], [])) ([], []) xs", "declined"},
      {"tuple parameter of another size",
       "let f xs = List.fold (fun (a, b) x -> (List.concat a [x], b)) ([], [], []) xs", "declined"},
      // A number beside collections that stay in place is rebound at each
      // step; numbers alone stay an ordinary fold.
      {"counter beside a map",
       "let f xs = List.fold (fun (m, i) x -> (Map.add x i m, i + 1)) (Map.empty, 0) xs",
       "slots: m i; inits: Fresh Fresh; tuple; values: i"},
      {"counter beside a map, taken apart by a match",
       "let step acc x =\n    match acc:\n        case (m, i): (Map.add x i m, i + 1)\n"
       "let f xs = List.fold step (Map.empty, 0) xs",
       "slots: m i; inits: Fresh Fresh; tuple; values: i"},
      {"counter from a variable, unchanged in one branch",
       "let f n xs = List.fold (fun (s, i) x -> if x > 0 then (Set.add x s, i * 2) else (s, i)) "
       "(Set.empty, n) xs",
       "slots: s i; inits: Fresh Shared; tuple; values: i", {"xs", "n"}},
      {"value reading the map through a query",
       "let f xs = List.fold (fun (m, n) x -> (Map.add x 1 m, Map.len m)) (Map.empty, 0) xs",
       "slots: m n; inits: Fresh Fresh; tuple; values: n"},
      {"numbers alone", "let f xs = List.fold (fun (a, b) x -> (a + x, b + 1)) (0, 0) xs",
       "declined"},
      {"value slot holding the map",
       "let f xs = List.fold (fun (m, n) x -> (Map.add x 1 m, m)) (Map.empty, Map.empty) xs",
       "declined"},
      {"value slot read by a kept closure",
       "let f xs = List.fold (fun (m, i) x -> (Map.add x (fun u -> i) m, i + 1)) (Map.empty, 0) xs",
       "declined"},
      {"value slot read by a closure run at once",
       "let f xs = List.fold (fun (m, i) x -> (Map.add x (List.sumBy (fun k -> k + i) [1]) m, "
       "i + 1)) (Map.empty, 0) xs",
       "slots: m i; inits: Fresh Fresh; tuple; values: i"},
      {"value slot reading the whole accumulator",
       "let step acc x =\n    match acc:\n        case (m, n): (Map.add x 1 m, List.len [acc])\n"
       "let f xs = List.fold step (Map.empty, 0) xs",
       "declined"},
      {"rebinding the accumulator",
       "let step acc x =\n    let acc = List.concat acc [x]\n    acc\nlet f xs = List.fold step [] xs",
       "declined"},
      {"block binder visible at the call",
       "let step acc x =\n    let y = x + 1\n    List.concat acc [y]\nlet f xs = List.fold step [] xs",
       "declined", {"xs", "y"}},
      {"block binder not visible",
       "let step acc x =\n    let y = x + 1\n    List.concat acc [y]\nlet f xs = List.fold step [] xs",
       "slots: acc; inits: Fresh; single"},
      {"named folder using a visible name",
       "let step acc x = List.concat acc [x + n]\nlet f xs = List.fold step [] xs", "declined",
       {"xs", "n"}},
      {"initial value named like the element",
       "let x = []\nlet f xs = List.fold (fun acc x -> List.concat acc [x]) x xs", "declined"},
      {"two constructors for one slot",
       "let f xs = List.fold (fun acc x -> if x > 0 then Set.add x acc else List.concat acc [x]) [] xs",
       "declined"},
      {"closure over the element",
       "let f xs = List.fold (fun acc x -> List.concat acc [fun _ -> x]) [] xs", "declined"},
      {"closure over a step binder",
       "let step acc x =\n    let y = x + 1\n    List.concat acc [fun _ -> y]\n"
       "let f xs = List.fold step [] xs",
       "declined"},
      {"closure of its own names only",
       "let f xs = List.fold (fun acc x -> List.concat acc [fun y -> y]) [] xs",
       "slots: acc; inits: Fresh; single"},
      {"fresh value in one branch",
       "let f xs = List.fold (fun acc x -> if x > 0 then List.concat acc [x] else []) [] xs",
       "slots: acc; inits: Fresh; single"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The visible names alone can change the answer: the step that binds `y` is planned with `xs`
    // visible and declined with `xs` and `y`, because the loop would assign the caller's `y`.
    Planned p = plan_of(row.source, row.locals);
    // `p` is still alive here, which matters because the plan refers to the tree that `p` owns.
    EXPECT_EQ(p.plan ? describe(*p.plan) : "declined", row.expected);
  }
}

// Plans one source twice with the same visible names, so that only the flag differs. The step
// reads `n`, which the module does not define but the caller sees.
TEST(FoldPlan, LambdaSeesCallerNamesNamedFunctionDoesNot) {
  // `step` names `n` freely. As a separate function it would not read the caller's local `n`, so
  // putting its body at the call is a change of meaning unless the body counts as written there.
  const std::string source = "let step acc x = List.concat acc [x + n]\nlet f xs = List.fold step [] xs";
  // With the flag off the body is taken as the one of a separate definition, and the visible `n`
  // stops the plan.
  Planned named = plan_of(source, {"xs", "n"}, false);
  EXPECT_FALSE(named.plan);
  // With the flag on the body counts as written at the call, as a lambda would be, and reading `n`
  // is allowed.
  Planned inline_body = plan_of(source, {"xs", "n"}, true);
  // The plan is dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(inline_body.plan);
  // The names that the step body may read are the caller's together with the ones the loop binds:
  // `n` from the call, `acc` for the slot and `x` for the element.
  EXPECT_TRUE(inline_body.plan->body_locals.count("n"));
  EXPECT_TRUE(inline_body.plan->body_locals.count("acc"));
  EXPECT_TRUE(inline_body.plan->body_locals.count("x"));
}

// Checks one fold before and after `Even` is registered as an active pattern. `plan_of` is not
// used, because the test has to change the `Lowerer` between two plans.
TEST(FoldPlan, ActivePatternInTailMatchDeclines) {
  auto module = parse_module_ptr(
      "let step acc x =\n"
      "    match x:\n"
      "        case Even: List.concat acc [x]\n"
      "        case _: acc\n"
      "let f xs = List.fold step [] xs\n");
  // One `Lowerer` serves both plans. The entry added to it later is then the only difference
  // between them.
  lowering::Lowerer lowerer(*module);
  const LetBinding* f = find_let(*module, "f");
  ASSERT_NE(f, nullptr);
  std::vector<const Expr*> args;
  lowering::flatten_app(f->body, args);
  // Folder, initial value and collection; the second and third are read by index in the lambda
  // below.
  ASSERT_EQ(args.size(), 3u);
  // The definition of `step` is fetched once; both plans read its parameters and body through this
  // iterator.
  auto it = lowerer.module_fns.find("step");
  ASSERT_NE(it, lowerer.module_fns.end());
  // A lambda and not a stored result, so that each call plans again from the current state of
  // `lowerer`. It captures by reference and sees the entry added between the two calls.
  auto plan = [&] {
    return lowerer.plan_fold(*it->second.params, *it->second.body, *args[1], *args[2], false,
                             {"xs"}, [](const std::string& name) { return name == "xs"; });
  };
  // Without an entry in `ap_uses` the step is plannable, which shows that nothing else in this
  // program stands in the way.
  EXPECT_TRUE(plan());
  // Registers `Even` as an active pattern under the name that the step's match uses. The module
  // itself stays as it was parsed.
  lowerer.ap_uses["Even"] = lowering::ApUse{"_ap_Even_Odd", 0, true};
  // The same fold is now declined because of the registered pattern alone.
  EXPECT_FALSE(plan());
}

// Covers how one slot's new value is read as a chain of updates. Two orders are kept apart: `ops`
// lists the updates from the innermost call outwards, as they are applied, and `order` lists the
// operands as the calls compute them. Confusing the two would change which effect comes first.
TEST(FoldPlan, ClassifySlotChains) {
  // Six chains on a slot named `m`. `a`, `e` and `f` build on the slot, `b` starts from an empty
  // set, `c` from a list literal, and `d` updates a map that is not the slot.
  auto module = parse_module_ptr(
      "let a = Map.add k2 b (Map.add k a m)\n"
      "let b = Set.add x Set.empty\n"
      "let c = List.concat [x] ys\n"
      "let d = Map.add k a other\n"
      "let e = m |> Map.remove k |> Map.add k v\n"
      "let f = List.concat [x] (m |> List.concat [y])\n");
  using lowering::fold_loop::classify_slot;
  using lowering::fold_loop::SlotOp;
  // Sums up a chain as `base` or `no base`, followed by the collection kind of each update. `no
  // base` means that the chain starts from the slot's current value, `base` that it starts from
  // another value and so replaces the slot.
  auto ops_of = [&](const std::string& name) -> std::string {
    const LetBinding* let = find_let(*module, name);
    if (let == nullptr) return "?";
    // The second argument is the name of the slot, so the same expression would be read
    // differently for another name.
    auto plan = classify_slot(let->body, "m");
    // `none` is the answer for an expression that is no chain of updates the rewrite can use, as
    // opposed to a chain without updates.
    if (!plan) return "none";
    std::string out = plan->base ? "base" : "no base";
    for (const SlotOp& op : plan->ops) out += " " + std::string(lowering::fold_loop::slot_ctor(op));
    return out;
  };
  // Two nested `Map.add` calls that end in `m`: both update the slot, so there is no base and the
  // kind appears twice.
  EXPECT_EQ(ops_of("a"), "no base dict dict");
  EXPECT_EQ(ops_of("b"), "base set");
  // The literal `[x]` is the start and `ys` is added to it, so this is a list with a base and not
  // a list built in front. The chain `List.concat (List.concat [a] bs) [c]` in the table below
  // shows the same reading: its operands run as `base bs c`.
  EXPECT_EQ(ops_of("c"), "base list");
  // The kind `reversed list` is one kind of two words, so this text stands for two updates. Both
  // put an element in front of `m`, the inner one in its piped form.
  EXPECT_EQ(ops_of("f"), "no base reversed list reversed list");
  // `other` is neither the slot nor a value made for it, and changing it in place would change a
  // map that somebody else holds.
  EXPECT_EQ(ops_of("d"), "none");
  // The piped form runs from left to right: `Map.remove` is applied to `m` first and `Map.add` to
  // its result. Both count as updates of a map.
  EXPECT_EQ(ops_of("e"), "no base dict dict");
  const LetBinding* a = find_let(*module, "a");
  ASSERT_NE(a, nullptr);
  // Classified again because the helper above returns only a text, while the order of the updates
  // has to be read from the plan itself.
  auto plan = classify_slot(a->body, "m");
  ASSERT_TRUE(plan);
  // Innermost call first: Map.add k a, then Map.add k2 b.
  const auto& first = std::get<SlotOp::MapAdd>(plan->ops.at(0).node);
  // The inner call has the key `k` and the outer one `k2`. Finding `k` at index 0 shows that the
  // list starts with the update that is applied first.
  EXPECT_EQ(std::get<ExprKind::Var>(first.key->kind).name, "k");

  // The operands in the order the calls compute them: each call's arguments
  // left to right, a piped one first, so a receiver given last runs after
  // its call's other operands and one given first (or piped) before them.
  struct Row {
    // A chain on the slot `m`, written as the body of a definition.
    std::string chain;
    // Names of the operands in the order they are computed, with `base` for the start value and
    // `f-string` for a piece that is not a plain variable.
    std::string order;
  };
  // The first row separates the two orders: `Map.add k2 v2 (Map.add k1 v1 m)` computes `k2 v2 k1
  // v1` although the entry for `k1` is stored first. Piping the receiver turns this around to `k1
  // v1 k2 v2`. In the last row the inner list grows a group of the map under the same key, which
  // counts as one update with the operands `k a`; the second `k`, inside `Map.findOr`, is not
  // listed again.
  const std::vector<Row> rows = {
      {"Map.add k2 v2 (Map.add k1 v1 m)", "k2 v2 k1 v1"},
      {"Map.add k2 v2 <| Map.add k1 v1 m", "k2 v2 k1 v1"},
      {"m |> Map.add k1 v1 |> Map.add k2 v2", "k1 v1 k2 v2"},
      {"(v1 |> Map.add k1) m", "v1 k1"},
      {"Set.remove a (Set.add b (Set.add c Set.empty))", "a b c base"},
      {"Map.remove k1 (m |> Map.add k2 v2)", "k1 k2 v2"},
      {"List.concat (List.concat m [a]) [b]", "a b"},
      {"[b] |> List.concat ([a] |> List.concat m)", "b a"},
      {"List.concat (List.concat [a] bs) [c]", "base bs c"},
      {"List.concat [a] (List.concat [b] m)", "a b"},
      {"String.concat (String.concat m a) b", "a b"},
      {"f\"{String.concat m a}{b}\"", "a f-string"},
      {"Set.add a (f\"{m}{b}\")", "a f-string"},
      {"Set.union (Set.union m a) b", "a b"},
      {"Map.union (Map.add k1 v1 m) b", "k1 v1 b"},
      {"Map.add k (List.concat (Map.findOr k [] m) [a]) m", "k a"},
  };
  for (const Row& row : rows) {
    // Each row gets a module of its own, kept until the end of the round because the classified
    // operands point into its tree.
    auto chain = parse_module_ptr("let probe = " + row.chain + "\n");
    const LetBinding* let = find_let(*chain, "probe");
    ASSERT_NE(let, nullptr) << row.chain;
    auto classified = classify_slot(let->body, "m");
    // An assertion, because the loop below reads the result. A row whose chain is not recognised
    // ends the test.
    ASSERT_TRUE(classified) << row.chain;
    std::string order;
    // A reference names an update by its index in `ops` and, where the update has two operands,
    // which of them is meant.
    for (const lowering::fold_loop::OperandRef& ref : classified->order) {
      std::string name = "base";
      // `kBase` marks the start value and is not an index into `ops`, so it has to be sorted out
      // before `ops.at` is called.
      if (ref.op != lowering::fold_loop::OperandRef::kBase) {
        // Finds the expression behind a reference. `which` matters only for the two updates with
        // two operands: for `MapAdd` 0 is the key and otherwise the value, for `GroupAppend` 0 is
        // the key and otherwise the item. The other updates have one operand and ignore it. The
        // visitor names each kind of update, so a new kind does not compile until it is added
        // here.
        const Expr* e = std::visit(
            support::overloaded{
                [&](const SlotOp::MapAdd& x) { return ref.which == 0 ? x.key : x.value; },
                [](const SlotOp::MapRemove& x) { return x.key; },
                [](const SlotOp::Append& x) { return x.item; },
                [](const SlotOp::Prepend& x) { return x.item; },
                [](const SlotOp::Extend& x) { return x.items; },
                [](const SlotOp::SetAdd& x) { return x.item; },
                [](const SlotOp::SetRemove& x) { return x.item; },
                [](const SlotOp::StrAppend& x) { return x.piece; },
                [](const SlotOp::Union& x) { return x.other; },
                [&](const SlotOp::GroupAppend& x) { return ref.which == 0 ? x.key : x.item; },
            },
            classified->ops.at(ref.op).node);
        // An operand that is no plain variable prints as `f-string`. In this table that is what
        // remains of an f-string after its leading part that holds the slot, as in
        // `f"{String.concat m a}{b}"`, where `a` comes first and the rest second.
        const auto* var = e ? std::get_if<ExprKind::Var>(&e->kind) : nullptr;
        name = var ? var->name : "f-string";
      }
      // The separator is left out before the first name, so the text can be compared with the row
      // as it stands.
      order += (order.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(order, row.order) << row.chain;
  }
}

// ---- Emitted loops, run under both Python versions ----

TEST(FoldEmit, WorkedExamples) {
  // Each program pins the emitted loop and its output. In the snapshot example the input is `[1,
  // 2, 0, 3, 0, 4]`: at the first 0 the set `{1, 2}` goes into `groups` and `cur` is bound to a
  // new set. Emptying the old set instead would empty the stored group too. The last element
  // leaves `{4}` in `cur`, which is not printed, so the output is `[[1, 2], [3]]`. The copied set
  // shows the other rule: `base` still prints `[1]` after the fold.
  const std::vector<RunCase> cases = {
      {"append",
       "let doubled xs = List.fold (fun acc x -> List.concat acc [x * 2]) [] xs\n"
       "print (doubled [1, 2, 3])\n",
       {"    acc = []\n    for x in xs:\n        _ov_t0 = x * 2\n        acc.append(_ov_t0)\n"
        "    return acc\n"},
       "[2, 4, 6]\n"},
      {"tuple accumulator",
       "let step acc x =\n"
       "    match acc:\n"
       "        case (evens, odds):\n"
       "            if x % 2 == 0 then (List.concat evens [x], odds) else (evens, List.concat odds "
       "[x])\n"
       "let split xs = List.fold step ([], []) xs\n"
       "print (split [1, 2, 3, 4, 5])\n",
       {"    evens = []\n    odds = []\n    for x in xs:\n        if x % 2 == 0:\n"
        "            evens.append(x)\n        else:\n            odds.append(x)\n"
        "    return (evens, odds)\n"},
       "([2, 4], [1, 3, 5])\n"},
      {"set copied from a variable",
       "let addAll s0 ys = List.fold (fun s y -> Set.add y s) s0 ys\n"
       "let base = Set.ofList [1]\n"
       "let more = addAll base [2, 3]\n"
       "print (Set.toList more)\n"
       "print (Set.toList base)\n",
       {"    s = set(s0)\n    for y in ys:\n        s.add(y)\n    return s\n"},
       "[1, 2, 3]\n[1]\n"},
      {"map from pairs",
       "let index pairs = List.fold (fun m (k, v) -> Map.add k v m) Map.empty pairs\n"
       "print (index [(\"a\", 1), (\"b\", 2), (\"a\", 3)])\n",
       {"    m = dict()\n    for (k, v) in pairs:\n        m[k] = v\n    return m\n"},
       "{'a': 3, 'b': 2}\n"},
      {"groups with a snapshot",
       "let step acc x =\n"
       "    match acc:\n"
       "        case (cur, groups):\n"
       "            if x == 0 then (Set.empty, List.concat groups [cur]) else (Set.add x cur, groups)\n"
       "let split xs = List.fold step (Set.empty, []) xs\n"
       "let show xs =\n"
       "    match split xs:\n"
       "        case (cur, groups): print (List.map Set.toList groups)\n"
       "show [1, 2, 0, 3, 0, 4]\n",
       {"        if x == 0:\n            _ov_tA = set()\n"},
       "[[1, 2], [3]]\n"},
      {"tally",
       "let tally words = List.fold (fun m w -> Map.add w (Map.findOr w 0 m + 1) m) Map.empty words\n"
       "print (tally [\"a\", \"b\", \"a\"])\n",
       {"    m = dict()\n    for w in words:\n        _ov_t0 = "},
       "{'a': 2, 'b': 1}\n"},
  };
  // The case is taken by value because one of them has its fragments removed before it runs.
  for (RunCase c : cases) {
    // The snapshot example's temporaries depend on the numbering of the
    // whole module; compare its shape only.
    if (c.name == "groups with a snapshot") {
      // This program is lowered once more here, only to look at its text; `expect_run` below
      // lowers and runs it for both versions.
      auto lowered = lowering_tests::lower_source(c.source);
      ASSERT_TRUE(lowered) << lowered.error();
      const std::string& text = lowered->python;
      // Both slots start as new collections before the loop, in the order of the tuple.
      EXPECT_NE(text.find("    cur = set()\n    groups = []\n    for x in xs:\n"), std::string::npos)
          << text;
      // The branch for a nonzero element changes the set directly, without a temporary, because
      // `x` is a plain name.
      EXPECT_NE(text.find("        else:\n            cur.add(x)\n"), std::string::npos) << text;
      // The fragment of this case contains `_ov_tA`, which stands in for a number and does not
      // occur in the text. Without the clearing `expect_run` would look for it and fail.
      c.fragments.clear();
    }
    expect_run(c);
  }
}

// Slots and elements named like a binding the caller sees take fresh Python
// names, so the loop neither hides nor overwrites it; what decides is the
// scope, not the spelling. Each program reads the top-level binding after
// its fold, so a loop that clobbered it would print the wrong value. A loop
// built while another loop of the same function is being built (in its
// collection) keeps apart from that one's names too, and a named step copied
// into a loop assigns the variables its definition names, declared in the
// function where the loop lands.
TEST(FoldEmit, NamesTheCallerSees) {
  // Several rows show the danger by numbers. `add` calls the top-level `weight`, so `local [5]`
  // has to give `{5: 15}`; reading the caller's own `weight` would give 5. With `m = 10` at top
  // level, `key 1` is `1 * 2 + 10`, hence the key 12 even though the fold's accumulator is called
  // `m` too. The decoder row guards a rule of Python: the name bound by `except ... as e` is
  // deleted when the clause ends, which would remove an accumulator called `e`.
  const std::vector<RunCase> cases = {
      {"a local step that assigns a module's let mut after reading it",
       "let mut c = 0\n"
       "let f xs =\n"
       "    let step acc x =\n"
       "        c <- c + x\n"
       "        Map.add x c acc\n"
       "    List.fold step Map.empty xs\n"
       "print (f [1, 2])\n",
       {"def f(xs):\n    global c\n", "        c = c + x\n"},
       "{1: 1, 2: 3}\n", {}, true},
      {"module-level steps of Set.fold, Map.fold and a fold in a self tail call",
       "let mut last = 0\n"
       "let keep acc x =\n"
       "    last <- x\n"
       "    Set.add x acc\n"
       "let h s = Set.fold keep Set.empty s\n"
       "let mut c = 0\n"
       "let step acc k v =\n"
       "    c <- c + v\n"
       "    Map.add k c acc\n"
       "let g m = Map.fold step Map.empty m\n"
       "let each acc x =\n"
       "    c <- c + x\n"
       "    Map.add x c acc\n"
       "let loop i acc = if i >= 2 then acc else loop (i + 1) (List.fold each acc [i * 10])\n"
       "print (Set.toList (h (Set.ofList [4, 5])), last)\n"
       "print (g (Map.ofList [(1, 1), (2, 2)]), loop 0 Map.empty, c)\n",
       {"def h(s):\n    global last\n", "def g(m):\n    global c\n",
        "def loop(i, acc):\n    global c\n"},
       "([4, 5], 5)\n({1: 1, 2: 3}, {0: 3, 10: 13}, 13)\n", {}, true},
      {"a step's own let mut stays its own",
       "let step acc x =\n"
       "    let mut j = x\n"
       "    j <- j * 2\n"
       "    List.concat acc [j]\n"
       "let f xs = List.fold step [] xs\n"
       "print (f [1, 2])\n",
       {"        j = j * 2\n        acc.append(j)\n"}, "[2, 4]\n", {"global j"}, true},
      {"a fold over a fold's keys with the same accumulator name",
       "let f xs = Map.len (List.fold (fun m x -> Map.add x 0 m) Map.empty (List.map (fun k -> k * 2) "
       "(Map.keys (List.fold (fun m x -> Map.add x 1 m) Map.empty xs))))\n"
       "let g src = Map.len (Map.fold (fun m k v -> Map.add (k + 1) v m) Map.empty "
       "(Map.fold (fun m k v -> Map.add k v m) Map.empty src))\n"
       "print (f [1, 2, 3], g (Map.ofList [(1, 1), (2, 2)]))\n"
       "print (Map.len (List.fold (fun m x -> Map.add x 0 m) Map.empty (List.fold (fun m x -> "
       "List.concat m [x]) [] [5, 6])))\n",
       {"    m = dict()\n    _ov_t0 = dict()\n"}, "(3, 2)\n2\n", {}, true},
      {"an inner step that binds the outer accumulator's name",
       "let f xs = Map.toList (List.fold (fun m x -> Map.add x 0 m) Map.empty (List.fold (fun acc x -> "
       "match x:\n    case m: List.concat acc [m * 2]) [] xs))\n"
       "print (f [1, 2])\n",
       {}, "[(2, 0), (4, 0)]\n", {}, true},
      {"a failed decoder inside a loop whose accumulator is named e",
       "let f u = Set.toList (List.fold (fun e x -> Set.add x e) Set.empty (Result.withDefault [] "
       "(Decode.decodeString (Decode.list Decode.int) \"[1, x]\")))\n"
       "print (f ())\n",
       {}, "[]\n", {}, true},
      {"accumulators and an element named like top-level bindings",
       "let m = 10\n"
       "let s = 20\n"
       "let x = 30\n"
       "let key k = k * 2 + m\n"
       "let index xs = List.fold (fun m x -> Map.add (key x) x m) Map.empty xs\n"
       "let seen xs = List.fold (fun s x -> Set.add x s) Set.empty xs\n"
       "let top = List.fold (fun m x -> Map.add x s m) Map.empty [1, 2]\n"
       "print (index [1, 2], Set.toList (seen [3, 3]), top, m, s, x)\n",
       {"    _ov_t0 = dict()\n    for _ov_t1 in xs:\n        _ov_t2 = key(_ov_t1)\n"
        "        _ov_t0[_ov_t2] = _ov_t1\n    return _ov_t0\n",
        "    for _ov_t4 in xs:\n        _ov_t3.add(_ov_t4)\n"},
       "({12: 1, 14: 2}, [3], {1: 20, 2: 20}, 10, 20, 30)\n",
       {"_ov_fold("}},
      {"a named folder that calls top-level functions",
       "let weight k = k * 3\n"
       "let keep k = k % 2 == 1\n"
       "let add acc k = if keep k then Map.add k (weight k) acc else acc\n"
       "let tally xs = List.fold add Map.empty xs\n"
       "let local xs =\n"
       "    let weight k = k\n"
       "    List.fold add Map.empty xs\n"
       "print (tally [1, 2, 3], local [5])\n",
       {"def tally(xs):\n    acc = dict()\n    for k in xs:\n        if keep(k):\n"},
       "({1: 3, 3: 9}, {5: 15})\n"},
      {"a folder named twice at top level",
       "let add acc x = List.concat acc [x]\n"
       "let first = List.fold add [] [1, 2]\n"
       "let add acc x = List.concat acc [x * 10]\n"
       "print (first, List.fold add [] [1, 2])\n",
       {},
       "([1, 2], [10, 20])\n"},
      {"an initial value named like the accumulator",
       "let acc = [7]\n"
       "let grow xs = List.fold (fun acc x -> List.concat acc [x]) acc xs\n"
       "print (grow [8], acc)\n",
       {"    _ov_t0 = list(acc)\n    for x in xs:\n        _ov_t0.append(x)\n"},
       "([7, 8], [7])\n"},
  };
  // Rows that end in `true` run a second time with the fold rewrite off. For steps that assign a
  // `let mut` this compares the loop with the ordinary call: `c` grows through `Map.fold` to 3 and
  // through the two rounds of `loop` to 13, in either form.
  for (const RunCase& c : cases) expect_run(c);
}

// Covers the forms a loop can take: targets, temporaries, copies before the loop, rebinding after
// it. Fragments include the indentation and often the neighbouring lines, because the order of the
// emitted statements is part of what is checked: operands are computed first, then the collections
// are changed, then the plain values are rebound.
TEST(FoldEmit, LoopShapes) {
  // The swap row shows why values are rebound last. It starts with `a = 1, b = 2`: the first step
  // stores `1 * 10 + 2 = 12` and swaps, the second stores 21, the third 12 again, which leaves
  // `(2, 1)`. Assigning `a` before `b` was read would lose a value. In the record row `n` adds the
  // length of `seen` before the append: 0, then 1, then 2, which gives 3. Records that are kept,
  // captured or passed on whole stay with `_ov_fold`, which copies.
  const std::vector<RunCase> cases = {
      {"unchanged accumulator leaves an empty loop",
       "let same ys xs = List.fold (fun acc x -> acc) ys xs\nprint (same [1] [2, 3])\n",
       {"    acc = ys\n    for x in xs:\n        pass\n    return acc\n"},
       "[1]\n"},
      {"unchanged in one branch only",
       "let pos xs = List.fold (fun acc x -> if x > 0 then List.concat acc [x] else acc) [] xs\n"
       "print (pos [1, -2, 3])\n",
       {"        if x > 0:\n            acc.append(x)\n    return acc\n"},
       "[1, 3]\n"},
      {"wildcard element",
       "let count xs = List.fold (fun acc _ -> List.concat acc [1]) [] xs\nprint (count [5, 6])\n",
       {"    for _ in xs:\n        acc.append(1)\n"},
       "[1, 1]\n"},
      {"nested tuple element",
       "let firsts xs = List.fold (fun acc (a, (b, c)) -> List.concat acc [a + b + c]) [] xs\n"
       "print (firsts [(1, (2, 3)), (4, (5, 6))])\n",
       {"    for (a, (b, c)) in xs:\n"},
       "[6, 15]\n"},
      {"record element is unpacked from a temporary",
       "type P = { x: int, y: int }\n"
       "let xsOf ps = List.fold (fun acc (P { x = px, y = py }) -> List.concat acc [px]) [] ps\n"
       "print (xsOf [P { x = 1, y = 2 }, P { x = 3, y = 4 }])\n",
       {"    for _ov_t0 in ps:\n        px = _ov_t0.x\n"},
       "[1, 3]\n"},
      {"record accumulator: collection fields in place, value fields rebound",
       "type Tally = { counts: Map int int, seen: List int, n: int }\n"
       "let tally xs =\n"
       "    List.fold (fun t x -> if x > 0 then { t with counts = Map.add (x % 3) (Map.findOr (x % 3) 0 "
       "t.counts + 1) t.counts, seen = List.concat t.seen [x], n = t.n + List.len t.seen } else t)\n"
       "        (Tally { counts = Map.empty, seen = [], n = 0 }) xs\n"
       "print (tally [4, -1, 5, 7])\n",
       {"    _ov_t3 = dict()\n    _ov_t4 = []\n    _ov_t5 = 0\n    for x in xs:\n        if x > 0:\n",
        "            _ov_t8 = _ov_t5 + len(_ov_t4)\n            _ov_t3[_ov_t6] = _ov_t7\n"
        "            _ov_t4.append(x)\n            _ov_t5 = _ov_t8\n    return Tally(_ov_t3, _ov_t4, _ov_t5)\n"},
       "Tally(counts={1: 2, 2: 1}, seen=[4, 5, 7], n=3)\n", {"_ov_fold("}, true},
      {"record accumulator starting from the caller's list copies it once",
       "type St = { items: List int, total: int }\n"
       "let base = [7]\n"
       "let a = List.fold (fun st x -> { st with items = List.concat st.items [x], total = st.total + x })\n"
       "            (St { items = base, total = 0 }) [1, 2]\n"
       "print (a, base)\n",
       {" = list(base)\n", "a = St(_ov_t"},
       "(St(items=[7, 1, 2], total=3), [7])\n", {"_ov_fold("}, true},
      {"record accumulator of a named folder, not where the caller hides a name it reads",
       "type St = { items: List int, total: int }\n"
       "let total = 100\n"
       "let add st x = { st with items = List.concat st.items [x], total = st.total + x + total }\n"
       "let top xs = List.fold add (St { items = [], total = 0 }) xs\n"
       "let local xs =\n"
       "    let total = 1\n"
       "    List.fold add (St { items = [], total = 0 }) xs\n"
       "print (top [1, 2], local [3])\n",
       {"    for x in xs:\n", ".append(x)\n", "    return _ov_fold(add, St([], 0), xs)\n"},
       "(St(items=[1, 2], total=203), St(items=[3], total=103))\n", {}, true},
      // Each of these lets the record, or a field list, be seen after the
      // step: the fold keeps copying.
      {"record accumulator that is the caller's own record",
       "type St = { items: List int, total: int }\n"
       "let start = St { items = [9], total = 0 }\n"
       "let b = List.fold (fun st x -> { st with items = List.concat st.items [x], total = st.total + x })"
       " start [1, 2]\n"
       "print (b, start)\n",
       {"_ov_fold("}, "(St(items=[9, 1, 2], total=3), St(items=[9], total=0))\n", {}, true},
      {"record accumulator whose field list a closure keeps",
       "type Fs = { seen: List int, fns: List (int -> int) }\n"
       "let c = List.fold (fun st x -> { st with seen = List.concat st.seen [x], fns = List.concat "
       "st.fns [fun _ -> List.len st.seen] }) (Fs { seen = [], fns = [] }) [1, 2, 3]\n"
       "print (List.map (fun h -> h 0) c.fns)\n",
       {"_ov_fold("}, "[0, 1, 2]\n", {}, true},
      {"record accumulator whose field list another field keeps",
       "type Kept = { got: List int, last: List int }\n"
       "let d = List.fold (fun st x -> { st with got = List.concat st.got [x], last = st.got })"
       " (Kept { got = [], last = [] }) [1, 2, 3]\n"
       "print d\n",
       {"_ov_fold("}, "Kept(got=[1, 2, 3], last=[1, 2])\n", {}, true},
      {"record accumulator passed whole to a function",
       "type St = { items: List int, total: int }\n"
       "let keep st = List.len st.items\n"
       "let f = List.fold (fun st x -> { st with items = List.concat st.items [x], total = keep st + x })"
       " (St { items = [], total = 0 }) [1, 2]\n"
       "print f\n",
       {"_ov_fold("}, "St(items=[1, 2], total=3)\n", {}, true},
      {"snapshot of a builtin-named slot",
       "let step acc x =\n"
       "    match acc:\n"
       "        case (set, list):\n"
       "            if x == 0 then (Set.empty, List.concat list [set]) else (Set.add x set, list)\n"
       "let groups xs = List.fold step (Set.empty, []) xs\n"
       "let show xs =\n"
       "    match groups xs:\n"
       "        case (cur, done): print (List.map Set.toList done)\n"
       "show [1, 0, 2]\n",
       {" = set_\n", "list_.append("},
       "[[1]]\n"},
      {"element snapshot of a builtin-named slot",
       "let step acc x =\n"
       "    match acc:\n"
       "        case (list, set):\n"
       "            (List.concat list [x], Set.add x set)\n"
       "let both xs = List.fold step ([], Set.empty) xs\n"
       "let show xs =\n"
       "    match both xs:\n"
       "        case (l, s): print (l, Set.toList s)\n"
       "show [3, 1, 3]\n",
       {"    list_ = []\n    set_ = set()\n    for x in xs:\n        list_.append(x)\n"
        "        set_.add(x)\n    return (list_, set_)\n"},
       "([3, 1, 3], [1, 3])\n"},
      {"computed element goes through a temporary",
       "let inc y = y + 1\n"
       "let incs xs = List.fold (fun acc y -> List.concat acc [inc y]) [] xs\n"
       "print (incs [1, 2])\n",
       {"        _ov_t0 = inc(y)\n        acc.append(_ov_t0)\n"},
       "[2, 3]\n"},
      {"rebinding to a fresh value",
       "let resets xs = List.fold (fun acc x -> if x == 0 then [] else List.concat acc [x]) [] xs\n"
       "print (resets [1, 0, 2, 3])\n",
       {"            _ov_t0 = []\n            acc = _ov_t0\n"},
       "[2, 3]\n"},
      {"removal pops with a default",
       "let drop m ks = List.fold (fun acc k -> Map.remove k acc) m ks\n"
       "print (drop (Map.ofList [(1, \"a\"), (2, \"b\")]) [1, 5])\n",
       {"    acc = dict(m)\n    for k in ks:\n        acc.pop(k, None)\n"},
       "{2: 'b'}\n"},
      {"chain in order from the innermost call",
       "let two ms = List.fold (fun m x -> Map.add \"b\" 2 (Map.add \"a\" x m)) Map.empty ms\n"
       "print (two [1])\n",
       {"        m[\"a\"] = x\n        m[\"b\"] = 2\n"},
       "{'a': 1, 'b': 2}\n"},
      // The operands run in the calls' order (the outer call's arguments
      // before its receiver, a piped receiver first), the updates from the
      // innermost call out; a `let mut` read before a call that assigns it
      // keeps the value it had.
      {"operands in the order of the calls",
       "let makeCounter u =\n"
       "    let mut n = 0\n"
       "    fun v ->\n"
       "        n <- n + 1\n"
       "        n\n"
       "let next = makeCounter ()\n"
       "let mut total = 0\n"
       "let bump u =\n"
       "    total <- total + 1\n"
       "    total\n"
       "let pairs = List.fold (fun acc x -> Map.add \"b\" (next ()) (Map.add \"a\" (next ()) acc)) "
       "Map.empty [1, 2]\n"
       "let piped = List.fold (fun acc x -> [next ()] |> List.concat ([next ()] |> List.concat acc)) "
       "[] [1]\n"
       "let marks = List.fold (fun acc x -> Map.add total (bump ()) acc) Map.empty [1, 2]\n"
       "print (pairs, piped, marks)\n",
       {"    _ov_t0 = next_(None)\n    _ov_t1 = next_(None)\n    acc[\"a\"] = _ov_t1\n"
        "    acc[\"b\"] = _ov_t0\n",
        "    acc.append(_ov_t3)\n    acc.append(_ov_t2)\n",
        "    _ov_t4 = total\n    _ov_t5 = bump(None)\n    acc[_ov_t4] = _ov_t5\n"},
       "({'a': 4, 'b': 3}, [6, 5], {0: 1, 1: 2})\n"},
      {"a let mut record's field read before a call that assigns the record",
       "type P = { x: int }\n"
       "let mut p = P { x = 1 }\n"
       "let bump u =\n    p <- P { x = p.x + 1 }\n    p.x\n"
       "print (List.fold (fun acc v -> Map.add p.x (bump ()) acc) Map.empty [1, 2])\n",
       {"    _ov_t0 = p.x\n    _ov_t1 = bump(None)\n"}, "{1: 2, 2: 3}\n"},
      // Inlined, a named folder's integer literals take the version that the
      // call reads, as a call of the folder would.
      {"named folders keep their number versions",
       "let appendOne acc x = List.concat acc [x, 1]\n"
       "let appendTwo = fun acc x -> List.concat acc [x, 2]\n"
       "let addThree acc x = Set.add 3 (Set.add x acc)\n"
       "let putFour acc k v = Map.add k (if v > 0 then 4 else v) acc\n"
       "let local y =\n"
       "    let step acc x = List.concat acc [x, 5]\n"
       "    List.fold step [] [y]\n"
       "print (List.fold appendOne [] [0.5], List.fold appendTwo [] [0.5], "
       "List.fold appendOne [] [7])\n"
       "print (Set.fold addThree Set.empty (Set.ofList [0.5]), "
       "Map.fold putFour Map.empty (Map.ofList [(\"a\", 0.5)]))\n"
       "print (local 0.5, local 6)\n",
       {" = [x, 1.0]\n", " = [x, 2.0]\n", " = [x, 1]\n", "    acc.add(3.0)\n",
        " = 4.0 if v > 0.0 else v\n", " = [x, 5.0]\n"},
       "([0.5, 1.0], [0.5, 2.0], [7, 1])\n({0.5, 3.0}, {'a': 4.0})\n([0.5, 5.0], [6, 5])\n",
       {"_ov_fold(", "_ov_map_fold("}},
      // A tuple parameter is planned as the single-arm match of the
      // accumulator; a value slot (a counter) beside the collections is
      // computed with the other operands and rebound after their updates.
      {"tuple parameter",
       "let both ys = List.fold (fun (m, seen) y -> (Map.add y 1 m, List.concat seen [y])) "
       "(Map.empty, []) ys\n"
       "print (both [3, 1, 3])\n",
       {"    m = dict()\n    seen = []\n    for y in ys:\n        m[y] = 1\n"
        "        seen.append(y)\n    return (m, seen)\n"},
       "({3: 1, 1: 1}, [3, 1, 3])\n"},
      {"counter beside a map",
       "let index ys = List.fold (fun (m, i) y -> (Map.add y i m, i + 1)) (Map.empty, 0) ys\n"
       "print (index [\"a\", \"b\", \"a\"])\n",
       {"    m = dict()\n    i = 0\n    for y in ys:\n        _ov_t0 = i + 1\n        m[y] = i\n"
        "        i = _ov_t0\n    return (m, i)\n"},
       "({'a': 2, 'b': 1}, 3)\n"},
      {"value slots swapped, each read as it was",
       "let swaps ys = List.fold (fun (m, a, b) y -> (Map.add y (a * 10 + b) m, b, a)) "
       "(Map.empty, 1, 2) ys\n"
       "print (swaps [1, 2, 3])\n",
       {"        a = _ov_t"},
       "({1: 12, 2: 21, 3: 12}, 2, 1)\n"},
      {"a value reads the map before it changes",
       "let sizes ys = List.fold (fun (m, n) y -> (Map.add y 1 m, Map.len m)) (Map.empty, 0) ys\n"
       "print (sizes [1, 2, 2])\n",
       {"        m[y] = 1\n        n = _ov_t"},
       "({1: 1, 2: 1}, 2)\n"},
      {"effects of a value in the order of the tuple",
       "let say tag x =\n    print tag\n    x\n"
       "let counted ys = List.fold (fun (s, n) y -> (Set.add (say \"s\" y) s, say \"n\" (n + 1))) "
       "(Set.empty, 0) ys\n"
       "print (counted [5, 5])\n",
       {"        s.add(_ov_t"},
       "s\nn\ns\nn\n({5}, 2)\n"},
      {"pipe forms",
       "let a xs = xs |> List.fold (fun acc x -> List.concat acc [x]) []\n"
       "let b xs = List.fold (fun acc x -> List.concat acc [x]) [] <| xs\n"
       "print (a [1])\nprint (b [2])\n",
       {"    for x in xs:\n        acc.append(x)\n"},
       "[1]\n[2]\n"},
      {"block step body",
       "let step acc x =\n    let y = x * 10\n    List.concat acc [y]\n"
       "let tens xs = List.fold step [] xs\nprint (tens [1, 2])\n",
       {"    for x in xs:\n        y = x * 10\n        acc.append(y)\n"},
       "[10, 20]\n"},
      {"match step body",
       "let step acc o =\n    match o:\n        case Some v: List.concat acc [v]\n        case None: acc\n"
       "let somes xs = List.fold step [] xs\nprint (somes [Some 1, None, Some 3])\n",
       {"        match o:\n            case Some(v):\n                acc.append(v)\n"},
       "[1, 3]\n"},
      // Each step assigns the same variables again: what a step makes to
      // call later (a short extern call, an arity adapter, a thunk) takes
      // that step's values when it is made.
      {"functions made in a step keep its values",
       "extern pure upperOf : string -> unit -> string = str.upper\n"
       "extern pure shout : string -> unit -> string = .upper()\n"
       "extern pure splitOn : string -> string -> List string = str.split(sep = ...)\n"
       "extern callUntil : (unit ->{io} int) -> int -> Seq int = iter\n"
       "let counter start =\n"
       "    let mut n = start\n"
       "    fun u ->\n"
       "        n <- n - 1\n"
       "        n\n"
       "let units = List.fold (fun acc s -> List.concat acc [upperOf s]) [] [\"a\", \"b\"]\n"
       "let methods = Set.fold (fun acc s -> List.concat acc [shout s]) [] (Set.ofList [\"c\", \"d\"])\n"
       "let keywords = List.fold (fun acc s -> List.concat acc [splitOn s]) [] [\"e,f\", \"g,h\"]\n"
       "let adapted = List.fold (fun acc g -> List.concat acc [Seq.map g (Seq.ofList [1, 2])]) []\n"
       "                  [fun a b -> a + b, fun a b -> a * b]\n"
       "let thunks = List.fold (fun acc c -> List.concat acc [callUntil c 0]) [] [counter 2, counter 3]\n"
       "print (List.map (fun f -> f ()) units, List.sort (List.map (fun f -> f ()) methods))\n"
       "print (List.map (fun f -> f \",\") keywords)\n"
       "print (List.map (fun s -> List.map (fun f -> f 10) (Seq.toList s)) adapted)\n"
       "print (List.map (fun s -> Seq.toList (Seq.take 3 s)) thunks)\n",
       {"for s in [\"a\", \"b\"]:\n    _ov_t0 = s\n"
        "    _ov_t1 = (lambda _ov_t0: lambda _ov_k0: str.upper(_ov_t0))(_ov_t0)\n",
        "(lambda _ov_t2: lambda _ov_k0: _ov_t2.upper())(_ov_t2)",
        "(lambda _ov_t4: lambda _ov_k0: str.split(_ov_t4, sep=_ov_k0))(_ov_t4)",
        "(lambda _ov_v_: lambda _ov_a0_: _ov_apply(_ov_v_, 2, _ov_a0_))(g)",
        "iter((lambda _ov_f: lambda: _ov_f(None))(c), 0)"},
       "(['A', 'B'], ['C', 'D'])\n[['e', 'f'], ['g', 'h']]\n[[11, 12], [10, 20]]\n[[1], [2, 1]]\n"},
  };
  // The last row depends on when Python looks up a name. A lambda made in a loop reads the loop's
  // variable when it is called, so both adapters would use the last function and give `[10, 20]`
  // twice. Passing the value through an outer lambda that is called at once fixes it for that
  // step, and the results are `[11, 12]` and `[10, 20]`.
  for (const RunCase& c : cases) expect_run(c);
}

// Extends the loops to maps and sets as sources, to unions, to maps of lists or sets, and to lists
// built in front. Two questions decide each row: whether the loop itself made the collection it
// changes, and whether something else could still see it. Where the answer is not clear the
// copying helper has to appear in the text.
TEST(FoldEmit, MapAndSetFoldsBecomeLoops) {
  // In the `moved` program a group is read at one key and stored at another. For `[1, 2, 3, 4]`
  // the step for 3 reads `[1]` under key 1 and stores `[1, 3]` under key 0; the step for 4 reads
  // that list and stores `[1, 3, 4]` under key 1. Appending in place would make key 0 show the 4
  // as well. In `kept` the same holds for a group that also goes into `seen`: it has to keep the
  // length it had at that step.
  const std::vector<RunCase> cases = {
      // Moving code into a module keeps its cost.
      {"folds in a nested module",
       "module Index =\n"
       "    let build n = List.range 0 n |> List.fold (fun m x -> Map.add (x * 7 % n) x m) Map.empty\n"
       "    let doubled xs = List.fold (fun acc x -> List.concat acc [x * 2]) [] xs\n"
       "    let table = List.fold (fun m x -> Map.add x (x * x) m) Map.empty [1, 2]\n"
       "print (Index.build 5, Index.doubled [1], Index.table)\n",
       {"        m[_ov_t", "        acc.append(", "    m[x] = "},
       "({0: 0, 2: 1, 4: 2, 1: 3, 3: 4}, [2], {1: 1, 2: 4})\n", {}, true},
      {"unions into the accumulator, the caller's set copied once",
       "let spans xs = List.fold (fun s x -> Set.union s (Set.ofList [x, x + 1])) Set.empty xs\n"
       "let mine = Set.ofList [50]\n"
       "let grow s0 xs = List.fold (fun s x -> Set.union s (Set.ofList [x])) s0 xs\n"
       "let merged xs = List.fold (fun m x -> Map.union m (Map.ofList [(x % 3, x)])) Map.empty xs\n"
       "let doubled xs = List.fold (fun s x -> Set.union s (Set.add x s)) Set.empty xs\n"
       "print (Set.toList (spans [1, 5]), Set.toList (grow mine [1, 2]), mine, merged [1, 2, 3, 4], "
       "doubled [7])\n",
       {"        s.update(_ov_t", "    s = set(s0)\n", "        m.update(_ov_t",
        "_ov_set_union(s, _ov_set_add(x, s))"},
       "([1, 2, 5, 6], [1, 50, 2], {50}, {1: 4, 2: 2, 0: 3}, {7})\n",
       {"_ov_set_union(s, set(", "_ov_map_union(m"}, true},
      // Each group's list is the loop's own when the map starts empty and the
      // step reads it nowhere else: extended in place. A list read from the
      // map and also kept elsewhere, or a map the caller passed, is copied.
      {"groups of a map of lists",
       "let groups xs = List.fold (fun m x -> Map.add (x % 100) (List.concat (Map.findOr (x % 100) "
       "[] m) [x]) m) Map.empty xs\n"
       "let kept xs = List.fold (fun (m, seen) x -> (Map.add (x % 2) (List.concat (Map.findOr (x % 2) "
       "[] m) [x]) m, List.concat seen [Map.findOr (x % 2) [] m])) (Map.empty, []) xs\n"
       "let start = Map.ofList [(1, [0])]\n"
       "let given m0 xs = List.fold (fun m x -> Map.add (x % 2) (List.concat (Map.findOr (x % 2) [] "
       "m) [x]) m) m0 xs\n"
       "let other xs = List.fold (fun m x -> Map.add (x % 2) (List.concat (Map.findOr (x % 3) [] m) "
       "[x]) m) Map.empty xs\n"
       "print (groups [1, 101, 2, 201], kept [1, 2, 3, 4], given start [1, 3], start, other [1, 2, 3])\n",
       {"        m.setdefault(_ov_t0, []).append(x)\n", "    m = dict(m0)\n",
        "        seen.append(_ov_t"},
       "({1: [1, 101, 201], 2: [2]}, ({1: [1, 3], 0: [2, 4]}, [[], [], [1], [2]]), {1: [0, 1, 3]}, "
       "{1: [0]}, {1: [2, 3], 0: [2]})\n",
       {"_ov_map_add("}, true},
      // A group read by `Map.tryFind` and stored back grown at the same key,
      // and a group of a map of sets, are grown in place where the map's
      // groups are the loop's own. Still copied: a group also kept
      // elsewhere, one grown after the map changed, one stored at another key.
      {"groups written with Map.tryFind, and groups of sets",
       "let byTry xs = List.fold (fun m x -> match Map.tryFind (x % 10) m: case Some l: Map.add (x "
       "% 10) (List.concat l [x]) m  case None: Map.add (x % 10) [x] m) Map.empty xs\n"
       "let sets xs = List.fold (fun m x -> Map.add (x % 2) (Set.add x (Map.findOr (x % 2) "
       "Set.empty m)) m) Map.empty xs\n"
       "let trySets xs = List.fold (fun m x -> match Map.tryFind (x % 2) m: case Some s: Map.add (x "
       "% 2) (Set.add x s) m  case None: Map.add (x % 2) (Set.ofList [x]) m) Map.empty xs\n"
       "let kept xs = List.fold (fun (m, seen) x -> match Map.tryFind (x % 2) m: case Some l: "
       "(Map.add (x % 2) (List.concat l [x]) m, List.concat seen [l])  case None: (Map.add (x % 2) "
       "[x] m, seen)) (Map.empty, []) xs\n"
       "let removed xs = List.fold (fun m x -> match Map.tryFind (x % 2) m: case Some l: Map.add (x "
       "% 2) (List.concat l [x]) (Map.remove (x % 2) m)  case None: Map.add (x % 2) [x] m) "
       "Map.empty xs\n"
       "let moved xs = List.fold (fun m x -> match Map.tryFind (x % 2) m: case Some l: Map.add (x "
       "% 3) (List.concat l [x]) m  case None: Map.add (x % 2) [x] m) Map.empty xs\n"
       "let sorted m = List.map (fun (k, s) -> (k, List.sort (Set.toList s))) (Map.toList m)\n"
       "print (byTry [1, 11, 2, 21, 12], sorted (sets [1, 2, 3, 4, 5]), sorted (trySets [4, 3, 2, "
       "1]), kept [1, 2, 3, 4, 5], removed [1, 2, 3], moved [1, 2, 3, 4])\n",
       {"                m.setdefault(_ov_t0, []).append(x)\n",
        "        m.setdefault(_ov_t3, set()).add(x)\n",
        "                m.setdefault(_ov_t4, set()).add(x)\n", "_ov_concat(l, [x])"},
       "({1: [1, 11, 21], 2: [2, 12]}, [(1, [1, 3, 5]), (0, [2, 4])], [(0, [2, 4]), (1, [1, 3])], "
       "({1: [1, 3, 5], 0: [2, 4]}, [[1], [2], [1, 3]]), {0: [2], 1: [1, 3]}, {1: [1, 3, 4], 0: "
       "[1, 3]})\n",
       {"_ov_map_add(", "_ov_set_add("}, true},
      {"a module's folder by its member name",
       "let add acc x = List.concat acc [x]\n"
       "let scale = 1\n"
       "module M =\n"
       "    let scale = 10\n"
       "    let add acc x = List.concat acc [x * scale]\n"
       "    let acc = [0]\n"
       "    let run xs = List.fold add [] xs\n"
       "    let top = List.fold add acc [3]\n"
       "print (M.run [1, 2], add [] 5, M.acc, M.top)\n",
       {"    for x in xs:\n        _ov_t1 = x * M_scale\n"}, "([10, 20], [5], [0], [0, 30])\n", {}, true},
      {"Map.fold into a map",
       "let invert m = Map.fold (fun acc k v -> Map.add v k acc) Map.empty m\n"
       "print (invert (Map.ofList [(1, 2), (3, 4)]))\n",
       {"    acc = dict()\n    for (k, v) in m.items():\n        acc[v] = k\n"},
       "{2: 1, 4: 3}\n",
       {"_ov_map_fold"}},
      {"Set.fold into a set",
       "let bump s = Set.fold (fun acc x -> Set.add (x + 1) acc) Set.empty s\n"
       "print (bump (Set.ofList [1, 2]))\n",
       {"    for x in s:\n        _ov_t0 = x + 1\n        acc.add(_ov_t0)\n"},
       "{2, 3}\n",
       {"_ov_fold"}},
      {"named folder of three parameters",
       "let keep acc k v = if v > 1 then Map.add k v acc else acc\n"
       "let big m = Map.fold keep Map.empty m\n"
       "print (big (Map.ofList [(1, 1), (2, 2)]))\n",
       {"    for (k, v) in m.items():\n        if v > 1:\n            acc[k] = v\n"},
       "{2: 2}\n",
       {"_ov_map_fold"}},
      // A seed that is a variable is copied: neither it nor the source changes.
      {"shared seed",
       "let grow m = Map.fold (fun acc k v -> Map.add (k + 10) v acc) m m\n"
       "let m = Map.ofList [(1, 2)]\nprint (grow m, m)\n",
       {"    acc = dict(m)\n    for (k, v) in m.items():\n"},
       "({1: 2, 11: 2}, {1: 2})\n"},
      {"key pattern unpacked from a temporary",
       "let firsts m = Map.fold (fun acc (a, _) v -> Set.add (a + v) acc) Set.empty m\n"
       "print (firsts (Map.ofList [((1, 2), 3)]))\n",
       {" in m.items():\n"},
       "{4}\n",
       {"_ov_map_fold"}},
      // The loop reads the same entries in the same order as the call did.
      {"list built in insertion order",
       "let pairs m = Map.fold (fun acc k v -> List.concat acc [(k, v)]) [] m\n"
       "print (pairs (Map.ofList [(3, 1), (1, 2)]))\n",
       {"        acc.append(_ov_t"},
       "[(3, 1), (1, 2)]\n"},
      // A list built in front is kept back to front and turned once after
      // the loop, whatever reads it then.
      {"list built in front, turned once after the loop",
       "let revd xs = List.fold (fun acc x -> List.concat [x] acc) [] xs\n"
       "let back xs = List.rev (List.fold (fun acc x -> List.concat [x * 2] acc) [] xs)\n"
       "let onto b xs = xs |> List.fold (fun acc x -> if x > 1 then List.concat [x] acc else acc) b\n"
       "let reset xs = List.fold (fun acc x -> if x == 0 then [9, 8] else List.concat [x] "
       "(List.concat [x + 1] acc)) [] xs\n"
       "let pairs xs = List.fold (fun (ys, n) x -> (List.concat [x] ys, n + 1)) ([], 0) xs\n"
       "let base = [100, 101]\n"
       "print (revd [1, 2, 3], back [1, 2, 3], onto base [1, 2, 3], base, reset [1, 0, 2], pairs "
       "[4, 5], List.len (revd [1, 2]))\n",
       {"    acc = list(reversed(b))\n", "        acc.append(x)\n", "    acc.reverse()\n",
        "acc = list(reversed(_ov_t"},
       "([3, 2, 1], [2, 4, 6], [3, 2, 100, 101], [100, 101], [2, 3, 9, 8], ([5, 4], 2), 2)\n",
       {"_ov_concat([x"}, true},
      // A step that reads the list, or puts it into another slot, leaves it
      // copied.
      {"list built in front and read by the step",
       "let cap xs = List.fold (fun acc x -> if List.len acc > 1 then acc else List.concat [x] acc) "
       "[] xs\n"
       "let both xs = List.fold (fun (ys, zs) x -> (List.concat [x] ys, List.concat zs [ys])) ([], "
       "[]) xs\n"
       "print (cap [1, 2, 3], both [1, 2])\n",
       {"_ov_concat([x], acc)"}, "([2, 1], ([2, 1], [[], [1]]))\n", {}, true},
      // A callback that the library runs at once reads the map (and the
      // element) before the step updates it.
      {"coin change: the step reads the map in a callback",
       "let coins = [1, 2, 5]\n"
       "let start = Map.ofList [(0, 1)]\n"
       "let table n = List.fold (fun m v -> Map.add v (List.fold (fun s c -> s + Map.findOr (v - c) 0 "
       "m) 0 coins) m) start (List.range 1 (n + 1))\n"
       "print (table 6, start)\n",
       {"    m = dict(start)\n    for v in ", "        m[v] = _ov_t"},
       "({0: 1, 1: 1, 2: 2, 3: 3, 4: 5, 5: 9, 6: 15}, {0: 1})\n"},
      // Declined as before: a number seed, a folder of the wrong arity.
      {"number seed",
       "let total m = Map.fold (fun acc k v -> acc + k + v) 0 m\n"
       "print (total (Map.ofList [(1, 2)]))\n",
       {"_ov_map_fold("},
       "3\n"},
  };
  // Two results are worth tracing. `reset [1, 0, 2]` builds `[1, 2]`, replaces it by `[9, 8]` at
  // the 0 and ends as `[2, 3, 9, 8]`; as the list is kept back to front, the replacement has to be
  // turned as well before more is appended. In the coin table the entry for 5 adds the entries for
  // 4, 3 and 0, which are `5 + 3 + 1 = 9`, so the callback must run before the step stores its own
  // entry.
  for (const RunCase& c : cases) expect_run(c);
}

// The switch turns off every in-place accumulator, those of self tail loops
// too, which stay loops that copy as the recursive form does.
TEST(FoldEmit, SwitchedOffByEnvironment) {
  // One program with a definition for each kind of accumulator: folds over lists, maps and sets,
  // and self tail calls that build maps, strings, lists, records, tuples and groups. It is lowered
  // and its text searched, but it is not run, so the one `print` is enough.
  const std::string source =
      "let doubled xs = List.fold (fun acc x -> List.concat acc [x * 2]) [] xs\n"
      "let invert m = Map.fold (fun acc k v -> Map.add v k acc) Map.empty m\n"
      "let bump s = Set.fold (fun acc x -> Set.add x acc) Set.empty s\n"
      "let grow i m = if i == 0 then m else grow (i - 1) (Map.add i i m)\n"
      "let word i s = if i == 0 then s else word (i - 1) (String.concat s \"x\")\n"
      "let front i ys = if i == 0 then List.len ys else front (i - 1) (List.concat [i] ys)\n"
      "type St = { items: List int }\n"
      "let kept i st = if i == 0 then st else kept (i - 1) { st with items = List.concat st.items [i] }\n"
      "let stamp i t = if i == 0 then t else stamp (i - 1) f\"{t}{i % 10}\"\n"
      "let pair i (zs, k) = if i == 0 then (List.len zs, k) else pair (i - 1) (List.concat zs [i], k "
      "+ 1)\n"
      "let split i acc =\n"
      "    match acc:\n"
      "        case (ps, k): if i == 0 then (ps, k) else split (i - 1) (List.concat ps [i], k + 1)\n"
      "let lists i gm = if i == 0 then gm else lists (i - 1) (Map.add (i % 3) (List.concat "
      "(Map.findOr (i % 3) [] gm) [i]) gm)\n"
      "let sets i hm = if i == 0 then hm else sets (i - 1) (Map.add (i % 3) (Set.add i (Map.findOr "
      "(i % 3) Set.empty hm)) hm)\n"
      "let tried xs = List.fold (fun m x -> match Map.tryFind (x % 3) m: case Some l: Map.add (x % 3) "
      "(List.concat l [x]) m  case None: Map.add (x % 3) [x] m) Map.empty xs\n"
      "let setted xs = List.fold (fun m x -> Map.add (x % 3) (Set.add x (Map.findOr (x % 3) "
      "Set.empty m)) m) Map.empty xs\n"
      "print (doubled [1, 2])\n";
  // Marks of an update in place. The list is used in both directions: none may occur with the
  // switch set, and each has to occur without it. The second half keeps the first honest, since a
  // fragment that no longer matched the emitted form would pass as absent.
  const std::vector<std::string> loops = {
      "acc.append",    "acc[v] = k",     "acc.add(x)",     "m[i] = i",     "s = s + \"x\"",
      "ys.reverse()",  " = st.items\n",  "t = t + _ov_t",  "zs.append(i)", "ps.append(i)",
      "gm[_ov_t",      "hm[_ov_t",       ", []).append(x)", ", set()).add(x)"};
  // With the switch off, each self tail loop passes on the value its call
  // computed, copy and all.
  const std::vector<std::string> copies = {"_ov_map_add(i, i, m)", "f\"{t}{i % 10}\"",
                                           "_ov_concat(zs, [i])", "_ov_concat(ps, [i])",
                                           "_ov_concat(_ov_map_find_or(i % 3, [], gm), [i])",
                                           "_ov_set_add(i, _ov_map_find_or(i % 3, set(), hm))"};
  // The switch depends on the variable being set and not on its value, so the empty string and
  // `no` turn the rewrite off just as `1` does.
  for (const char* value : {"", "1", "no"}) {
    // Lives for one round; its destructor puts back what was there before the next value is set.
    lowering_tests::ScopedEnv env("ORVEL_NO_FOLD_OPT", std::string(value));
    auto lowered = lowering_tests::lower_source(source);
    ASSERT_TRUE(lowered) << lowered.error();
    // The absence of the fragments is checked on the whole program, so one definition that is
    // still updated in place is enough to fail.
    for (const std::string& loop : loops)
      EXPECT_EQ(lowered->python.find(loop), std::string::npos) << lowered->python;
    for (const std::string& copy : copies)
      EXPECT_NE(lowered->python.find(copy), std::string::npos) << copy << "\n" << lowered->python;
    // Switching off the updates does not bring back recursion: the self tail calls stay loops.
    EXPECT_NE(lowered->python.find("    while True:\n"), std::string::npos) << lowered->python;
  }
  // Removes the variable for the rest of the test, even if the surrounding environment sets it.
  // Otherwise the check for the loops could fail for a reason outside the code.
  lowering_tests::ScopedEnv env("ORVEL_NO_FOLD_OPT", std::nullopt);
  auto lowered = lowering_tests::lower_source(source);
  ASSERT_TRUE(lowered) << lowered.error();
  // Same source and same fragments as above, now expected to be found. Only the environment
  // differs between the two halves.
  for (const std::string& loop : loops)
    EXPECT_NE(lowered->python.find(loop), std::string::npos) << lowered->python;
}

// Most programs here would print something else if the fold were turned into a loop without care.
// The folder with `k = 1` gives `[2, 3]`, while reading the module's `k = 100` would give `[101,
// 102]`. The closures give `[1, 2, 3]`, while closures that share one loop variable would give
// `[3, 3, 3]`. The lazy sequences see a map of length 0 and then 1; read after the loop from one
// changed map, both would see 2.
TEST(FoldEmit, OrdinaryPathKeepsTheMeaning) {
  // Calls the rewrite declines run as ordinary calls, with the same results.
  const std::vector<RunCase> cases = {
      {"number accumulator", "let sum xs = List.fold (fun acc x -> acc + x) 0 xs\nprint (sum [1, 2, 3])\n",
       {}, "6\n", {"for x in xs"}},
      // Inlined in a module, the top-level folder's `k` would read the
      // module's own `k`, bound before the call or after the folder.
      {"top-level folder reading a name a module member hides",
       "let k = 1\n"
       "let add acc x = List.concat acc [x + k]\n"
       "module M =\n"
       "    let k = 100\n"
       "    let run xs = List.fold add [] xs\n"
       "print (M.run [1, 2])\n",
       {}, "[2, 3]\n", {"acc.append"}, true},
      {"module folder reading a name the module binds after it",
       "let k = 1\n"
       "module M =\n"
       "    let add acc x = List.concat acc [x + k]\n"
       "    let k = 100\n"
       "    let run xs = List.fold add [] xs\n"
       "print (M.run [1, 2], M.k)\n",
       {}, "([2, 3], 100)\n", {"acc.append"}, true},
      // A local folder that reads a name of its own scope: inlined where a
      // lambda parameter of the same name is in scope, the body would read
      // the parameter instead.
      {"local folder reading a shadowed name",
       "let run xs =\n"
       "    let k = 100\n"
       "    let add acc x = List.concat acc [x + k]\n"
       "    List.map (fun k -> List.fold add [] xs) [1, 2]\n"
       "print (run [1, 2])\n",
       {}, "[[101, 102], [101, 102]]\n"},
      // A lazy sequence keeps its callback, which would read the map as
      // later steps leave it.
      {"a lazy callback reads the accumulator",
       "let snap xs = List.fold (fun m x -> Map.add x (Seq.map (fun k -> Map.len m + k) "
       "(Seq.range 0 1)) m) Map.empty xs\n"
       "print (List.map (fun (k, s) -> (k, Seq.toList s)) (Map.toList (snap [1, 2])))\n",
       {}, "[(1, [0]), (2, [1])]\n", {"m[x] = "}},
      // Closures made in a loop would all read the last element.
      {"closures over the element",
       "let makers xs = List.fold (fun acc x -> List.concat acc [fun _ -> x]) [] xs\n"
       "print (List.map (fun g -> g 0) (makers [1, 2, 3]))\n",
       {}, "[1, 2, 3]\n", {"for x in xs"}},
      // A loop variable named like a top-level binding would make that name
      // local to the whole function (or overwrite it at module level).
      {"loop variable named like a top-level binding",
       "let x = [7]\n"
       "let f xs =\n"
       "    let first = List.concat x [0]\n"
       "    (first, List.fold (fun acc x -> List.concat acc [x]) [] xs)\n"
       "print (f [1, 2])\n"
       "let acc = [9]\n"
       "let top = List.fold (fun acc y -> List.concat acc [y]) [] [3]\n"
       "print acc\n",
       {}, "([7, 0], [1, 2])\n[9]\n", {"acc.append"}},
      {"local folder of its own names only",
       "let run xs =\n"
       "    let add acc x = List.concat acc [x + 1]\n"
       "    List.fold add [] xs\n"
       "print (run [1, 2])\n",
       {"acc.append"}, "[2, 3]\n"},
  };
  // Not each case is an ordinary call. The last one is planned and checks the limit of the rule: a
  // local folder that reads only its own names is turned into a loop. The case with a shadowed `k`
  // has no fragments and is judged by its output alone: reading the lambda's parameter would give
  // `[[2, 3], [3, 4]]`.
  for (const RunCase& c : cases) expect_run(c);
}

// A fold that builds a string keeps its pieces in a list and joins them once
// after the loop, so that it runs in linear time at any scope.
TEST(FoldEmit, StringsAreJoinedOnce) {
  // The slot holds a list of pieces while the loop runs, and the start value is its first piece:
  // `"<"` becomes `["<"]`, an empty string an empty list. Where the string itself is needed within
  // a step, the pieces are joined there: in the row with `cur` and `words`, the pieces `a` and `b`
  // become `ab` when the blank arrives, and `cur` starts anew. The row with `tick` counts effects:
  // `tick 1` is printed once, so the inner chain is computed a single time.
  const std::vector<RunCase> cases = {
      {"String.concat",
       "let digits xs = List.fold (fun acc i -> String.concat acc (String.fromInt i)) \"\" xs\n"
       "print (digits [1, 2, 3])\n",
       {"    acc = []\n    for i in xs:\n", "        acc.append(_ov_t0)\n",
        "    return \"\".join(acc)\n"},
       "123\n"},
      {"f-string after the accumulator",
       "let line xs = List.fold (fun acc i -> f\"{acc}{i}, \") \"<\" xs\n"
       "print (line [1, 2])\n",
       {"    acc = [\"<\"]\n", "acc.append("}, "<1, 2, \n"},
      // The receiver hole is the slot's own chain: lowered once, its
      // statements run once.
      {"f-string whose receiver is a chain",
       "let tick x =\n"
       "    print f\"tick {x}\"\n"
       "    String.fromInt x\n"
       "let line xs = List.fold (fun acc x -> "
       "f\"{String.concat acc (match x: case 0: \"-\" case _: tick x)}.\") \"\" xs\n"
       "print (line [0, 1])\n",
       {"        acc.append(_ov_t0)\n        acc.append(_ov_t1)\n"}, "tick 1\n-.1.\n"},
      {"chain at module level",
       "let s = List.fold (fun acc w -> String.concat (String.concat acc w) \".\") \"\" [\"a\", \"b\"]\n"
       "print s\n",
       {"acc.append(w)\n", "acc.append(\".\")\n", "\"\".join(acc)"}, "a.b.\n"},
      {"string slot beside a list, rebased and snapshotted",
       "let step acc w =\n"
       "    match acc:\n"
       "        case (cur, words):\n"
       "            if w == \" \" then (\"\", List.concat words [cur]) else (String.concat cur w, words)\n"
       "let split xs = List.fold step (\"\", []) xs\n"
       "let show xs =\n"
       "    match split xs:\n"
       "        case (cur, words): print (List.len words, String.len cur, words)\n"
       "show [\"a\", \"b\", \" \", \"c\", \" \", \"d\"]\n",
       {"\"\".join(cur)"}, "(2, 1, ['ab', 'c'])\n"},
      {"string from a variable",
       "let wrap s0 xs = List.fold (fun acc x -> if x > 0 then f\"{acc}+\" else acc) s0 xs\n"
       "print (wrap \"=\" [1, 0, 2])\n",
       {"    acc = [s0]\n"}, "=++\n"},
      // Declined: nothing appended, a prepend, a read of the accumulator.
      {"unchanged", "let same xs = List.fold (fun acc x -> acc) \"k\" xs\nprint (same [1])\n", {},
       "k\n", {"for x in xs"}},
      {"prepend",
       "let rev xs = List.fold (fun acc x -> String.concat x acc) \"\" xs\nprint (rev [\"a\", \"b\"])\n",
       {}, "ba\n", {"for x in xs"}},
      {"read of the accumulator",
       "let cap xs = List.fold (fun acc x -> if String.len acc > 1 then acc else String.concat acc x) \"\" xs\n"
       "print (cap [\"a\", \"b\", \"c\"])\n",
       {}, "ab\n", {"for x in xs"}},
  };
  // The three declined programs show what a list of pieces cannot serve. A prepend does not add at
  // the end (`ba`), a step that asks for the length needs the joined string, and an unchanged
  // accumulator has nothing to join. They are recognised by the missing `for x in xs`.
  for (const RunCase& c : cases) expect_run(c);
}

// A self tail call that builds a map, a set or a string on a parameter
// updates it in place: a map or set copied once by the loop, only where
// nothing but the parameter holds it; the results, what the callers hold
// and the order of effects stay those of the recursive form.
TEST(TailAccumulators, UpdatedInPlaceWithTheMeaningKept) {
  // The first row shows the copying rule. The marker `_ov_t2` starts as `None`, so the first
  // update finds that `m` is not the marked map, copies it and marks the copy. Later rounds find
  // their own map and change it directly. The test is by identity and not by a flag, so a round
  // that switches to another map is noticed: `swap 4` changes to `other` at 2, copies it at 1 and
  // returns `{7: 7, 1: 1}`, while `other` stays `{7: 7}`.
  const std::vector<RunCase> cases = {
      {"Map.add: the caller's map is copied once",
       "let build i n m = if i == n then m else build (i + 1) n (Map.add i (i * 2) m)\n"
       "let base = Map.ofList [(100, 1)]\n"
       "print (build 0 3 base, base)\n",
       {"    _ov_t2 = None\n    while True:\n", "            if not m is _ov_t2:\n"
        "                m = dict(m)\n                _ov_t2 = m\n            m[i] = _ov_t1\n"},
       "({100: 1, 0: 0, 1: 2, 2: 4}, {100: 1})\n", {"_ov_map_add(i"}},
      {"a set chain, innermost update first",
       "let flip i s = if i == 0 then s else flip (i - 1) (Set.remove (i + 1) (Set.add i s))\n"
       "let seed = Set.ofList [5]\n"
       "print (flip 4 seed, seed)\n",
       {"            s.add(i)\n            s.discard(_ov_t"}, "({1}, {5})\n", {"_ov_set_add(i"}},
      {"operands read the map before it changes",
       "let sizes i m = if i == 0 then m else sizes (i - 1) (Map.add i (Map.len m) (Map.remove (i + 10) m))\n"
       "print (sizes 3 (Map.ofList [(12, 0)]))\n",
       {" = len(m)\n", "            m.pop(_ov_t"}, "{3: 1, 2: 2, 1: 2}\n", {"_ov_map_remove(i"}},
      {"rebound to a map that others hold: copied again",
       "let other = Map.ofList [(7, 7)]\n"
       "let swap i m = if i == 0 then m else if i == 2 then swap (i - 1) other else swap (i - 1) "
       "(Map.add i i m)\n"
       "print (swap 4 Map.empty, other)\n",
       {"m[i] = i\n"}, "({7: 7, 1: 1}, {7: 7})\n"},
      {"effects in the order of the call",
       "let say tag x =\n    print tag\n    x\n"
       "let loud i m = if i == 0 then m else loud (say \"a\" (i - 1)) (Map.add (say \"k\" i) (say \"v\" i) m)\n"
       "print (loud 2 Map.empty)\n",
       {"m[_ov_t"}, "a\nk\nv\na\nk\nv\n{2: 2, 1: 1}\n"},
      // A closure keeps each round in a function of its own; the callback
      // that it is runs at once, so the round may still update the map.
      {"a callback reads the map, each round in its own function",
       "let looks i m = if i == 0 then m else looks (i - 1) (Map.add i (List.sumBy (fun k -> "
       "Map.findOr k 0 m) [1, 2, 3]) m)\n"
       "let start = Map.ofList [(3, 1)]\n"
       "print (looks 3 start, start)\n",
       {"        nonlocal _ov_t", "            m[i] = _ov_t"}, "({3: 1, 2: 1, 1: 2}, {3: 1})\n",
       {"_ov_map_add(i"}},
      // The walk's own function is called again outside tail position: the
      // map that such a call made and returned is not the caller's to change.
      {"a walk that calls itself again keeps its own marks",
       "let f xs m acc =\n"
       "    match xs:\n"
       "        case []: if List.isEmpty acc then m else Map.add 99 (List.sumBy (fun r -> Map.findOr 2 "
       "0 r) acc) m\n"
       "        case [x, *rest]:\n"
       "            if x > 0 then f rest (Map.add x (List.len acc) m) acc\n"
       "            else\n"
       "                let r = f rest Map.empty []\n"
       "                f rest r (List.concat acc [r])\n"
       "print (f [1, 0, 2, 3] Map.empty [])\n",
       {"        _ov_t0 = None\n        while True:\n"}, "{2: 1, 3: 1, 99: 0}\n"},
      // Kept elsewhere: every round's map is its own.
      {"a map that the body keeps is copied",
       "let kept i m acc = if i == 0 then acc else kept (i - 1) (Map.add i i m) (List.concat acc [m])\n"
       "print (kept 3 Map.empty [])\n",
       {"_ov_map_add(i, i, m)"}, "[{}, {3: 3}, {3: 3, 2: 2}]\n"},
      {"List.concat: the caller's list is copied once, then appended to",
       "let collect i n acc = if i >= n then acc else collect (i + 1) n (List.concat acc [i * 2])\n"
       "let twice i n acc = if i >= n then acc else twice (i + 1) n (List.concat (List.concat acc "
       "[List.len acc]) [i, i])\n"
       "let base = [100]\n"
       "print (collect 0 3 base, twice 0 2 base, base)\n",
       {"                acc = list(acc)\n", "            acc.append(_ov_t1)\n",
        "            acc.extend(_ov_t"},
       "([100, 0, 2, 4], [100, 1, 0, 0, 4, 1, 1], [100])\n", {"_ov_concat(acc"}},
      {"a list built in front is kept back to front and turned once",
       "let front i n acc = if i >= n then List.rev acc else front (i + 1) n (List.concat [i * 2] acc)\n"
       "let two i acc = if i == 0 then List.rev acc else two (i - 1) (List.concat [i] (List.concat "
       "[i * 10] acc))\n"
       "let base = [100, 101]\n"
       "print (front 0 3 base, base, front 0 0 base, two 2 [])\n",
       {"                acc = list(reversed(acc))\n", "            return acc if acc is _ov_t"},
       "([101, 100, 0, 2, 4], [100, 101], [101, 100], [20, 2, 10, 1])\n", {"_ov_concat([i"}},
      // Whatever an exit reads, the list is turned once there, in place,
      // when the loop made it; the caller's list is never turned.
      {"a list built in front is turned once at whatever exit reads it",
       "let reads i acc = if i == 0 then (List.rev acc, acc) else reads (i - 1) (List.concat [i] acc)\n"
       "let size i acc = if i == 0 then List.len acc else size (i - 1) (List.concat [i] acc)\n"
       "let total i acc = if i == 0 then List.sum acc else total (i - 1) (List.concat [i] acc)\n"
       "let pad i acc = if i == 0 then List.concat [0] acc else pad (i - 1) (List.concat [i] acc)\n"
       "let last i x acc = if i == 0 then List.rev (List.concat [x] acc) else last (i - 1) i "
       "(List.concat [x] acc)\n"
       "let base = [100, 101]\n"
       "print (reads 3 [], size 2 base, total 3 base, pad 2 base, pad 0 base, last 3 9 base, base)\n",
       {"            if acc is _ov_t", ":\n                acc.reverse()\n"},
       "(([3, 2, 1], [1, 2, 3]), 4, 207, [0, 1, 2, 100, 101], [0, 100, 101], [101, 100, 9, 3, 2, "
       "1], [100, 101])\n",
       {"_ov_concat([i], acc)"}, true},
      {"a walked list built in front, read by a block at its exit or returned",
       "let collect xs acc =\n"
       "    match xs:\n"
       "        case []: acc\n"
       "        case [x, *rest]: collect rest (List.concat [x * 2] acc)\n"
       "let stats i acc =\n"
       "    if i == 0 then\n"
       "        let n = List.len acc\n"
       "        (n, List.head acc, acc)\n"
       "    else stats (i - 1) (List.concat [i] (List.concat [i * 10] acc))\n"
       "let base = [7]\n"
       "print (collect [1, 2, 3] base, collect [] base, stats 2 base, stats 0 [], base)\n",
       {"acc.reverse()"},
       "([6, 4, 2, 7], [7], (5, Some(1), [1, 10, 2, 20, 7]), (0, None, []), [7])\n",
       {"_ov_concat([x * 2], acc)", "_ov_concat([i], _ov_concat"}, true},
      // The list is read before the loop goes on, kept by a `let mut`, or
      // the loop turns to a list another holds: still copied where it must.
      {"a list built in front that a round reads, that is kept, or that is rebound",
       "let capped i acc = if List.len acc > 2 then acc else capped (i - 1) (List.concat [i] acc)\n"
       "let mut seen = []\n"
       "let kept i acc =\n"
       "    seen <- List.concat seen [acc]\n"
       "    if i == 0 then List.len acc else kept (i - 1) (List.concat [i] acc)\n"
       "let other = [7, 8]\n"
       "let swap i acc = if i == 0 then acc else if i == 2 then swap (i - 1) other else swap (i - 1) "
       "(List.concat [i] acc)\n"
       "print (capped 5 [], kept 2 [9], seen, swap 4 [], other)\n",
       {"_ov_concat([i], acc)"},
       "([3, 4, 5], 3, [[9], [2, 9], [1, 2, 9]], [1, 7, 8], [7, 8])\n", {}, true},
      {"unions into a parameter, the caller's set copied once",
       "let grow i s = if i == 0 then s else grow (i - 1) (Set.union s (Set.ofList [i]))\n"
       "let both i s = if i == 0 then s else both (i - 1) (Set.union s s)\n"
       "let keys i m = if i == 0 then m else keys (i - 1) (Map.union m (Map.ofList [(i % 2, i)]))\n"
       "let mine = Set.ofList [50]\n"
       "print (Set.toList (grow 3 mine), mine, both 2 mine, keys 3 Map.empty)\n",
       {"                s = set(s)\n", "            s.update(_ov_t", "            m.update(_ov_t",
        "_ov_set_union(s, s)"},
       "([2, 1, 50, 3], {50}, {50}, {1: 1, 0: 2})\n", {"_ov_set_union(s, set(", "_ov_map_union(m"}},
      {"a list that the body keeps is copied",
       "let kept i acc seen = if i == 0 then seen else kept (i - 1) (List.concat acc [i]) "
       "(List.concat seen [acc])\n"
       "print (kept 3 [] [])\n",
       {"_ov_concat(acc, [i])"}, "[[], [3], [3, 2]]\n"},
      {"a list that a kept closure reads is copied",
       "let keep i acc fs = if i == 0 then List.map (fun f -> f ()) fs else keep (i - 1) "
       "(List.concat acc [i]) (List.concat fs [fun u -> acc])\n"
       "print (keep 2 [] [])\n",
       {"_ov_concat(acc, [i])"}, "[[], [2]]\n"},
      // A record accumulator keeps its fields in slots, each updated in
      // place or rebound as a parameter would be; the record is built where
      // it is returned.
      {"a record's fields in slots: the list appended to, the caller's record kept",
       "type St = { items: List int, total: int }\n"
       "let go i n st = if i >= n then st else go (i + 1) n { st with items = List.concat st.items "
       "[i], total = st.total + i }\n"
       "let start = St { items = [7], total = 1 }\n"
       "print (go 0 3 start, start)\n",
       {"    _ov_t2 = st.items\n    _ov_t3 = st.total\n", "                _ov_t2 = list(_ov_t2)\n",
        "            _ov_t2.append(i)\n", "            return St(_ov_t2, _ov_t3)\n"},
       "(St(items=[7, 0, 1, 2], total=4), St(items=[7], total=1))\n",
       {"_ov_concat(st.", "_ov_concat(_ov_t"}},
      {"a record's fields updated out of declared order, or one of them only",
       "type St = { items: List int, total: int }\n"
       "let back i st = if i == 0 then st else back (i - 1) { st with total = st.total + List.len "
       "st.items, items = List.concat st.items [i] }\n"
       "let only i st = if i == 0 then st else only (i - 1) { st with items = List.concat st.items "
       "[st.total] }\n"
       "let start = St { items = [7], total = 1 }\n"
       "print (back 3 start, only 2 start, start)\n",
       {"            _ov_t4 = _ov_t3 + len(_ov_t2)\n", "            _ov_t8.append(_ov_t9)\n"},
       "(St(items=[7, 3, 2, 1], total=7), St(items=[7, 1, 1], total=1), St(items=[7], total=1))\n",
       {"_ov_concat(st.", "_ov_concat(_ov_t", "_ov_t0 = st\n"}},
      {"a record's fields in slots beside a nested record rebuilt from its slot",
       "type In = { n: int, tags: List int }\n"
       "type St = { items: List int, inner: In }\n"
       "let go i st = if i == 0 then st else go (i - 1) { st with inner = { st.inner with n = "
       "st.inner.n + i }, items = List.concat st.items [i] }\n"
       "let deep i st = if i == 0 then st else deep (i - 1) { st with inner.n = st.inner.n + 1, "
       "items = List.concat st.items [List.len st.items] }\n"
       "let start = St { items = [9], inner = In { n = 0, tags = [1] } }\n"
       "print (go 3 start, deep 2 start, start)\n",
       {"            _ov_t3.append(i)\n", "In(_ov_t4.n + i, _ov_t1.tags)",
        "In(_ov_t9.n + 1, _ov_t9.tags)"},
       "(St(items=[9, 3, 2, 1], inner=In(n=6, tags=[1])), St(items=[9, 1, 2], inner=In(n=2, "
       "tags=[1])), St(items=[9], inner=In(n=0, tags=[1])))\n",
       {"_ov_concat(st.", "_ov_concat(_ov_t"}},
      {"a record's map, set and string in slots, walked over a list",
       "type T = { counts: Map int int, seen: Set int, log: string, n: int }\n"
       "let go xs t =\n"
       "    match xs:\n"
       "        case []: t\n"
       "        case [x, *rest]: go rest { t with counts = Map.add (x % 3) (Map.findOr (x % 3) 0 "
       "t.counts + 1) t.counts, seen = Set.add x t.seen, log = String.concat t.log (String.fromInt "
       "x), n = t.n + 1 }\n"
       "let start = T { counts = Map.ofList [(0, 100)], seen = Set.ofList [0], log = \">\", "
       "n = 0 }\n"
       "print (go [4, 5, 7] start, start)\n",
       {"            _ov_t1[_ov_t5] = _ov_t6\n", "            _ov_t2.add(x)\n",
        "            _ov_t3 = _ov_t3 + _ov_t7\n",
        "            return T(_ov_t1, _ov_t2, _ov_t3, _ov_t4)\n"},
       "(T(counts={0: 100, 1: 2, 2: 1}, seen={0, 4, 5, 7}, log='>457', n=3), T(counts={0: 100}, "
       "seen={0}, log='>', n=0))\n",
       {"_ov_map_add(_ov_t", "_ov_set_add(x, _ov_t"}},
      // Each of these lets a field list, or the record, be seen after the
      // step: the list, or the record, is still copied.
      {"a record whose field list a closure keeps, another field keeps, or that is passed whole",
       "type Sn = { xs: List int, snaps: List (int -> List int) }\n"
       "let snap i st = if i == 0 then List.map (fun h -> h 0) st.snaps else snap (i - 1) "
       "{ st with xs = List.concat st.xs [i], snaps = List.concat st.snaps [fun _ -> st.xs] }\n"
       "type Kept = { got: List int, last: List int }\n"
       "let kept i st = if i == 0 then st else kept (i - 1) { st with got = List.concat st.got "
       "[i], last = st.got }\n"
       "type St = { items: List int, total: int }\n"
       "let size st = List.len st.items\n"
       "let passed i st = if i == 0 then st else passed (i - 1) { st with items = List.concat "
       "st.items [i], total = size st + i }\n"
       "let paired i st = if i == 0 then (st, i) else paired (i - 1) { st with items = List.concat "
       "st.items [i], total = st.total + i }\n"
       "let none = St { items = [], total = 0 }\n"
       "print (snap 3 (Sn { xs = [], snaps = [] }), kept 3 (Kept { got = [], last = [] }), "
       "passed 3 none, paired 2 none)\n",
       {"_ov_concat(_ov_t2, [i])", "(_ov_t8, _ov_concat(_ov_t9, [i]), _ov_t9)",
        "St(_ov_concat(st.items, [i]), size(st) + i)", "            return (st, i)\n"},
       "([[], [3], [3, 2]], Kept(got=[3, 2, 1], last=[3, 2]), St(items=[3, 2, 1], total=3), "
       "(St(items=[2, 1], total=3), 0))\n"},
      // An f-string that starts with the accumulator appends the rest of
      // it, in a walk of a list too; one that starts elsewhere, or whose
      // string a kept closure reads, is built as before.
      {"an f-string built on the accumulator",
       "let build i n s = if i == n then s else build (i + 1) n f\"{s}{i % 10}\"\n"
       "let walk xs s =\n"
       "    match xs:\n"
       "        case []: s\n"
       "        case [x, *rest]: walk rest f\"{s}<{x}>\"\n"
       "let keep i acc fs = if i == 0 then List.map (fun f -> f ()) fs else keep (i - 1) "
       "f\"{acc}x\" (List.concat fs [fun u -> acc])\n"
       "let pre i s = if i == 0 then s else pre (i - 1) f\"{i}{s}\"\n"
       "let base = \"=\"\n"
       "print (build 0 12 base, base, walk [1, 2, 3] \">\", keep 3 \"\" [], pre 3 \"\")\n",
       {"            _ov_t1 = f\"{i % 10}\"\n            s = s + _ov_t1\n",
        "            _ov_t2 = f\"<{x}>\"\n            s = s + _ov_t2\n", "f\"{acc}x\"",
        "f\"{i}{s}\""},
       "('=012345678901', '=', '><1><2><3>', ['', 'x', 'xx'], '123')\n", {}, true},
      // A map whose self tail calls grow one group each, and that the body
      // reads nowhere else, grows in place the groups the loop made: the
      // caller's groups are copied once, as is a map the loop is given again.
      // A group also kept elsewhere is copied.
      {"groups of a map of lists or sets grown by a self tail call",
       "let start = Map.ofList [(1, [100]), (0, [200])]\n"
       "let go xs m =\n"
       "    match xs:\n"
       "        case []: m\n"
       "        case [x, *rest]: go rest (Map.add (x % 3) (List.concat (Map.findOr (x % 3) [] m) "
       "[x]) m)\n"
       "let sets i m = if i == 0 then m else sets (i - 1) (Map.add (i % 2) (Set.add i (Map.findOr "
       "(i % 2) Set.empty m)) m)\n"
       "let kept i m seen = if i == 0 then (m, seen) else kept (i - 1) (Map.add (i % 2) "
       "(List.concat (Map.findOr (i % 2) [] m) [i]) m) (List.concat seen [Map.findOr (i % 2) [] "
       "m])\n"
       "let swap i m = if i == 0 then m else if i == 3 then swap (i - 1) start else swap (i - 1) "
       "(Map.add (i % 2) (List.concat (Map.findOr (i % 2) [] m) [i]) m)\n"
       "let sorted m = List.map (fun (k, s) -> (k, List.sort (Set.toList s))) (Map.toList m)\n"
       "print (go [1, 2, 3, 4, 5, 6, 7] start, start, sorted (sets 5 Map.empty), kept 4 Map.empty "
       "[], swap 5 start, start)\n",
       {"            if _ov_t0 in _ov_t2:\n                m[_ov_t0].append(x)\n",
        "                _ov_t2 = set()\n", "                m[_ov_t5].add(i)\n",
        "_ov_concat(_ov_map_find_or(i % 2, [], m), [i])"},
       "({1: [100, 1, 4, 7], 0: [200, 3, 6], 2: [2, 5]}, {1: [100], 0: [200]}, [(1, [1, 3, 5]), "
       "(0, [2, 4])], ({0: [4, 2], 1: [3, 1]}, [[], [], [4], [3]]), {1: [100, 1], 0: [200, 2]}, "
       "{1: [100], 0: [200]})\n",
       {}, true},
      // A tuple taken apart by the parameter's pattern is kept in its parts,
      // each updated in place as a parameter would be; a part returned in a
      // tuple is the caller's then. The caller's tuple keeps its parts; a
      // part kept in another part is still copied.
      {"a tuple accumulator of a self tail call kept in its parts",
       "let go i n (xs, k) = if i == n then (List.len xs, k) else go (i + 1) n (List.concat xs "
       "[i], k + 1)\n"
       "let both i (m, s, w) = if i == 0 then (m, Set.toList s, w) else both (i - 1) (Map.add i "
       "(i * 2) m, Set.add i s, String.concat w \"x\")\n"
       "let kept i (xs, seen) = if i == 0 then seen else kept (i - 1) (List.concat xs [i], "
       "List.concat seen [xs])\n"
       "let whole i (xs, k) = if i == 0 then (xs, k) else if i == 2 then whole (i - 1) ([9], 0) "
       "else whole (i - 1) (List.concat xs [i], k + 1)\n"
       "let base = ([100], 0)\n"
       "print (go 0 5 base, base, both 3 (Map.empty, Set.empty, \"\"), kept 3 ([], []), whole 4 "
       "base, base)\n",
       {"    xs, k = _ov_arg2\n", "            xs.append(i)\n", "            m[i] = _ov_t",
        "            s.add(i)\n", "            w = w + \"x\"\n",
        "            seen.append(xs)\n", "_ov_concat(xs, [i])"},
       "((6, 5), ([100], 0), ({3: 6, 2: 4, 1: 2}, [1, 2, 3], 'xxx'), [[], [3], [3, 2]], ([9, 1], "
       "1), ([100], 0))\n",
       {}, true},
      // The same with the tuple taken apart by the one arm of a `match`; a
      // body that reads the whole tuple too keeps it whole, and copies, and
      // so does an arm whose part shadows another parameter.
      {"a tuple accumulator taken apart by a match kept in its parts",
       "let go i n acc =\n"
       "    match acc:\n"
       "        case (xs, k): if i == n then (List.len xs, k) else go (i + 1) n (List.concat xs "
       "[i], k + 1)\n"
       "let both i acc =\n"
       "    match acc:\n"
       "        case (m, s, w): if i == 0 then (m, Set.toList s, w) else both (i - 1) (Map.add i "
       "(i * 2) m, Set.add i s, String.concat w \"x\")\n"
       "let kept i acc =\n"
       "    match acc:\n"
       "        case (xs, seen): if i == 0 then seen else kept (i - 1) (List.concat xs [i], "
       "List.concat seen [xs])\n"
       "let whole i acc =\n"
       "    match acc:\n"
       "        case (xs, k): if i == 0 then (xs, k) else if i == 2 then whole (i - 1) ([9], 0) "
       "else whole (i - 1) (List.concat xs [i], k + 1)\n"
       "let front i acc =\n"
       "    match acc:\n"
       "        case (ys, k): if i == 0 then (List.sum ys, ys, k) else front (i - 1) (List.concat "
       "[i] ys, k + 1)\n"
       "let held i acc hs =\n"
       "    match acc:\n"
       "        case (xs, k): if i == 0 then hs else held (i - 1) (List.concat xs [i], k) "
       "(List.concat hs [acc])\n"
       "let shade acc i =\n"
       "    match acc:\n"
       "        case (i, k): if i == 0 then (i, k) else shade (i - 1, List.concat k [i]) 7\n"
       "let base = ([100], 0)\n"
       "print (go 0 5 base, base, both 3 (Map.empty, Set.empty, \"\"), kept 3 ([], []), whole 4 "
       "base, base, front 3 ([7], 0), held 3 base [], base, shade (3, []) 100)\n",
       {"    xs, k = acc\n", "            xs.append(i)\n", "            m[i] = _ov_t",
        "            s.add(i)\n", "            w = w + \"x\"\n", "            seen.append(xs)\n",
        "_ov_concat(xs, [i]), seen)", "                ys.reverse()\n",
        "                    hs.append(acc)\n", "(_ov_concat(xs, [i]), k)"},
       "((6, 5), ([100], 0), ({3: 6, 2: 4, 1: 2}, [1, 2, 3], 'xxx'), [[], [3], [3, 2]], ([9, 1], "
       "1), ([100], 0), (13, [1, 2, 3, 7], 3), [([100], 0), ([100, 3], 0), ([100, 3, 2], 0)], "
       "([100], 0), (0, [3, 2, 1]))\n",
       {"i, k, i = "}, true},
      {"a string appended to, read in the same step",
       "let digits i acc = if i == 0 then acc else digits (i - 1) (String.concat acc (String.fromInt "
       "(String.len acc)))\n"
       "print (digits 3 \"\")\n",
       {"            acc = acc + _ov_t"}, "012\n", {"_ov_str_concat(acc"}},
      // A closure of the round reads `i`: the round takes its arguments from
      // the cell, so that only its own variable holds the string.
      {"a string built by rounds of their own",
       "let strC i acc = if i == 0 then acc else strC (i - 1) (String.concat acc (String.fromInt "
       "(List.sumBy (fun k -> k + i) [1])))\n"
       "print (strC 4 \"<\")\n",
       {"        i, acc = _ov_t", "[0]\n        _ov_t", "[0] = None\n",
        "            acc = acc + _ov_t"},
       "<5432\n", {"_ov_str_concat(acc"}},
      {"a map and a string, each round in its own function",
       "let both i m acc = if i == 0 then Map.add 0 acc m else both (i - 1) (Map.add i "
       "(String.fromInt (List.sumBy (fun k -> k + i) [0])) m) (String.concat acc (String.fromInt "
       "i))\n"
       "let start = Map.ofList [(9, \"9\")]\n"
       "print (both 3 start \"<\", start)\n",
       {"        nonlocal _ov_t", "            acc = acc + "},
       "({9: '9', 3: '3', 2: '2', 1: '1', 0: '<321'}, {9: '9'})\n",
       {"_ov_str_concat(acc", "_ov_map_add(i"}},
      // A closure that keeps the string of its round sees that string.
      {"a string that a kept closure reads is not appended to",
       "let keep i acc fs = if i == 0 then List.map (fun f -> f ()) fs else keep (i - 1) "
       "(String.concat acc \"x\") (List.concat fs [fun u -> acc])\n"
       "print (keep 3 \"\" [])\n",
       {"_ov_str_concat(acc"}, "['', 'x', 'xx']\n"},
      {"a string that the body keeps keeps its value",
       "let grow i acc seen = if i == 0 then seen else grow (i - 1) (String.concat acc \"x\") "
       "(List.concat seen [acc])\n"
       "print (grow 3 \"\" [])\n",
       {"            acc = acc + \"x\"\n"}, "['', 'x', 'xx']\n"},
      // A call computed first may assign a `let mut` variable that the call
      // reads before it: its value is taken first, as the recursive form
      // takes it.
      {"a let mut argument read before a call that assigns it",
       "let mut n = 0\n"
       "let tick v =\n    n <- n + 1\n    v\n"
       "let go i last m = if i == 0 then (last, Map.toList m) else go (i - 1) n (Map.add (tick i) i m)\n"
       "print (go 2 (-1) Map.empty)\n",
       {"            _ov_t1 = n\n            _ov_t2 = tick(i)\n"}, "(1, [(2, 2), (1, 1)])\n"},
      {"let mut operands of the updates",
       "let mut n = 0\n"
       "let bump u =\n    n <- n + 1\n    n\n"
       "let keys i m = if i == 0 then Map.toList m else keys (i - 1) (Map.add n (bump ()) m)\n"
       "let outer i s = if i == 0 then Set.toList s else outer (i - 1) (Set.add n (Set.add (bump ()) s))\n"
       "let drop i m = if i == 0 then Map.toList m else drop (i - 1) (Map.remove n (Map.add (bump ()) i m))\n"
       "let mut word = \"a\"\n"
       "let grow u =\n    word <- String.concat word \"b\"\n    \"c\"\n"
       "let build i acc = if i == 0 then acc else build (i - 1) (String.concat (String.concat acc word) "
       "(grow ()))\n"
       "print (keys 2 Map.empty, outer 2 Set.empty, drop 2 Map.empty, build 2 \"\")\n",
       {"            m[_ov_t1] = _ov_t2\n", "            acc = acc + _ov_t"},
       "([(0, 1), (1, 2)], [2, 3, 4], [(6, 1)], 'acabc')\n"},
  };
  // The order of effects shows in the row with `sizes`, which starts with one entry for 12. At 3
  // the length 1 is read and stored; at 2 the length is 2 before the entry for 12 is removed; at 1
  // it is 2 again. Reading the length after the removal would store 1 at the second step. Where a
  // row also lists a copying helper among its fragments, one of its functions keeps the old value,
  // and that function must go on copying.
  for (const RunCase& c : cases) expect_run(c);
}

// A fold that builds a collection but still copies it says why in a note;
// other declined folds say nothing.
TEST(FoldPlan, DeclinedCollectionFoldsSayWhy) {
  // A program and the notes its lowering has to give. An empty list covers two situations: the
  // fold is turned into a loop, or its accumulator is no collection and nothing is copied.
  struct NoteCase {
    std::string name;
    std::string source;
    // Complete notes in the order they are given, not fragments of them.
    std::vector<std::string> notes;
  };
  // The notes name the accumulator as the program spells it, so the rows use different names (`m`,
  // `s`, `acc`). The callback rows belong together: `Seq.map` keeps its function and gets a note
  // about the closure, `List.exists` runs it at once and gets none. A list built in front has a
  // stricter rule: even a length query earns a note, while the same query is accepted on a list
  // built at the end.
  const std::vector<NoteCase> cases = {
      {"the map handed to a function of the program",
       "let size m = Map.len m\n"
       "let f xs = List.fold (fun m x -> Map.add x (size m) m) Map.empty xs\n",
       {"the `List.fold` that builds `m` copies it at every step: its step reads `m` other than "
        "through a read-only query"}},
      {"a lazy callback keeps the map",
       "let f xs = List.fold (fun s x -> Map.add x (Seq.map (fun k -> Map.len s + k) (Seq.range 0 1)) "
       "s) Map.empty xs\n",
       {"the `List.fold` that builds `s` copies it at every step: a closure in its step captures "
        "`s`"}},
      {"a callback run at once: planned",
       "let f xs = List.fold (fun m x -> Map.add x (List.exists (fun k -> Map.contains k m) xs) m) "
       "Map.empty xs\n",
       {}},
      {"a number accumulator", "let f xs = List.fold (fun n x -> n + x) 0 xs\n", {}},
      {"a list built in front: planned",
       "let f xs = List.fold (fun acc x -> List.concat [x] acc) [] xs\n", {}},
      {"a list built in front and read by a query",
       "let f xs = List.fold (fun acc x -> if List.len acc > 1 then acc else List.concat [x] acc) "
       "[] xs\n",
       {"the `List.fold` that builds `acc` copies it at every step: its step reads `acc`, a list "
        "it builds in front, other than to build on it"}},
      {"a list rebuilt with the accumulator in front",
       "let f xs = List.fold (fun acc x -> List.concat [x] (List.concat acc acc)) [] xs\n",
       {"the `List.fold` that builds `acc` copies it at every step: its step reads `acc` other "
        "than through a read-only query"}},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Lowered for Python 3.12 only and not run, since the notes are the subject.
    auto lowered = lowering_tests::lower_source(c.source, false);
    ASSERT_TRUE(lowered) << lowered.error();
    // Compares the whole vector, so a note too many fails just like a missing one. The emitted
    // text is shown on failure because it tells whether the fold became a loop.
    EXPECT_EQ(lowered->notes, c.notes) << lowered->python;
  }
}

// ---- Name walks ----

NameSet free_of(const std::string& expr_source, const NameSet& bound = {}) {
  // The expression becomes the body of a definition, so that the real parser builds the tree. A
  // block expression has to start with a newline to stand on its own indented lines.
  auto module = parse_module_ptr("let probe = " + expr_source);
  const LetBinding* let = find_let(*module, "probe");
  NameSet out;
  // Names in `bound` count as bound from the start and are not reported. `out` is filled and not
  // returned by the walk, so it has to start empty.
  if (let != nullptr) lowering::fold_loop::collect_free(let->body, bound, out);
  return out;
}

// Puts the names in alphabetical order, so the expected lists do not depend on how a `NameSet`
// orders its elements.
std::vector<std::string> sorted(const NameSet& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Free names decide whether a step can be moved to another place, so a name missed here would let
// a body read the wrong variable. The rows go through the forms that bind names, and each has a
// use outside the reach of its binder where that is possible.
TEST(FoldNames, CollectFree) {
  struct Row {
    std::string expr;
    std::vector<std::string> free;
  };
  // Three rows hinge on where a binding ends. In the first match `w` is reported because the arm
  // for `None` reads it, and the pattern of the other arm does not reach there. In the block `f`
  // is reported because a plain `let f n = f ...` does not see itself. In the `seq` the second
  // `yield x` stands outside the `for`, so its `x` is free. A field access such as `b.c` reports
  // only `b`, and a call of `List.map` reports `List`.
  const std::vector<Row> rows = {
      {"a + b", {"a", "b"}},
      {"fun x -> x + y", {"y"}},
      {"fun (p, q) -> p + q + r", {"r"}},
      {"match v:\n    case Some w: w + z\n    case None: w", {"v", "w", "z"}},
      {"match v:\n    case Some w if w > lim: w\n    case _: 0", {"lim", "v"}},
      {"\n    let a = b\n    let f n = f (n + a)\n    a + c\n", {"b", "c", "f"}},
      {"seq { for x in xs: yield x + k\n                  yield x }", {"k", "x", "xs"}},
      {"option { let! a = m\n                     return a + n }", {"m", "n"}},
      {"f\"{a} and {b.c}\"", {"a", "b"}},
      {"List.map f xs", {"List", "f", "xs"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    // The expected lists are written in alphabetical order, with capitals first, to match the
    // sorted names.
    EXPECT_EQ(sorted(free_of(row.expr)), row.free);
  }
  // The same expression as in the first row, with `a` bound from outside; only `b` is left.
  EXPECT_EQ(sorted(free_of("a + b", {"a"})), std::vector<std::string>{"b"});
}

// An assignment reads nothing from its target, but it does refer to that variable, so code that
// moves the assignment has to treat the target as a use.
TEST(FoldNames, AssignmentTargetIsAUse) {
  auto module =
      parse_module_ptr("let probe =\n    let mut total = 0\n    total <- total + 1\n    total\n");
  const LetBinding* let = find_let(*module, "probe");
  ASSERT_NE(let, nullptr);
  NameSet out;
  // Inside the block `total` is bound; the assignment alone names it.
  lowering::fold_loop::collect_free(let->body, {}, out);
  // Both the target and the reads of `total` lie within the reach of its `let mut`, so the block
  // as a whole has no free name.
  EXPECT_TRUE(out.empty()) << sorted(out).size();
  // Built by hand so that the assignment stands alone, without a `let mut` around it that would
  // bind the target. The value is filled in on the next line because the node owns it through a
  // pointer.
  ExprKind::Assign assign{"acc", nullptr};
  assign.value = std::make_unique<Expr>(ExprKind::Var{"x"}, lexer::token::Span{});
  // The assignment is moved because its value cannot be copied; `assign` must not be read after
  // this.
  Expr e(std::move(assign), lexer::token::Span{});
  NameSet direct;
  lowering::fold_loop::collect_free(e, {}, direct);
  // `acc` comes from the target and `x` from the assigned value, so both sides are walked.
  EXPECT_EQ(sorted(direct), (std::vector<std::string>{"acc", "x"}));
}

// Collects the names that a body would assign in the function it is placed in. Names that belong
// to a nested function stay out, since that function has variables of its own.
TEST(FoldNames, FrameBinders) {
  auto module = parse_module_ptr(
      "let probe =\n"
      "    let a = 1\n"
      "    let g p =\n"
      "        let inner = p\n"
      "        inner\n"
      "    let h = fun q -> q\n"
      "    match a:\n"
      "        case Some (b, c): seq { for s in [1]: yield s }\n"
      "        case _: [0]\n");
  const LetBinding* let = find_let(*module, "probe");
  ASSERT_NE(let, nullptr);
  NameSet out;
  lowering::fold_loop::collect_frame_binders(let->body, out);
  // `a`, `g` and `h` come from the `let` lines, `b` and `c` from the match pattern. `p` and
  // `inner` belong to the function `g`, `q` to the lambda, and `s` to the `seq` expression, so
  // none of these is listed.
  EXPECT_EQ(sorted(out), (std::vector<std::string>{"a", "b", "c", "g", "h"}));
}

// The five expressions are numbered in the order they are written, which makes a wrong order
// visible in the result.
TEST(FoldNames, CeItemExprsInOrder) {
  auto module = parse_module_ptr(
      "let probe = seq { let a = e1\n"
      "                  for x in e2:\n"
      "                      yield e3\n"
      "                      yield! e4\n"
      "                  yield e5 }\n");
  const LetBinding* let = find_let(*module, "probe");
  ASSERT_NE(let, nullptr);
  // `std::get` throws if the parser made something else of the body, so the test cannot go on with
  // the wrong node.
  const auto& ce = std::get<ExprKind::Ce>(let->body.kind);
  std::vector<const Expr*> exprs;
  // The items append to one vector in turn. The `for` is a single item here, yet it adds its
  // source `e2` and then the expressions of its nested body, `e3` and `e4`.
  for (const CeItem& item : ce.parts->items) lowering::fold_loop::ce_item_exprs(item, exprs);
  std::vector<std::string> names;
  // Each of the expressions has to be a plain variable, which holds because the program uses
  // nothing but `e1` to `e5` in these places.
  for (const Expr* e : exprs) names.push_back(std::get<ExprKind::Var>(e->kind).name);
  EXPECT_EQ(names, (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
}

// Checks which patterns can stand directly behind Python's `for`. Names and nested tuples can. A
// record pattern cannot, and one such part inside a tuple rules out the whole pattern. The loop
// then takes the element into a temporary and unpacks it in its body, as the record case among the
// loop shapes shows.
TEST(FoldNames, LoopTargets) {
  struct Row {
    std::string pattern;  // the parameter of `fun <pattern> -> 0`
    // `len` is expected as `len_`, since a loop variable with the name of a Python builtin would
    // hide the builtin in the code around it.
    std::string target;   // printed, or "none"
  };
  const std::vector<Row> rows = {
      {"_", "_"},
      {"x", "x"},
      {"len", "len_"},
      {"(a, (b, _))", "(a, (b, _))"},
      {"(P { x = a }, b)", "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    // The pattern is parsed as a lambda's parameter, the place where a fold's step writes it.
    auto module =
        parse_module_ptr("type P = { x: int }\nlet probe = fun " + row.pattern + " -> 0\n");
    const LetBinding* let = find_let(*module, "probe");
    ASSERT_NE(let, nullptr);
    const auto& lam = std::get<ExprKind::Lambda>(let->body.kind);
    // The result is optional: empty means that no direct target exists.
    auto target = lowering::fold_loop::loop_target(lam.params.at(0).pattern);
    if (!target) {
      // Compares with the row instead of accepting any refusal, so a pattern that ought to have a
      // target fails here.
      EXPECT_EQ("none", row.target);
      continue;
    }
    // The target is placed in a complete statement because the printer works on statements. The
    // empty body is printed as `pass`, which the expected text includes.
    python_emitter::PyStmt::For loop{std::move(*target), python_emitter::PyExpr::Name{"xs"}, {}};
    std::string printed = lowering_tests::print_one(std::move(loop));
    EXPECT_EQ(printed, "for " + row.target + " in xs:\n    pass\n");
  }
}

// Operator and application chains far deeper than any native stack allows
// for a recursive walk.
TEST(FoldNames, DeepChainsAreWalkedWithoutRecursion) {
  // One level of the tree for each operator. A walk that called itself for each level would need
  // 100000 nested calls.
  constexpr int kDepth = 100000;
  lexer::token::Span s{};
  // The one mention of `acc` is the innermost leaf, so a walk that stopped early would miss it.
  Expr sum(ExprKind::Var{"acc"}, s);
  for (int i = 0; i < kDepth; ++i) {
    // Each round makes the tree so far the left operand of a new `+`, as the parser does for `acc
    // + x + x + ...`. Moving it keeps the work of a round constant; copying would repeat the whole
    // tree each time.
    sum = Expr(ExprKind::BinOp{box(std::move(sum)), BinOp::Add, box(Expr(ExprKind::Var{"x"}, s))}, s);
  }
  NameSet free;
  lowering::fold_loop::collect_free(sum, {}, free);
  EXPECT_EQ(sorted(free), (std::vector<std::string>{"acc", "x"}));
  NameSet binders;
  lowering::fold_loop::collect_frame_binders(sum, binders);
  // The chain consists of reads and operators and binds nothing.
  EXPECT_TRUE(binders.empty());
  // The answer depends on the deepest leaf: the name is found only if the walk goes all the way
  // down.
  EXPECT_TRUE(lowering::fold_loop::mentions_sensitive(sum, {"acc"}));
  // A value that reads the accumulator `acc` in this way is refused, again because of the
  // innermost leaf.
  EXPECT_FALSE(lowering::fold_loop::value_ok(sum, {"acc"}));
  // The same tree with a name that does not occur in it. Here the whole chain has to be walked
  // before the answer can be given.
  EXPECT_TRUE(lowering::fold_loop::value_ok(sum, {"other"}));
}

}  // namespace fold_loop_test
