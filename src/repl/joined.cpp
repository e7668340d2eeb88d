/*
 * Lexes a session text, adds line breaks to the token stream where entries begin, and parses the
 * result. Both entry points call separate_entries between the two steps, because the parser works
 * on the tokens alone. parse_joined returns the first error, while analyze_joined gathers those of
 * the lexer and the parser and continues with what was recovered.
 */
#include "repl/joined.h"

#include <algorithm>
#include <utility>

#include "lexer/lexer.h"
#include "parser/parser.h"

namespace repl {

namespace {

using lexer::token::Kind;
using lexer::token::Token;

}  // namespace

EntryStarts with_start(const EntryStarts& starts, std::size_t at) {
  EntryStarts out;
  // Room for one more offset is reserved first, so adding `at` does not reallocate.
  out.reserve(starts.size() + 1);
  out.assign(starts.begin(), starts.end());
  out.push_back(at);
  return out;
}

// A start equal to `size` has no text left and goes too: 0, 10, 20 cut at 10 leaves only 0.
void cut_starts(EntryStarts& starts, std::size_t size) {
  while (!starts.empty() && starts.back() >= size) starts.pop_back();
}

void separate_entries(std::vector<Token>& tokens, const EntryStarts& starts) {
  if (starts.empty() || tokens.empty()) return;
  std::vector<Token> out;
  out.reserve(tokens.size() + starts.size());
  // Moves through `starts` once alongside the tokens, which is why the offsets must ascend.
  auto next = starts.begin();
  for (Token& token : tokens) {
    bool begins_entry = false;
    // Several starts may lie before one token, as when an entry holds only comments; together they
    // give one break.
    while (next != starts.end() && *next <= token.span.start) {
      begins_entry = true;
      ++next;
    }
    // Layout tokens sit where the entry's first token does: the break goes
    // after the dedents that close the definition above, where the lexer
    // would have put it.
    if (begins_entry && (token.kind() == Kind::Dedent || token.kind() == Kind::Newline ||
                         token.kind() == Kind::Indent)) {
      // Hands the last start back, so that the next token is tested against it again.
      --next;
      begins_entry = false;
    }
    // No break is added before the first token, inside brackets or before the end of the text.
    if (begins_entry && !out.empty() && token.depth == 0 && token.kind() != Kind::Eof) {
      const Kind before = out.back().kind();
      // A Dedent is not in this test, so a break still follows it.
      if (before != Kind::Newline && before != Kind::Indent) {
        out.emplace_back(Kind::Newline, lexer::token::Span{token.span.start, token.span.start},
                         lexer::token::OptionalLineStart(), 0);
      }
    }
    out.push_back(std::move(token));
  }
  tokens = std::move(out);
}

support::Result<parser::ast::Module, orvel::CompileError> parse_joined(std::string_view text,
                                                                       const EntryStarts& starts) {
  auto tokens = lexer::lex(text);
  if (!tokens) return support::err(orvel::CompileError(std::move(tokens).error()));
  separate_entries(*tokens, starts);
  auto module = parser::parse(std::move(tokens).value());
  if (!module) return support::err(orvel::CompileError(std::move(module).error()));
  return std::move(module).value();
}

orvel::Analysis analyze_joined(std::string_view text, const EntryStarts& starts,
                               bool keep_types) {
  lexer::LexOutput lexed = lexer::Lexer(text).run();
  separate_entries(lexed.tokens, starts);
  parser::Recovered recovered = parser::parse_recover(std::move(lexed.tokens));
  orvel::detail::TolerantParse parsed{std::move(recovered.module), {}};
  parsed.syntax_errors.reserve(lexed.errors.size() + recovered.errors.size());
  for (lexer::LexError& e : lexed.errors) parsed.syntax_errors.push_back({std::move(e.message), e.span});
  for (parser::ParseError& e : recovered.errors)
    parsed.syntax_errors.push_back({std::move(e.message), e.span});
  // Lexer errors were added first, and the stable sort keeps them ahead of parser errors with an
  // equal span.
  std::stable_sort(parsed.syntax_errors.begin(), parsed.syntax_errors.end(),
                   [](const types::TypeError& a, const types::TypeError& b) {
                     return a.span < b.span;
                   });
  if (!keep_types) {
    return orvel::detail::finish_analysis(std::move(parsed), types::Imports{}, false);
  }
  orvel::Analysis analysis =
      orvel::detail::finish_analysis(std::move(parsed), types::Imports{}, true);
  // Here the printed records are made from `hover_types`, in the same order, so lookups by span
  // work in this mode too.
  analysis.type_spans.reserve(analysis.hover_types.size());
  for (std::size_t i = 0, n = analysis.hover_types.size(); i < n; ++i)
    analysis.type_spans.push_back(analysis.hover_types.record(i));
  return analysis;
}

}  // namespace repl
