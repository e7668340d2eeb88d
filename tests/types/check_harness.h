#pragma once
// Whole-program tests of the checker: parse a source text and check it, then
// read the outcome the way a caller does. `check_source` runs the full driver
// (collecting on, every field kept, exports included); `check_collecting_source`
// runs the single-file entry point exactly as `orvel check` does.
//
//   auto out = check_source("let id x = x\n");
//   ASSERT_TRUE(out.ok()) << out.error();          // a lexical or syntax error
//   EXPECT_EQ(type_of(out.value(), "id"), "'a -> 'a");
//   EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast/item.h"
#include "support/result.h"
#include "types/check/check.h"
#include "types/outcome.h"

namespace types::testing {

// The parsed module, or the first lexical or syntax error as
// "lex error: {} (at {}..{})" / "parse error: {} (at {}..{})".
support::Result<parser::ast::Module, std::string> parse_source(std::string_view source);

// types::run(module, collecting = true, imports): the whole outcome.
support::Result<CheckOutcome, std::string> check_source(std::string_view source,
                                                        const Imports& imports = {});

// types::check_collecting(module): what `orvel check` sees.
support::Result<CheckOutcome, std::string> check_collecting_source(std::string_view source);

// `show` of the exported scheme of a top-level name, or "<none>" when the
// module exports no value of that name.
std::string type_of(const CheckOutcome& outcome, const std::string& name);

// Every exported top-level value with its printed type, ordered by name.
std::map<std::string, std::string> top_level_types(const CheckOutcome& outcome);

// The errors as "message @start..end", in discovery order.
std::vector<std::string> error_lines(const CheckOutcome& outcome);

// The errors' messages alone, in discovery order.
std::vector<std::string> error_messages(const CheckOutcome& outcome);

}  // namespace types::testing

namespace types::testing {

// "start..end" of the `occurrence`-th (from 0) appearance of `needle` in
// `source`, for writing expected spans as the text they cover. Aborts the
// test binary's expectations with "<missing>" when there is no such text.
std::string span_of(std::string_view source, std::string_view needle, int occurrence = 0);

// An expected error line: the message and the span of `needle`.
std::string error_at(std::string_view source, const std::string& message, std::string_view needle,
                     int occurrence = 0);

}  // namespace types::testing
