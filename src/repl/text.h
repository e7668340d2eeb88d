#pragma once
// Small text helpers of the interactive tools over UTF-8: trimming Unicode
// white space, splitting a command word off its argument, and checking that
// input is well-formed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace repl {

// `text` without leading, trailing or both kinds of Unicode white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// True when `text` holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// The text up to the first white-space character, and the rest after that
// character (empty when there is none).
std::pair<std::string_view, std::string_view> split_at_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Whether `text` holds one of `words` (sorted) as a whole word: a run of
// letters, digits, underscores and non-ASCII bytes.
bool names_any(std::string_view text, const std::vector<std::string>& words);

}  // namespace repl
