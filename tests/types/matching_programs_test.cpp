// Exhaustiveness and codecs as `orvel check` sees them: whole programs,
// with the scrutinee's type found by inference and the codecs of every
// `Decode.auto` site collected in the outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "check_harness.h"
#include "types/codec.h"

namespace types::testing {
namespace {

// Checks whole programs through check_collecting_source and compares the error messages, spans and
// codecs of the outcome with what is expected. run_programs takes a table of programs with their
// messages in order, where an empty list means that no error is reported. The codec tests read two
// parts of an outcome: by_node, which holds a codec for each `Decode.auto` site that succeeded,
// and named, which holds the bodies that the sites' Refs point to. sites_of and named_of turn
// these into sorted text so that they can be compared as plain values.
struct ProgramErrors {
  std::string src;
  std::vector<std::string> errors;
};

// Type errors are part of a successful outcome and are compared as data. A program that gives no
// outcome at all ends the table at the ASSERT, because there would be no value to read.
void run_programs(const std::vector<ProgramErrors>& rows) {
  for (const ProgramErrors& p : rows) {
    auto out = check_collecting_source(p.src);
    ASSERT_TRUE(out.ok()) << out.error() << "\n" << p.src;
    EXPECT_EQ(error_messages(out.value()), p.errors) << p.src;
  }
}

// No function here annotates its parameter, so the type checked against is the one the arms imply.
// In `f o` the arms `Some (Circle _)` and `None` make it an Option of Shape, which is how the
// witness can name `Rect _ _`, a constructor the program's arms never mention.
TEST(MatchingPrograms, MatchesAreCheckedWithTheInferredScrutineeType) {
  const std::string shapes =
      "type Shape = Circle float | Rect float float | Dot\n"
      "type P = { on: bool, size: int }\n";
  run_programs({
      {shapes + "let area s =\n  match s:\n    case Circle r: r * r\n    case Rect w h: w * h\n",
       {"non-exhaustive match: `Dot` is not matched"}},
      {shapes + "let f s =\n  match s:\n    case Circle _ | Rect _ _ | Dot: 1\n", {}},
      {shapes + "let f p =\n  match p:\n    case P { on = true }: 1\n",
       {"non-exhaustive match: `P { on = false, size = _ }` is not matched"}},
      {shapes + "let f o =\n  match o:\n    case Some (Circle _): 1\n    case None: 0\n",
       {"non-exhaustive match: `Some (Rect _ _)` is not matched"}},
      {"let f xs =\n  match xs:\n    case [a, b]: a + b\n    case []: 0\n",
       {"non-exhaustive match: `[_]` is not matched"}},
      {"let f xs =\n  match xs:\n    case [*init, last]: last\n    case []: 0\n", {}},
      {"let f a b =\n  match (a, b):\n    case (true, _): 1\n    case (_, true): 2\n",
       {"non-exhaustive match: `(false, false)` is not matched"}},
      {"let f r =\n  match r:\n    case Ok n if n > 0: n\n    case Error _: 0\n",
       {"non-exhaustive match: `Ok _` is not matched"}},
      {"let f n =\n  match n:\n    case 0: \"zero\"\n    case 1: \"one\"\n",
       {"non-exhaustive match: add a wildcard `_` arm"}},
      // A literal arm beside every case of a total active pattern.
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let f n =\n  match n:\n    case 0: \"zero\"\n    case Even: \"even\"\n"
       "    case Odd: \"odd\"\n",
       {}},
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let f n =\n  match n:\n    case 0: \"zero\"\n    case Even: \"even\"\n",
       {"non-exhaustive match: add a wildcard `_` arm"}},
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let f n =\n  match n:\n    case Even: \"even\"\n",
       {"non-exhaustive match: `Odd` is not matched"}},
      // Each failing binding reports once and checking goes on.
      {"let f x =\n  match x:\n    case true: 1\nlet g x =\n  match x:\n    case None: 1\n",
       {"non-exhaustive match: `false` is not matched",
        "non-exhaustive match: `Some _` is not matched"}},
  });
}

TEST(MatchingPrograms, TheErrorSpansTheWholeMatch) {
  const std::string src = "let f x =\n  match x:\n    case true: 1\n";
  auto out = check_collecting_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out.value().errors.size(), 1u);
  const auto span = out.value().errors[0].span;
  // The span's start is an offset into the source text, so the five characters from there must be
  // the keyword itself.
  EXPECT_EQ(src.substr(span.start, 5), "match");
  // This is a lower bound: the span has to reach the end of the last arm, but may also take in
  // what follows it, such as the newline.
  EXPECT_GE(span.end, src.find("case true: 1") + std::string("case true: 1").size());
}

// Point is a flat record, Tree refers to itself, and Box takes a parameter, so its codecs are kept
// per instance under names such as `Box int`.
const char* const kCodecTypes =
    "type Point = { x: float, y: float }\n"
    "type Tree = Leaf | Node Tree int Tree\n"
    "type Box a = { value: a }\n";

// Codecs are compared by their debug text, and the ordered map makes the comparison independent of
// the order in which they were collected.
std::map<std::string, std::string> named_of(const CheckOutcome& out) {
  std::map<std::string, std::string> named;
  for (const auto& [name, codec] : out.codecs.named) named.emplace(name, debug(codec));
  return named;
}

