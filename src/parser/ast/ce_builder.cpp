// Names of the computation-expression builders.

#include "parser/ast/ce_builder.h"

#include "support/overloaded.h"

namespace parser::ast {

// The view for a custom builder points into the string stored in `builder`, so it must not outlive
// that object or a change to it; the other names are literals.
std::string_view CeBuilder::name(const CeBuilder& builder) {
  // With no catch-all lambda, a new case in the variant fails to compile until it is named here.
  return std::visit(support::overloaded{
                        [](const CeBuilder::Async&) -> std::string_view { return "async"; },
                        [](const CeBuilder::Seq&) -> std::string_view { return "seq"; },
                        [](const CeBuilder::Result&) -> std::string_view { return "result"; },
                        [](const CeBuilder::Option&) -> std::string_view { return "option"; },
                        [](const CeBuilder::Custom& c) -> std::string_view { return c.name; },
                    },
                    builder);
}

// Comparison is case-sensitive: "seq" gives Seq, while "Seq" or an empty text gives nullopt.
std::optional<CeBuilder> CeBuilder::from_name(std::string_view text) {
  if (text == "async") return CeBuilder::Async{};
  if (text == "seq") return CeBuilder::Seq{};
  if (text == "result") return CeBuilder::Result{};
  if (text == "option") return CeBuilder::Option{};
  return std::nullopt;
}

}  // namespace parser::ast
