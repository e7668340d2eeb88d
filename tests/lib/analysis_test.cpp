// The tolerant analysis: every lexical and syntax error sorted by position,
// or else every type error and hole; hover records and the recovered tree
// either way; imports resolved once, by the caller.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lib/analysis.h"
#include "testlib/deep_sources.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> messages(const orvel::Analysis& a) {
  std::vector<std::string> out;
  for (const types::TypeError& e : a.errors)
    out.push_back(e.message + " @" + std::to_string(e.span.start) + ".." +
                  std::to_string(e.span.end));
  return out;
}

bool has_float_record(const orvel::Analysis& a) {
  for (const types::TypeSpan& t : a.type_spans)
    if (t.ty == "float") return true;
  return false;
}

TEST(Analysis, SyntaxErrorsHideTypeErrorsAndHoles) {
  // The bracket left open on line 2 is closed before the `let` at the margin;
  // the lexical error (line 3) comes after the syntax errors once sorted.
  orvel::Analysis a = orvel::analyze("let y = 2.5\nlet x = (1 +\nlet s = \"open\nlet h = ?\n");
  EXPECT_EQ(messages(a), (std::vector<std::string>{
                             "unclosed `(` @20..21",
                             "expected an expression, found end of statement @25..25",
                             "unterminated string literal @33..49",
                             "expected an expression, found end of input @49..49",
                         }));
  EXPECT_FALSE(a.parsed_cleanly);
  EXPECT_TRUE(a.holes.empty());
  ASSERT_TRUE(a.module.has_value());
  EXPECT_FALSE(a.module->items.empty());
  EXPECT_TRUE(has_float_record(a));  // the hover records of the recovered tree stay
}

TEST(Analysis, CleanParseReportsEveryTypeErrorAndHole) {
  orvel::Analysis a = orvel::analyze("let a = nope\nlet b = 1 + \"s\"\nlet h = ?\nlet f = 1.5\n");
  EXPECT_TRUE(a.parsed_cleanly);
  ASSERT_EQ(a.errors.size(), 2u);
  EXPECT_EQ(a.errors[0].message, "unbound name `nope`");
  ASSERT_EQ(a.holes.size(), 1u);
  EXPECT_EQ(a.holes[0].span, (lexer::token::Span{37, 38}));
  EXPECT_TRUE(has_float_record(a));
  ASSERT_TRUE(a.module.has_value());
  EXPECT_EQ(a.module->items.size(), 4u);
}

