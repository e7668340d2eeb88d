// Golden kind `.parsed`: what `orvel parse` prints for the program, the
// canonical source, or the rendered diagnostic of its first lexical or syntax
// error.

#include "diagnostics/render.h"
#include "golden/golden.h"
#include "lib/parse.h"

namespace {

std::string parsed(const golden::Input& input) {
  auto canonical = orvel::format(input.source);
  if (canonical) return std::move(canonical).value();
  const orvel::CompileError& error = canonical.error();
  return diagnostics::render(input.source, diagnostics::Severity::Error,
                             orvel::CompileError::message(error), error.span()) +
         "\n";
}

const golden::Registrar kParsed({".parsed", parsed});

}  // namespace
