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

void AsyncValues::note_arg(lexer::token::Span span, const Ty& arg, const Ty& callee,
                           const Infer& inf) {
  const Ty c = inf.head(callee);
  const auto* fn = c.as<Ty::Fun>();
  if (fn == nullptr) return;
  const Ty param = inf.head(fn->param);
  bool open = param.is<Ty::Var>();
  // A function argument counts when its result lands in a variable.
  if (const auto* pf = param.as<Ty::Fun>()) open = inf.head(pf->result).is<Ty::Var>();
  if (open) args_.emplace_back(span, arg);
}

std::vector<lexer::token::Span> AsyncValues::finish_args(const Infer& inf) {
  std::vector<lexer::token::Span> out;
  for (const auto& [span, t] : args_) {
    Ty h = inf.head(t);
    if (const auto* fn = h.as<Ty::Fun>()) {
      Ty result = inf.head(fn->result);
      h = std::move(result);
    }
    if (is_async(h)) out.push_back(span);
  }
  std::vector<std::pair<lexer::token::Span, Ty>>().swap(args_);
  return out;
}

}  // namespace types
