#pragma once
// The last step of a check: what the inference state recorded becomes the
// records the checker's callers consume (hover records, exported values,
// holes with their suggestions, codecs, ordering types, carried records and
// extern types, newtypes), each type with the final substitution applied.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parser/ast/item.h"
#include "types/check/check.h"
#include "types/check/hover_types.h"
#include "types/check/imports.h"
#include "types/infer.h"
#include "types/outcome.h"

namespace types {

struct ResultInputs {
  const std::vector<parser::ast::Item>& items;
  const Imports& imports;
  // Whether the caller keeps the exports; when not, they are left empty
  // (building them reports nothing, so no error depends on it).
  bool exports;
  const Env& env;
  const std::vector<std::string>& recorded;
  OwnExports own;
  // When set, the hover records go here unprinted instead of into the outcome.
  HoverTypes* deferred_hover = nullptr;
  // With `deferred_hover`: leave them unapplied too (the caller keeps the
  // final substitution for them).
  bool defer_application = false;
};

// Consumes the recordings of `inf`; the codec errors are appended to `errors`,
// which then becomes the outcome's error list.
CheckOutcome assemble_outcome(Infer& inf, ResultInputs inputs, std::vector<TypeError> errors);

// ---- the sub-steps ----

std::vector<TypeSpan> hover_records(Infer& inf);
// The recorded types, taken from `inf`, with the substitution applied unless
// `apply` is off.
HoverTypes hover_types(Infer& inf, bool apply = true);
std::unordered_map<std::string, Scheme> exported_values(const Infer& inf, const Env& env,
                                                        const std::vector<std::string>& recorded);
std::vector<Hole> typed_holes(Infer& inf);
Codecs decode_codecs(Infer& inf, std::vector<TypeError>& errors);
// The error, at `span`, for the first `Set` element or `Map` key type within
// `t` that Python cannot hash; none while every one of them may hash.
std::optional<TypeError> unhashable_in(const Infer& inf, const Ty& t, lexer::token::Span span);
// Appends an error for each use of a `Set` or `Map` member, and each decode
// site, at a type whose set elements or map keys Python cannot hash (they hold
// a list, a set or a map); a type still open at the end is not judged.
void unhashable_errors(Infer& inf, std::vector<TypeError>& errors);
// A value that `Encode.auto` encodes and that has no JSON form, judged at
// each site in source order.
// Number kinds made one under the allowance of quantified variables
// (narrow_quantifiers) that a use makes float: refused, naming the binding.
void narrowed_kind_errors(Infer& inf, std::vector<TypeError>& errors);
void unencodable_errors(Infer& inf, std::vector<TypeError>& errors);

// Appends to `records`, `opaques` and `carried_types` the records, extern
// types and sum types of imported modules that the exports mention, each with
// its declaring module as carrier; those that come whole from the one import
// are shared as `tail` instead. `walk` tells importers how the walk went.
void carry_imported_types(const Imports& imports,
                          const std::unordered_map<std::string, Scheme>& values,
                          const std::vector<ExportedType>& types,
                          std::vector<ExportedRecord>& records,
                          std::vector<ExportedOpaque>& opaques,
                          std::vector<ExportedType>& carried_types,
                          std::shared_ptr<const CarriedTable>& tail, CarriedWalk& walk);

}  // namespace types
