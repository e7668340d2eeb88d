#include "lib/analysis.h"

#include <algorithm>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "project/resolve.h"

namespace orvel {

namespace detail {

TolerantParse tolerant_parse(std::string_view source) {
  lexer::LexOutput lexed = lexer::Lexer(source).run();
  parser::Recovered recovered = parser::parse_recover(std::move(lexed.tokens));
  TolerantParse out{std::move(recovered.module), {}};
  out.syntax_errors.reserve(lexed.errors.size() + recovered.errors.size());
  for (lexer::LexError& e : lexed.errors)
    out.syntax_errors.push_back({std::move(e.message), e.span});
  for (parser::ParseError& e : recovered.errors)
    out.syntax_errors.push_back({std::move(e.message), e.span});
  // Stable, so that at equal spans lexical errors stay before syntax errors.
  std::stable_sort(out.syntax_errors.begin(), out.syntax_errors.end(),
                   [](const types::TypeError& a, const types::TypeError& b) {
                     return a.span < b.span;
                   });
  return out;
}

Analysis finish_analysis(TolerantParse parsed, const types::Imports& imports, bool defer_hover,
                         const std::function<bool()>* stop) {
  Analysis analysis;
  bool stopped = false;
  types::CheckOutcome outcome =
      defer_hover || stop
          ? types::check_collecting_deferred(parsed.module, imports, analysis.hover_types, stop,
                                             &stopped)
          : types::check_collecting_with_imports(parsed.module, imports);
  if (stopped) {
    analysis.interrupted = true;
    return analysis;
  }
  if (!defer_hover) {
    for (std::size_t i = 0; i < analysis.hover_types.spans.size(); ++i)
      outcome.type_spans.push_back(analysis.hover_types.record(i));
    analysis.hover_types = {};
  }
  analysis.type_spans = std::move(outcome.type_spans);
  analysis.parsed_cleanly = parsed.syntax_errors.empty();
  if (analysis.parsed_cleanly) {
    analysis.errors = std::move(outcome.errors);
    analysis.holes = std::move(outcome.holes);
  } else {
    analysis.errors = std::move(parsed.syntax_errors);
  }
  analysis.module = std::move(parsed.module);
  return analysis;
}

}  // namespace detail

Analysis analyze_in_dir(std::string_view source, const std::optional<std::filesystem::path>& dir) {
  return analyze_with_imports(source, [&dir](const parser::ast::Module& module) {
    return dir ? project::resolve_imports(*dir, module) : types::Imports{};
  });
}

Analysis analyze(std::string_view source) { return analyze_in_dir(source, std::nullopt); }

std::unordered_set<lexer::token::Span> float_literal_spans(
    const std::vector<types::TypeSpan>& type_spans) {
  std::unordered_set<lexer::token::Span> spans;
  for (const types::TypeSpan& record : type_spans)
    if (record.ty == "float" || record.ty.rfind("float<", 0) == 0) spans.insert(record.span);
  return spans;
}

}  // namespace orvel
