#include "types/check/engine.h"

namespace types::engine {

support::Result<Bound, TypeError> binding(Infer& inf, const parser::ast::LetBinding& b,
                                          const Env& env) {
  auto r = inf.infer_binding(b, env);
  if (!r) return support::err(std::move(r).error());
  return std::move(r.value().names);
}

std::vector<std::pair<std::string, support::Result<Scheme, TypeError>>> group(
    Infer& inf, const std::vector<const parser::ast::LetBinding*>& members, const Env& env) {
  std::vector<std::pair<std::string, support::Result<Scheme, TypeError>>> out;
  out.reserve(members.size());
  for (Infer::GroupMember& m : inf.infer_mutual_group(members, env))
    out.emplace_back(std::move(m.name), std::move(m.scheme));
  return out;
}

Status expression(Infer& inf, const parser::ast::Expr& expr, Env& env) {
  auto r = inf.infer_expr(expr, env);
  if (!r) return support::err(std::move(r).error());
  return ok_status();
}

Status active_pattern(Infer& inf, const parser::ast::Item::ActivePattern& decl, Env& env) {
  return inf.infer_active_pattern(decl, env);
}

Status settle_pending(Infer& inf) { return inf.settle_pending_fields(); }

void discard_pending(Infer& inf) { inf.discard_pending_fields(); }

std::vector<std::string> hole_fits(Infer& inf, const HoleIndex& index, const Env& env,
                                   const Ty& ty) {
  return inf.hole_fits(index, env, ty);
}

std::vector<std::string> hole_refinements(Infer& inf, const HoleIndex& index, const Env& env,
                                          const Ty& ty, const std::vector<std::string>& exclude) {
  return inf.hole_refinements(index, env, ty, exclude);
}

support::Result<Codec, std::string> codec(Infer& inf, const Ty& ty, lexer::token::Span span,
                                          std::map<std::string, Codec>& named) {
  std::vector<std::string> stack;
  return inf.codec_of(ty, span, named, stack);
}

}  // namespace types::engine