// The codecs of the sites in source order: the parser makes the nodes, and
// so gives out their ids, in that order.
std::vector<std::string> sites_of(const CheckOutcome& out) {
  std::vector<std::pair<parser::ast::NodeId, std::string>> sites;
  for (const auto& [node, codec] : out.codecs.by_node) sites.emplace_back(node, debug(codec));
  // Pairs compare by their first member, so the sort follows the node ids and the codec text has
  // no say unless two ids are equal.
  std::sort(sites.begin(), sites.end());
  std::vector<std::string> text;
  for (auto& s : sites) text.push_back(std::move(s.second));
  return text;
}

// The two sites are written alike, and the patterns under `Ok` decide what each decodes into:
// Point for the first, Tree for the second.
TEST(MatchingPrograms, DecodeSitesYieldTheirCodecs) {
  const std::string src = std::string(kCodecTypes) +
                          "let firstX s =\n"
                          "  match Decode.decodeString Decode.auto s:\n"
                          "    case Ok (Point { x = x }): x\n"
                          "    case Error _: 0.0\n"
                          "let rootOf s =\n"
                          "  match Decode.decodeString Decode.auto s:\n"
                          "    case Ok (Node _ n _): n\n"
                          "    case _: 0\n";
  auto out = check_collecting_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_messages(out.value()), std::vector<std::string>{});
  // A site for a named type holds just a Ref, and the body is stored once under that name. Node
  // refers to Tree in the same way, which keeps the codec of a recursive type finite.
  EXPECT_EQ(sites_of(out.value()),
            (std::vector<std::string>{"Ref(\"Point\")", "Ref(\"Tree\")"}));
  EXPECT_EQ(named_of(out.value()),
            (std::map<std::string, std::string>{
                {"Point", "Record(\"Point\", [(\"x\", Float), (\"y\", Float)])"},
                {"Tree", "Adt([(\"Leaf\", []), (\"Node\", [Ref(\"Tree\"), Int, Ref(\"Tree\")])])"},
            }));
}

// Four sites take part. The first and last both decode `Box int`, the second a pair of `Box
// string` and Tree, and `loose` has nothing that fixes its type. The one failure must leave the
// other three sites with their codecs.
TEST(MatchingPrograms, SitesShareTheNamedMapAndFailIndependently) {
  const std::string src = std::string(kCodecTypes) +
                          "let ints s =\n"
                          "  match Decode.decodeString Decode.auto s:\n"
                          "    case Ok (Box { value = 1 }): 1\n"
                          "    case _: 0\n"
                          "let names s =\n"
                          "  match Decode.decodeString Decode.auto s:\n"
                          "    case Ok (Box { value = \"a\" }, Leaf): 1\n"
                          "    case _: 0\n"
                          "let loose = Decode.auto\n"
                          "let again s =\n"
                          "  match Decode.decodeString Decode.auto s:\n"
                          "    case Ok (Box { value = 2 }): 1\n"
                          "    case _: 0\n";
  auto out = check_collecting_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  // The other sites are followed by ` s:`, so the newline and `let again` in the search text pick
  // out the one in `loose`.
  const std::size_t open_at = src.find("Decode.auto\nlet again");
  ASSERT_EQ(out.value().errors.size(), 1u);
  EXPECT_EQ(out.value().errors[0].message,
            "cannot tell what `Decode.auto` decodes into here: its type is still open (`Decoder "
            "'a`); use it where the decoded value's type is fixed, such as a `match` over the "
            "decoded record, a field access, or an argument to a function whose parameter type "
            "names it");
  // 11 is the length of `Decode.auto`, so the error covers the site alone and not the whole
  // binding.
  EXPECT_EQ(out.value().errors[0].span, (lexer::token::Span{open_at, open_at + 11}));
  EXPECT_EQ(out.value().codecs.by_node.size(), 3u);
  // `Box int` appears once although two sites use it, while `Box string` has an entry of its own
  // because its field decodes differently.
  EXPECT_EQ(named_of(out.value()),
            (std::map<std::string, std::string>{
                {"Box int", "Record(\"Box\", [(\"value\", Int)])"},
                {"Box string", "Record(\"Box\", [(\"value\", Str)])"},
                {"Tree", "Adt([(\"Leaf\", []), (\"Node\", [Ref(\"Tree\"), Int, Ref(\"Tree\")])])"},
            }));
}

// The decode site stands before `bad` in the source, yet its message comes second, so the order
// expected here is not source order. Applying `f` to true and returning 0 from the other arm give
// the decoded value the type `bool -> int`.
TEST(MatchingPrograms, CodecErrorsComeAfterTheItemErrors) {
  const std::string src =
      "let g s =\n"
      "  match Decode.decodeString Decode.auto s:\n"
      "    case Ok f: f true\n"
      "    case _: 0\n"
      "let bad = missing\n";
  auto out = check_collecting_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_messages(out.value()),
            (std::vector<std::string>{
                "unbound name `missing`",
                "cannot derive a decoder for `bool -> int`: a function has no JSON form"}));
  // A site whose codec cannot be derived has no entry at all, so a reader of by_node must allow
  // for a missing node when errors were reported.
  EXPECT_TRUE(out.value().codecs.by_node.empty());
}

}  // namespace
}  // namespace types::testing
