#pragma once
// The builder of a computation expression: one of the four built-in builders
// or the name of a user-defined builder object.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parser::ast {

struct CeBuilderCases {
  struct Async {
    friend bool operator==(const Async&, const Async&) = default;
  };
  struct Seq {
    friend bool operator==(const Seq&, const Seq&) = default;
  };
  struct Result {
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Option {
    friend bool operator==(const Option&, const Option&) = default;
  };
  struct Custom {
    std::string name;  // a capitalised identifier
    friend bool operator==(const Custom&, const Custom&) = default;
  };
};

using CeBuilderVariant =
    std::variant<CeBuilderCases::Async, CeBuilderCases::Seq, CeBuilderCases::Result,
                 CeBuilderCases::Option, CeBuilderCases::Custom>;

// A plain copyable value (`CeBuilder::Async{}`, `CeBuilder::Custom{"Log"}`).
struct CeBuilder : CeBuilderCases, CeBuilderVariant {
  using CeBuilderVariant::CeBuilderVariant;
  CeBuilder() = default;

  // "async", "seq", "result", "option", or the stored name of a custom builder.
  static std::string_view name(const CeBuilder& builder);
  // The built-in builder whose name is exactly `text`; never Custom.
  static std::optional<CeBuilder> from_name(std::string_view text);
};

inline bool operator==(const CeBuilder& a, const CeBuilder& b) {
  return static_cast<const CeBuilderVariant&>(a) == static_cast<const CeBuilderVariant&>(b);
}
inline CeBuilder clone(const CeBuilder& builder) { return builder; }

}  // namespace parser::ast
