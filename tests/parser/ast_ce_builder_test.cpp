// Names of computation-expression builders and their inverse.

#include <gtest/gtest.h>

#include "parser/ast/ast.h"

namespace {

using parser::ast::CeBuilder;

TEST(AstCeBuilder, BuiltInNamesRoundTrip) {
  struct Case {
    CeBuilder builder;
    std::string name;
  };
  std::vector<Case> cases = {
      {CeBuilder::Async{}, "async"},
      {CeBuilder::Seq{}, "seq"},
      {CeBuilder::Result{}, "result"},
      {CeBuilder::Option{}, "option"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CeBuilder::name(c.builder), c.name);
    std::optional<CeBuilder> back = CeBuilder::from_name(c.name);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(back->index(), c.builder.index()) << c.name;
  }
}

TEST(AstCeBuilder, FromNameRejectsEverythingElse) {
  // Case-sensitive, exact, and never a custom builder.
  for (std::string text : {"Async", "SEQ", "list", "", "async ", "options", "Log"})
    EXPECT_FALSE(CeBuilder::from_name(text).has_value()) << '"' << text << '"';
}

TEST(AstCeBuilder, CustomBuilderNameIsTheStoredName) {
  CeBuilder custom = CeBuilder::Custom{"Logger"};
  EXPECT_EQ(CeBuilder::name(custom), "Logger");
  // A custom builder named like a built-in one still reports its own name.
  CeBuilder shadow = CeBuilder::Custom{"Seq"};
  EXPECT_EQ(CeBuilder::name(shadow), "Seq");
  EXPECT_FALSE(custom == shadow);
  EXPECT_TRUE(custom == CeBuilder(CeBuilder::Custom{"Logger"}));
}

}  // namespace
