#pragma once
// Questions about every part of a type that declared types answer through
// their fields: whether Python can hash a value of it, whether it has a JSON
// form. Each declared type gets a shape (DeclShape) worked out once with all
// the declared types it reaches, so that its instances are judged however
// deep the declarations nest, without walking them again or on the native
// stack.

#include <optional>
#include <string>
#include <unordered_map>

#include "types/infer.h"

namespace types {

enum class ShapeRule {
  Hash,  // a `List`, `Set` or `Map` cannot be hashed; functions and others hash as they are
  Json,  // a function, a `Seq`, an `Async`, a `Scope` or a `Decoder` has no JSON form
};

using ShapeCache = std::unordered_map<std::string, DeclShape>;

// The shape of the declared type `name`, entered into `cache` with those of
// every declared type it reaches.
const DeclShape& declared_shape(const Infer& inf, ShapeRule rule, const std::string& name,
                                ShapeCache& cache);

// The first part of `t` (applied) that breaks `rule`, met walking it and the
// fields of its declared types in order, or none.
std::optional<Ty> first_part_breaking(const Infer& inf, ShapeRule rule, const Ty& t,
                                      ShapeCache& cache);

}  // namespace types
