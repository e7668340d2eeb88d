#pragma once
// The inference operations that the module checker drives, gathered in one
// place: one binding, one recursive group, one expression, one active-pattern
// declaration, the settling of deferred field accesses, the suggestions of a
// typed hole and the codec of a decode site. Each forwards to `types::Infer`.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "parser/ast/item.h"
#include "support/result.h"
#include "types/codec.h"
#include "types/infer.h"

namespace types::engine {

using Bound = std::vector<std::pair<std::string, Scheme>>;

// The (name, scheme) pairs a top-level binding binds, or its error.
support::Result<Bound, TypeError> binding(Infer& inf, const parser::ast::LetBinding& b,
                                          const Env& env);

// One (name, scheme or error) per member of a recursive group, in member order.
std::vector<std::pair<std::string, support::Result<Scheme, TypeError>>> group(
    Infer& inf, const std::vector<const parser::ast::LetBinding*>& members, const Env& env);

// Infers a top-level expression; its type is dropped.
Status expression(Infer& inf, const parser::ast::Expr& expr, Env& env);

Status active_pattern(Infer& inf, const parser::ast::Item::ActivePattern& decl, Env& env);

// Settles every deferred field access still pending; the first failure.
Status settle_pending(Infer& inf);
// Drops the deferred field accesses of an item that failed.
void discard_pending(Infer& inf);

std::vector<std::string> hole_fits(Infer& inf, const HoleIndex& index, const Env& env,
                                   const Ty& ty);
std::vector<std::string> hole_refinements(Infer& inf, const HoleIndex& index, const Env& env,
                                          const Ty& ty,
                                          const std::vector<std::string>& exclude);

support::Result<Codec, std::string> codec(Infer& inf, const Ty& ty, lexer::token::Span span,
                                          std::map<std::string, Codec>& named);

}  // namespace types::engine
