/*
 * Cuts Python source into top-level pieces and picks out those not yet run. chunk_python scans
 * line by line, gathering text in one buffer that push_chunk trims and flushes when a new
 * statement begins. The resulting strings serve as identities: blob_of_new looks up their exact
 * text in the caller's set, so any change to trimming or line endings alters what counts as
 * already run.
 */
#include "repl/chunks.h"

#include <array>

#include "repl/text.h"

namespace repl {

namespace {

bool is_top_level(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.front() != '\t';
}

// A top-level line that goes on with the compound statement above it (the
// `except` of a `try`, the `else` of an `if`): the two are one chunk.
bool continues_statement(std::string_view line) {
  // The colon or space in each head keeps names such as `else_value` from matching.
  for (std::string_view head : {"else:", "elif ", "except:", "except ", "finally:"})
    if (line.starts_with(head)) return true;
  return false;
}

}  // namespace

void push_chunk(std::vector<std::string>& chunks, std::string& current) {
  const size_t end = trim_end(current).size();
  if (end > 0) {
    current.resize(end);
    chunks.push_back(std::move(current));
  }
  // A moved-from string has unspecified contents, so it is cleared before reuse.
  current.clear();
}

std::vector<std::string> chunk_python(std::string_view python) {
  std::vector<std::string> chunks;
  std::string current;
  bool after_decorator = false;
  size_t pos = 0;
  while (pos < python.size()) {
    const size_t newline = python.find('\n', pos);
    std::string_view line =
        newline == std::string_view::npos ? python.substr(pos) : python.substr(pos, newline - pos);
    pos = newline == std::string_view::npos ? python.size() : newline + 1;
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const bool top_level = is_top_level(line);
    if (top_level && !after_decorator && !continues_statement(line)) push_chunk(chunks, current);
    current.append(line);
    current.push_back('\n');
    // Blank and indented lines leave the flag alone, so a decorator still holds on to the `def`
    // after them.
    if (top_level) after_decorator = line.front() == '@';
  }
  push_chunk(chunks, current);
  return chunks;
}

std::string blob_of_new(const std::vector<std::string>& chunks,
                        const std::unordered_set<std::string>& executed) {
  std::string blob;
  bool any = false;
  for (const std::string& chunk : chunks) {
    // With chunks a, b, c and b executed, the result is "a\nc\n".
    if (executed.count(chunk) != 0) continue;
    if (any) blob.push_back('\n');
    blob.append(chunk);
    any = true;
  }
  if (any) blob.push_back('\n');
  return blob;
}

bool is_reusable_chunk(std::string_view chunk) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"import ", "from ", "def _ov_", "@",
                                                                "class "};
  for (std::string_view prefix : kPrefixes) {
    // substr clamps its length, so a chunk shorter than the prefix just compares unequal.
    if (chunk.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace repl