// A recycled analysis lends its item list to the next parse; the analysis
// built in it is the one built in a fresh list, for a text with type errors
// and holes as for one with syntax errors.
// A clean text that compiling would refuse, its blocks nested past what
// Python accepts or its functions needing too many number versions, reports
// that refusal as `check` does: at the binding, and for the first edit of the
// text as for its first analysis.
TEST(Analysis, CleanTextThatCompilingRefusesReportsIt) {
  std::string nested = "let a = 1\nlet nest u =\n";
  const std::size_t depth = 110;
  for (std::size_t d = 0; d < depth; ++d) nested += std::string(4 * (d + 1), ' ') + "if u then\n";
  nested += std::string(4 * (depth + 1), ' ') + "1\n";
  for (std::size_t d = depth; d-- > 0;)
    nested += std::string(4 * (d + 1), ' ') + "else\n" + std::string(4 * (d + 2), ' ') + "2\n";
  struct Row {
    std::string name, source, expected;
  };
  const std::vector<Row> rows = {
      {"blocks too deep", nested,
       "`nest` is nested too deeply for Python (its blocks need more than 99 levels of "
       "indentation) — move inner blocks into functions of their own @14..18"},
      {"too many versions", testing_support::nested_versions(7, "kind"),
       "`f6` would need more than 64 versions for the number kinds it is used at — call it, and "
       "any function it is nested in, at one number kind: all `int` or all `float` @317..319"},
      {"versions copied in versions", testing_support::nested_versions(7, "name"),
       "`f6` would need more than 64 versions for the number kinds it is used at — call it, and "
       "any function it is nested in, at one number kind: all `int` or all `float` @292..294"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(messages(orvel::analyze(row.source)), std::vector<std::string>{row.expected});
    orvel::Analysis edited = orvel::analyze_edit(
        std::make_shared<const std::string>(row.source),
        [](const parser::ast::Module&) { return types::Imports{}; },
        []() -> const orvel::Analysis* { return nullptr; });
    EXPECT_EQ(messages(edited), std::vector<std::string>{row.expected});
  }
  EXPECT_EQ(messages(orvel::analyze("let a = 1\nlet b = a + 1\n")), std::vector<std::string>{});
  EXPECT_EQ(messages(orvel::analyze(testing_support::nested_versions(6, "kind"))),
            std::vector<std::string>{});
}

TEST(Analysis, AnAnalysisAfterARecycledOneIsAFreshOne) {
  std::string large;
  for (int i = 0; i < 200; ++i)
    large += "let v" + std::to_string(i) + " = f\"{" + std::to_string(i) + "}\" + \"s\"\n";
  const std::vector<std::string> texts = {
      "let a = nope\nlet b = 1 + \"s\"\nlet h = ?\nlet f = 1.5\n",
      "let y = 2.5\nlet x = (1 +\nlet s = \"open\nlet h = ?\n",
  };
  for (const std::string& text : texts) {
    const orvel::Analysis fresh = orvel::analyze(text);
    orvel::Analysis spent = orvel::analyze(large);
    ASSERT_TRUE(spent.module.has_value());
    const size_t lent = spent.module->items.capacity();
    orvel::recycle(std::move(spent));
    const orvel::Analysis reused = orvel::analyze(text);
    ASSERT_TRUE(reused.module.has_value());
    EXPECT_GE(reused.module->items.capacity(), lent);  // built in the recycled list
    EXPECT_TRUE(*reused.module == *fresh.module) << text;
    EXPECT_EQ(messages(reused), messages(fresh)) << text;
    EXPECT_EQ(reused.holes.size(), fresh.holes.size()) << text;
    ASSERT_EQ(reused.type_spans.size(), fresh.type_spans.size()) << text;
    for (size_t i = 0; i < fresh.type_spans.size(); ++i) {
      EXPECT_EQ(reused.type_spans[i].span, fresh.type_spans[i].span) << text;
      EXPECT_EQ(reused.type_spans[i].ty, fresh.type_spans[i].ty) << text;
    }
  }
}

TEST(Analysis, ResolverIsCalledOnceWithTheRecoveredTree) {
  // The second text does not parse: the resolver still runs, on the tree
  // recovered around the faulty item.
  for (const std::string source :
       {"import M\nlet x = M.v + 1\n", "import M\nlet x = (\nlet y = M.v\n"}) {
    int calls = 0;
    size_t items_seen = 0;
    orvel::Analysis a = orvel::analyze_with_imports(source, [&](const parser::ast::Module& m) {
      ++calls;
      items_seen = m.items.size();
      types::ModuleExports exports;
      exports.values.emplace("v", types::Scheme{.ty = types::int_ty()});
      return types::Imports{{"M", exports}};
    });
    EXPECT_EQ(calls, 1) << source;
    EXPECT_EQ(items_seen, a.module->items.size()) << source;
    // M.v resolves through the map the resolver returned.
    EXPECT_EQ(a.errors.empty(), a.parsed_cleanly) << testing::PrintToString(messages(a));
  }
}

TEST(Analysis, DeferredHoverRecordsPrintAsTheEagerOnes) {
  // Every checker program: codecs unify after the records are taken, holes
  // try candidate types, errors leave types open. Printing a record later
  // must give what printing it at the end of the check gave.
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(fs::path(ORVEL_SOURCE_DIR) / "tests/programs/check"))
    if (entry.path().extension() == ".orvel") programs.push_back(entry.path());
  ASSERT_GE(programs.size(), 10u);
  auto none = [](const parser::ast::Module&) { return types::Imports{}; };
  size_t records = 0;
  for (const fs::path& path : programs) {
    std::ifstream in(path);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    orvel::Analysis eager = orvel::analyze_with_imports(source, none);
    orvel::Analysis deferred = orvel::analyze_with_imports(source, none, true);
    EXPECT_TRUE(deferred.type_spans.empty()) << path;
    EXPECT_EQ(eager.hover_types.size(), 0u) << path;
    ASSERT_EQ(deferred.hover_types.size(), eager.type_spans.size()) << path;
    records += eager.type_spans.size();
    for (size_t i = 0; i < eager.type_spans.size(); ++i)
      EXPECT_EQ(deferred.hover_types.record(i), eager.type_spans[i]) << path << " record " << i;
    EXPECT_EQ(messages(deferred), messages(eager)) << path;
    ASSERT_EQ(deferred.holes.size(), eager.holes.size()) << path;
    for (size_t i = 0; i < eager.holes.size(); ++i)
      EXPECT_EQ(types::Hole::message(deferred.holes[i]), types::Hole::message(eager.holes[i])) << path;
  }
  EXPECT_GT(records, 500u);
}

}  // namespace

