#pragma once
// The modules that a Python file imports, read off its text without running
// Python: a bundle ships the Python helpers beside a program together with
// the helpers and packages that they import in turn.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace bundle {

// The first name of each module that `source` imports absolutely
// (`import a.b as c, d` gives `a` and `d`, `from a.b import c` gives `a`),
// sorted. The scan reads tokens, so an import inside a function, a class or
// a `try` counts and the word `import` in a comment or a string does not.
// Relative imports (`from . import x`, `from .m import y`) name the
// importer's own package and are left out.
std::set<std::string, std::less<>> imported_modules(std::string_view source);

}  // namespace bundle
