// Which names a generated Python function assigns and binds, and the global
// and nonlocal declarations that follow from them.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

std::pair<std::vector<std::string>, std::vector<std::string>> Lowerer::classify_captured(const NameSet&, const NameSet&) const { return {}; }
Stmts Lowerer::capture_decls(const std::vector<std::string>&, const std::vector<std::string>&) const { return {}; }
std::tuple<std::vector<std::string>, std::vector<std::string>, NameSet> Lowerer::ce_captures(const std::vector<CeItem>&) const { return {}; }
void scan_scope(const Expr&, NameSet&, NameSet&) {}
void scan_ce_scope(const std::vector<CeItem>&, NameSet&, NameSet&) {}
void collect_binders(const Expr&, NameSet&) {}
void collect_ce_binders(const std::vector<CeItem>&, NameSet&) {}
NameSet module_binder_names(const std::vector<Item>&) { return {}; }

}  // namespace lowering