namespace {

// Everything an analysis reports, as text: errors, holes and every hover
// record (printed at the end of the check or when asked for).
std::vector<std::string> reported(const orvel::Analysis& a) {
  std::vector<std::string> out = messages(a);
  for (const types::Hole& hole : a.holes)
    out.push_back("hole " + types::Hole::message(hole) + " @" + std::to_string(hole.span.start));
  const size_t records = a.type_spans.empty() ? a.hover_types.size() : a.type_spans.size();
  for (size_t i = 0; i < records; ++i) {
    types::TypeSpan record = a.type_spans.empty() ? a.hover_types.record(i) : a.type_spans[i];
    out.push_back("hover " + record.ty + (record.effects ? " ! " + *record.effects : "") + " @" +
                  std::to_string(record.span.start) + ".." + std::to_string(record.span.end));
  }
  return out;
}

// The analyses of `texts` one after the other, each an edit of the one
// before, next to a fresh analysis of each; the steps that resumed a check.
std::vector<bool> edit_in_turn(const std::vector<std::string>& texts, const std::string& what) {
  auto none = [](const parser::ast::Module&) { return types::Imports{}; };
  std::vector<bool> resumed;
  std::optional<orvel::Analysis> before;
  for (size_t i = 0; i < texts.size(); ++i) {
    orvel::Analysis now = orvel::analyze_edit(
        std::make_shared<const std::string>(texts[i]), none,
        [&]() -> const orvel::Analysis* { return before ? &*before : nullptr; });
    orvel::Analysis fresh = orvel::analyze_with_imports(texts[i], none, true);
    orvel::Analysis eager = orvel::analyze_with_imports(texts[i], none);
    EXPECT_EQ(reported(now), reported(eager)) << what << ", text " << i << ":\n" << texts[i];
    EXPECT_EQ(reported(fresh), reported(eager)) << what << ", text " << i << ":\n" << texts[i];
    resumed.push_back(now.resumed);
    before = std::move(now);
  }
  return resumed;
}

}  // namespace

// Eight bindings, each from the one before, with `changed` in place of the
// one at index `at` and a use of the last after them.
std::string chain(size_t at, const std::string& changed = "") {
  std::string text = "let double x = x * 2\n";
  for (size_t i = 0; i < 8; ++i) {
    const std::string line = i == 0 ? "let a0 = 1\n"
                                    : "let a" + std::to_string(i) + " = a" +
                                          std::to_string(i - 1) + " + 1\n";
    text += i == at && !changed.empty() ? changed : line;
  }
  return text + "let last = double a7\n";
}

