#pragma once
// Operations on checked types that need no inference state: the occurs test,
// peeling of arrows, the effect summary shown on hover, simultaneous
// substitution of all four kinds of variables, constructor-name collection and
// the free-variable walks, which hand every occurrence to a caller's sink.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/ty.h"

namespace types {

// Whether `t` is a number type: int, float or an open number.
bool is_numeric(const Ty& t);

// Whether type variable `v` occurs in `t` (through arrows, constructor
// arguments and tuple elements; units, kinds and effects are not searched).
bool occurs(uint32_t v, const Ty& t);

// The parameter types of up to n leading arrows and the remaining type; the
// effects of the peeled arrows are dropped.
std::pair<std::vector<Ty>, Ty> split_fun(const Ty& t, std::size_t n);

// The labels that calling a function type performs ("io", "async" or
// "io, async"), united along the chain of results; nothing when none.
std::optional<std::string> effect_summary(const Ty& t);

// The four maps of a simultaneous substitution.
struct SubstMaps {
  std::unordered_map<uint32_t, Ty> types;
  std::unordered_map<uint32_t, Unit> units;
  std::unordered_map<uint32_t, uint32_t> nums;
  std::unordered_map<uint32_t, Effect> effects;
};

// One level of substitution of all four kinds at once; entries are used as
// given. Subtrees without variables are shared, not rebuilt.
Ty subst_all(const Ty& t, const SubstMaps& maps);
Ty subst_all(const Ty& t, const std::unordered_map<uint32_t, Ty>& types,
             const std::unordered_map<uint32_t, Unit>& units,
             const std::unordered_map<uint32_t, uint32_t>& nums,
             const std::unordered_map<uint32_t, Effect>& effects);

// The number of nodes of the tree that `t` spells out, a shared part counted
// at each place it occurs, or `limit` when that is more; found in time
// proportional to the type's nodes.
std::size_t spelled_size(const Ty& t, std::size_t limit);

// `t` rebuilt so that equal parts are one node (shared), as a type that
// spells a shared part out again and again would be walked in full.
Ty share_equal_parts(const Ty& t);

// Appends the name of every Con in the type, as met, duplicates included,
// except that of a part shared within a big type only the last copy counts.
void collect_con_names(const Ty& t, std::vector<std::string>& out);

using VarSink = std::function<void(uint32_t)>;

// Depth-first walks handing every occurrence of a variable of one kind to the
// sink (repeats included, except within a part shared in a big type, which is
// walked once). Arrows: parameter, then result; for effect variables the
// arrow's own row comes first.
void free_type_vars(const Ty& t, const VarSink& sink);
void free_unit_vars(const Ty& t, const VarSink& sink);
void free_num_vars(const Ty& t, const VarSink& sink);
void free_eff_vars(const Ty& t, const VarSink& sink);

}  // namespace types
