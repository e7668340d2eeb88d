// Golden kind `.tokens`: the token dump of a whole file, with every token and
// every lexical error that the tolerant lexer run reports.

#include "golden/golden.h"
#include "lexer/lexer.h"
#include "lexer/token_dump.h"

namespace {

const golden::Registrar kTokens{golden::Kind{
    ".tokens",
    [](const golden::Input& input) { return lexer::dump(lexer::Lexer(input.source).run()); },
}};

}  // namespace