// A nested module whose second binding ends in `value`, for `chain`.
std::string inner(const std::string& value) {
  return "module Inner =\n    let m1 = a3\n    let m2 = m1 + " + value + "\nlet a4 = Inner.m2\n";
}

// An edit's check starts from the state before the first item that changed
// when the last check kept it there, and reports what a check from the top
// reports: a changed binding retypes the unchanged items after it.
TEST(Analysis, EditsResumeTheCheckWhereTheyBegin) {
  const std::string head = "let size = 3\nlet twice x = x * 2\n";
  const std::string tail = "let area = twice size\nlet shown = area + 1\n";
  const std::string mono =
      "let mut store = []\nlet keep x = store <- [x]\n"
      "let broken = nowhere\nlet use x = (broken x, x)\n";
  const std::string evens = "let even n = if n == 0 then true else odd (n - 1)\nlet z = 1\n";
  const std::string odds =
      "let even n = if n == 0 then true else odd (n - 1)\n"
      "let odd n = if n == 0 then false else even (n - 1)\n";
  struct Row {
    std::string name;
    std::vector<std::string> texts;
    std::vector<bool> resumed;
  };
  const std::vector<Row> rows = {
      {"typing at the end",
       {head + tail, head + tail + "let p = 1", head + tail + "let p = 1 + \"a\"",
        head + tail + "let p = 1 + 2"},
       {false, false, true, true}},
      {"an early binding changes type, then is mended",
       {head + tail, head + tail + "let p = 1", "let size = \"three\"\nlet twice x = x * 2\n" + tail,
        head + tail, "let size = 4\nlet twice x = x * 2\n" + tail},
       {false, false, false, true, true}},
      {"a function's type changes under later unchanged uses",
       {head + tail, "let size = 3\nlet twice x = x * 2\n" + tail,
        "let size = 3\nlet twice x = x * 2.0\n" + tail,
        "let size = 3\nlet twice x = x\n" + tail,
        "let size = 3\nlet twice x = [x]\n" + tail},
       {false, false, false, true, true}},
      {"a type declared after the edit changes",
       {"let a = 1\ntype T = A | B\nlet f x = match x:\n    case A: 1\n    case B: 2\n",
        "let a = 2\ntype T = A | B\nlet f x = match x:\n    case A: 1\n    case B: 2\n",
        "let a = 3\ntype T = A | B | C\nlet f x = match x:\n    case A: 1\n    case B: 2\n",
        "let a = 4\ntype T = A | B | C\nlet f x = match x:\n    case A: 1\n    case B: 2\n"},
       {false, false, false, true}},
      {"a recursive group around the edit",
       {"let even n = if n == 0 then true else odd (n - 1)\nlet z = 1\n"
        "let odd n = if n == 0 then false else even (n - 1)\n",
        "let even n = if n == 0 then true else odd (n - 1)\nlet z = 2\n"
        "let odd n = if n == 0 then false else even (n - 1)\n",
        "let even n = if n == 0 then true else odd (n - 1)\nlet z = 3\n"
        "let odd n = if n == 0 then 1 else even (n - 1)\n"},
       {false, false, false}},
      // The records before the checkpoint are shared with the resumed check,
      // unapplied: a later item that fixes an earlier value's type shows in
      // the hover of that value.
      {"a later item fixes the type of an earlier monomorphic value",
       {mono, mono + "let k = 1", mono + "let k = keep 1", mono + "let k = keep \"a\"",
        mono + "let k = 2", mono + "let k = use 1.5"},
       {false, false, true, true, true, true}},
      {"holes and a syntax error",
       {head + tail, head + tail + "let h = ?", head + tail + "let h = ?todo + 1",
        head + tail + "let h = (", head + tail + "let h = 2"},
       {false, false, true, true, true}},
      // Longer texts, where the items before an edit are known alike from
      // the text they share.
      {"edits in the middle, then at the start, of a longer text",
       {chain(3), chain(3, "let a3 = a2 + 2\n"), chain(3, "let a3 = a2 + 3\n"),
        chain(3, "let a3 = \"s\"\n"), chain(0, "let a0 = 1.5\n"),
        chain(0, "let a0 = 2.5\n")},
       {false, false, true, true, false, true}},
      // A nested module counts among the declarations, which must not
      // change after the checkpoint: the check starts from the top.
      // The same items again (an edit undone) resume at the checkpoint of
      // the edit before, and keep it there for the next edit.
      {"a text analysed twice, then edited where the checkpoint is",
       {chain(3), chain(3, "let a3 = a2 + 2\n"), chain(3, "let a3 = a2 + 2\n"),
        chain(3, "let a3 = a2 + 3\n")},
       {false, false, true, true}},
      {"an edit inside a nested module",
       {chain(4, inner("1")), chain(4, inner("2")), chain(4, inner("\"two\"")),
        chain(4, inner("3"))},
       {false, false, false, false}},
      {"an edit opens a bracket that later items would close",
       {chain(3), chain(3, "let a3 = (a2 + 1\n"), chain(3, "let a3 = [a2,\n"),
        chain(3, "let a3 = (a2 + 1)\n")},
       {false, false, true, true}},
      {"an edit continues the item before it",
       {chain(5), chain(5, "let a5 = a4 + 1\n    |> double\n"),
        chain(5, "let a5 = a4 + 1\n    |> string\n")},
       {false, false, true}},
      // A resumed check looks for recursive groups only after the
      // checkpoint while no binding there takes a name used before it.
      {"a binding after the edit closes a group with one before it",
       {evens + "let p = 1\n", evens + "let p = 2\n", evens + "let p = 3\n",
        evens + "let odd n = if n == 0 then false else even (n - 1)\n",
        evens + "let odd n = if n == 0 then 1 else even (n - 1)\n"},
       {false, false, true, false, false}},
      {"a group wholly after the edit",
       {head + "let z = 1\n", head + "let z = 2\n", head + "let z = 3\n" + odds,
        head + "let z = 4\n" + odds, head + "let z = 4\n" + odds + "let w = odd 1 + 1\n"},
       {false, false, true, true, true}},
      {"a binding after the edit takes a name used before it, with no group",
       {"let f x = g + x\nlet z = 1\n", "let f x = g + x\nlet z = 2\n",
        "let f x = g + x\nlet z = 2\nlet g = 5\n", "let f x = g + x\nlet z = 2\nlet g = \"s\"\n"},
       {false, false, true, true}},
  };
  for (const Row& row : rows) EXPECT_EQ(edit_in_turn(row.texts, row.name), row.resumed) << row.name;
}

