#include "bundle/python_imports.h"

#include <cstddef>
#include <vector>

namespace bundle {

namespace {

// A statement's end is a token of its own: a `from` clause never runs on
// into the next statement (`raise E from x` on one line, `import y` on the
// next).
enum class Kind { Name, Dot, End, Other };

struct Token {
  Kind kind;
  std::string_view text;
};

bool is_name_start(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool is_quote(char c) { return c == '"' || c == '\''; }

// Python ends a line at LF, at CR LF and at a CR alone.
bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// The length of the line break at `at` (CR LF counts as one).
size_t line_break_size(std::string_view text, size_t at) {
  return text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
}

// The letters that may stand before a string's opening quote (`rb"…"`,
// `f'…'`, `t"…"`).
bool is_string_prefix(std::string_view word) {
  if (word.empty() || word.size() > 2) return false;
  for (const char c : word) {
    switch (c) {
      case 'r': case 'R': case 'b': case 'B': case 'u': case 'U':
      case 'f': case 'F': case 't': case 'T': break;
      default: return false;
    }
  }
  return true;
}

bool is_formatted_prefix(std::string_view prefix) {
  return prefix.find_first_of("fFtT") != std::string_view::npos;
}

// Fields nested deeper than this in formatted strings are read as plain
// text: the scan's own depth stays bounded whatever the file holds.
constexpr int kMaxFieldDepth = 64;

// Walks over string literals and the replacement fields of formatted ones;
// each function gives the position just past what it skipped.
class Skipper {
 public:
  explicit Skipper(std::string_view text) : text_(text) {}

  // The literal whose opening quote is at `at`.
  size_t string(size_t at, bool formatted, int depth) const {
    const char quote = text_[at];
    const bool triple = text_.compare(at, 3, std::string(3, quote)) == 0;
    size_t i = at + (triple ? 3 : 1);
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i += i + 1 < text_.size() ? 1 + line_break_size(text_, i + 1) : 2;
      } else if (is_line_break(c) && !triple) {
        return i;  // unterminated: the line ends it
      } else if (formatted && c == '{' && depth < kMaxFieldDepth) {
        if (i + 1 < text_.size() && text_[i + 1] == '{') {
          i += 2;
        } else {
          i = field(i + 1, depth + 1);
        }
      } else if (c == quote && (!triple || text_.compare(i, 3, std::string(3, quote)) == 0)) {
        return i + (triple ? 3 : 1);
      } else {
        ++i;
      }
    }
    return text_.size();
  }

  // A replacement field whose `{` is just before `at`: an expression, then
  // perhaps a format part (after a `:`) with fields of its own, up to the `}`.
  size_t field(size_t at, int depth) const {
    int level = 0;
    size_t i = at;
    while (i < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (is_name_start(c)) {
        const size_t start = i;
        while (i < text_.size() && is_name_char(static_cast<unsigned char>(text_[i]))) ++i;
        const std::string_view word = text_.substr(start, i - start);
        if (i < text_.size() && is_quote(text_[i]) && is_string_prefix(word))
          i = string(i, is_formatted_prefix(word), depth);
      } else if (is_quote(static_cast<char>(c))) {
        i = string(i, false, depth);
      } else if (c == '#') {
        while (i < text_.size() && !is_line_break(text_[i])) ++i;
      } else if (c == '(' || c == '[' || c == '{') {
        ++level;
        ++i;
      } else if (c == ')' || c == ']') {
        if (level > 0) --level;
        ++i;
      } else if (c == '}') {
        if (level == 0) return i + 1;
        --level;
        ++i;
      } else if (c == ':' && level == 0) {
        return format_spec(i + 1, depth);
      } else {
        ++i;
      }
    }
    return text_.size();
  }

 private:
  size_t format_spec(size_t at, int depth) const {
    size_t i = at;
    while (i < text_.size()) {
      if (text_[i] == '}') return i + 1;
      if (text_[i] == '{' && depth < kMaxFieldDepth) {
        i = field(i + 1, depth + 1);
      } else {
        ++i;
      }
    }
    return text_.size();
  }

