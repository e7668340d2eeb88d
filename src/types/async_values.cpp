#include "types/async_values.h"

#include <utility>

#include "types/infer.h"

namespace types {

namespace {

bool is_async(const Ty& t) {
  const auto* con = t.as<Ty::Con>();
  return con != nullptr && con->name == "Async";
}

}  // namespace

void AsyncValues::note(lexer::token::Span span, const Ty& t) {
  // A type that is already not a variable keeps its head.
  if (is_async(t)) {
    found_.push_back(span);
  } else if (t.is<Ty::Var>()) {
    open_.emplace_back(span, t);
  }
}

std::vector<lexer::token::Span> AsyncValues::finish(const Infer& inf) {
  std::vector<lexer::token::Span> out = std::move(found_);
  found_.clear();
  for (const auto& [span, t] : open_)
    if (is_async(inf.head(t))) out.push_back(span);
  std::vector<std::pair<lexer::token::Span, Ty>>().swap(open_);
  return out;
}

}  // namespace types