// A long module keeps states of its first check every so many items: the
// first edit anywhere resumes from the one above it, and the next edits keep
// those above where they resumed.
TEST(Analysis, TheFirstEditOfALongModuleResumesNotFarAboveIt) {
  auto long_text = [](size_t at, const std::string& changed) {
    std::string text = "let a0 = 1\n";
    for (size_t i = 1; i < 5000; ++i)
      text += i == at ? changed
                      : "let a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
    return text;
  };
  const std::string evens = "let even n = if n == 0 then true else odd (n - 1)\n";
  const std::string odds = "let odd n = if n == 0 then false else even (n - 1)\n";
  auto with_group = [&](const std::string& changed) {
    // A recursive group around the first rung, and an edit just below it.
    std::string text = "let a0 = 1\n";
    for (size_t i = 1; i < 5000; ++i)
      text += i == 300 ? evens : i == 320 ? odds : i == 315 ? changed
                                                            : "let a" + std::to_string(i) + " = 1\n";
    return text;
  };
  EXPECT_EQ(edit_in_turn({long_text(0, ""), long_text(3000, "let a3000 = 2.5\n"),
                          long_text(1000, "let a1000 = a999 * 2\n"),
                          long_text(4000, "let a4000 = \"s\"\n"), long_text(100, "let a100 = 7\n")},
                         "edits of a long module"),
            (std::vector<bool>{false, true, true, true, false}));
  // The same text again (an edit undone before its check ended) keeps them.
  EXPECT_EQ(edit_in_turn({long_text(0, ""), long_text(0, ""), long_text(2000, "let a2000 = 0.5\n")},
                         "a long module analysed twice, then edited"),
            (std::vector<bool>{false, true, true}));
  EXPECT_EQ(edit_in_turn({with_group("let a315 = 1\n"), with_group("let a315 = 2\n")},
                         "a group around a rung"),
            (std::vector<bool>{false, false}));
}

