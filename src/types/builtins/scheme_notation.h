#pragma once
// Reads the notation in which the built-in member table writes schemes and
// builds the `types::Scheme`. The notation is what `types::show` prints, plus
// effect variables inside arrow braces ('a ->{io, 'e} 'b), unit variables ('u),
// open numeric kinds (num<'u>) and a trailing `where 'a: comparison`.
//
// Variable numbering: type variables 0, 1, ... in order of first appearance,
// unless `numbering` gives the numbers for the variables in that order; the one
// unit variable is 2, the one numeric-kind variable 3, the one effect variable 0.
// Every variable that occurs is quantified; type-variable lists are ascending.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "types/ty.h"

namespace types {

inline constexpr uint32_t BUILTIN_UNIT_VAR = 2;
inline constexpr uint32_t BUILTIN_NUM_VAR = 3;
inline constexpr uint32_t BUILTIN_EFFECT_VAR = 0;

// The scheme written by `text`, or a message naming the offending offset.
support::Result<Scheme, std::string> parse_scheme_notation(std::string_view text,
                                                           std::span<const uint32_t> numbering = {});

// The one-step builders that the member schemes are made of.
Ty fun_ty(Ty param, Ty result);                   // a pure arrow
Ty fun_ty_eff(uint32_t e, Ty param, Ty result);   // an arrow whose row is the effect variable e
Ty list_ty(Ty t);                                 // List t
Ty option_ty(Ty t);                               // Option t
// ty with the unit variable and the numeric-kind variable quantified.
Scheme numeric_scheme(Ty ty);

}  // namespace types
