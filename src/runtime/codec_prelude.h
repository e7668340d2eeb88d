#pragma once
// The JSON codec runtime behind `Encode.auto` and `Decode.auto`. Each of the
// two entry names a module uses brings two functions: "_ov_enc_auto" brings
// `_ov_enc_auto` and `_ov_enc_value`, which encode a value from its run-time
// shape; "_ov_dec_auto" brings `_ov_dec_auto` and `_ov_dec_auto_value`, which
// decode a parsed JSON value by walking a codec descriptor (named types are
// resolved through the module's `_ov_codecs` table). The bodies rely on the
// modules `json`, `dataclasses` and `keyword` and on the option classes.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_stmt.h"

namespace runtime::codec_prelude {

// The two entry names, in byte order.
std::vector<std::string_view> names();

// Whether `name` is one of the two entry names.
bool is_name(std::string_view name);

// The two definitions that the entry `name` brings. `singleton` is set when the
// module has the shared empty option `_None_`, which the decoder then returns
// for `null` at an option type instead of a fresh `None_()`. Any other name is
// a compiler bug and aborts.
std::vector<python_emitter::PyStmt> build(std::string_view name, bool singleton);

// The definitions of every entry in `names`, in the set's order; this is the
// family's entry point for the module layout.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names, bool singleton);

}  // namespace runtime::codec_prelude