// A check that a newer text stops after it took its checkpoint keeps that
// checkpoint, with its tree and text; the next check starts there and
// reports what a check from the top reports.
TEST(Analysis, AStoppedCheckLeavesItsCheckpointForTheNext) {
  auto none = [](const parser::ast::Module&) { return types::Imports{}; };
  auto text = [](const std::string& edited) {
    std::string out = "let a0 = 1\n";
    for (int i = 1; i < 100; ++i)
      out += i == 40 ? edited
                     : "let a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
    return out;
  };
  const orvel::Analysis opened = orvel::analyze_edit(
      std::make_shared<const std::string>(text("let a40 = a39 + 1\n")), none,
      []() -> const orvel::Analysis* { return nullptr; });
  // Checked from the top and stopped at the second question, past item
  // 40, where its checkpoint is.
  int asked = 0;
  const std::function<bool()> stop = [&asked] { return ++asked == 2; };
  const orvel::Analysis stopped = orvel::analyze_edit(
      std::make_shared<const std::string>(text("let a40 = a39 + 3\n")), none,
      [&]() -> const orvel::Analysis* { return &opened; }, &stop);
  ASSERT_TRUE(stopped.interrupted);
  ASSERT_TRUE(stopped.checkpoint);
  EXPECT_EQ(types::checkpoint_item(*stopped.checkpoint), 40u);
  const std::string last = text("let a40 = \"s\"\n");
  const orvel::Analysis next = orvel::analyze_edit(
      std::make_shared<const std::string>(last), none,
      [&]() -> const orvel::Analysis* { return &stopped; });
  EXPECT_TRUE(next.resumed);
  EXPECT_EQ(reported(next), reported(orvel::analyze_with_imports(last, none)));
}

// Every checker program, edited at its end and in its middle: what a resumed
// check reports is what a check from the top reports.
TEST(Analysis, ResumedChecksOfTheCheckerProgramsReportAlike) {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(fs::path(ORVEL_SOURCE_DIR) / "tests/programs/check"))
    if (entry.path().extension() == ".orvel") programs.push_back(entry.path());
  std::sort(programs.begin(), programs.end());
  ASSERT_GE(programs.size(), 10u);
  size_t resumed = 0;
  for (const fs::path& path : programs) {
    std::ifstream in(path);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> texts = {source, source + "\nlet probe = 1\n",
                                      source + "\nlet probe = 1 + \"a\"\n",
                                      source + "\nlet probe = ?\n"};
    // An edit at a binding in the middle.
    const size_t middle = source.find("\nlet ", source.size() / 2);
    if (middle != std::string::npos) {
      for (const char* inserted : {"\nlet probe = 1\n", "\nlet probe = 2.5\n", "\nlet probe = ()\n"})
        texts.push_back(source.substr(0, middle) + inserted + source.substr(middle));
    }
    for (bool r : edit_in_turn(texts, path.string())) resumed += r;
  }
  // Most programs resume at least once (those with a group around the edit
  // or a syntax error at the top may not).
  EXPECT_GT(resumed, programs.size());
}