  std::string_view text_;
};

std::vector<Token> tokens_of(std::string_view text) {
  const Skipper skip(text);
  std::vector<Token> tokens;
  int level = 0;  // open brackets: a newline inside them ends nothing
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '#') {
      while (i < text.size() && !is_line_break(text[i])) ++i;
    } else if (c == '\\' && i + 1 < text.size() && is_line_break(text[i + 1])) {
      i += 1 + line_break_size(text, i + 1);  // a continued line
    } else if (is_line_break(static_cast<char>(c)) || c == ';') {
      if (c == ';' || level == 0) tokens.push_back({Kind::End, text.substr(i, 1)});
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\f') {
      ++i;
    } else if (is_name_start(c)) {
      const size_t start = i;
      while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]))) ++i;
      const std::string_view word = text.substr(start, i - start);
      if (i < text.size() && is_quote(text[i]) && is_string_prefix(word)) {
        i = skip.string(i, is_formatted_prefix(word), 0);
        tokens.push_back({Kind::Other, word});
      } else {
        tokens.push_back({Kind::Name, word});
      }
    } else if (is_quote(static_cast<char>(c))) {
      const size_t start = i;
      i = skip.string(i, false, 0);
      tokens.push_back({Kind::Other, text.substr(start, 1)});
    } else if (c >= '0' && c <= '9') {
      while (i < text.size() && (is_name_char(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
      tokens.push_back({Kind::Other, "0"});
    } else {
      if (c == '(' || c == '[' || c == '{') ++level;
      if ((c == ')' || c == ']' || c == '}') && level > 0) --level;
      tokens.push_back({c == '.' ? Kind::Dot : Kind::Other, text.substr(i, 1)});
      ++i;
    }
  }
  tokens.push_back({Kind::End, ""});
  return tokens;
}

bool is_word(const Token& token, std::string_view word) {
  return token.kind == Kind::Name && token.text == word;
}

}  // namespace

std::set<std::string, std::less<>> imported_modules(std::string_view source) {
  const std::vector<Token> tokens = tokens_of(source);
  std::set<std::string, std::less<>> modules;
  // The tokens end with an End, so looking one past a Name or a Dot is safe.
  size_t k = 0;
  while (k < tokens.size()) {
    if (is_word(tokens[k], "from")) {
      // `from` [dots] [dotted name] `import`; anything else is `yield from`
      // or `raise … from`.
      size_t j = k + 1;
      size_t dots = 0;
      while (tokens[j].kind == Kind::Dot) ++dots, ++j;
      std::string_view first;
      if (tokens[j].kind == Kind::Name && !is_word(tokens[j], "import")) {
        first = tokens[j++].text;
        while (tokens[j].kind == Kind::Dot && tokens[j + 1].kind == Kind::Name &&
               !is_word(tokens[j + 1], "import"))
          j += 2;
      }
      if (is_word(tokens[j], "import") && (dots > 0 || !first.empty())) {
        if (dots == 0) modules.emplace(first);
        k = j + 1;  // what follows names the imported members, not modules
        while (tokens[k].kind != Kind::End) ++k;
        continue;
      }
      ++k;
    } else if (is_word(tokens[k], "import")) {
      // `import a.b [as c], d …`
      size_t j = k + 1;
      while (tokens[j].kind == Kind::Name) {
        modules.emplace(tokens[j++].text);
        while (tokens[j].kind == Kind::Dot && tokens[j + 1].kind == Kind::Name) j += 2;
        if (is_word(tokens[j], "as") && tokens[j + 1].kind == Kind::Name) j += 2;
        if (tokens[j].kind != Kind::Other || tokens[j].text != ",") break;
        ++j;
      }
      k = j;
    } else {
      ++k;
    }
  }
  return modules;
}

}  // namespace bundle
