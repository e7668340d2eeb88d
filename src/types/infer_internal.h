#pragma once
// Private helpers of the inference state shared by its implementation files:
// the applier (one application of the substitution, with per-call memos and
// an optional mask of bindings to ignore), the mask itself, and the free
// variables of a scheme.

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "types/infer.h"

namespace types {

// Variables whose bindings an application ignores: those bound after a mark.
struct Infer::Mask {
  std::unordered_set<uint32_t> ty, unit, num, eff;
};

class Infer::Applier {
 public:
  Applier(const Infer& inf, const Mask* mask);
  // An applier that stores every binding it applies back into `settle`'s
  // tables, fully applied: the tables then serve as its memo, and later
  // applications stop one level down. What any application returns is
  // unchanged (an applied binding applies to itself).
  explicit Applier(Infer& settle);

  Ty ty(const Ty& t);
  Unit unit(const Unit& u);
  Effect eff(const Effect& e);
  NumRef kind(uint32_t k) const;

  // Some unit met or built by this application overflowed.
  bool overflow = false;
  // Bound type variables that stand for several made one are left in place
  // (see Infer::apply_keeping_merged).
  bool keep_merged = false;
  mutable bool kept_merged = false;  // some was left in place

 private:
  const Ty* bound_ty(uint32_t v) const;
  Ty step(const Ty& t);
  Ty step_node(const Ty& t);
  static constexpr uint32_t kMaxApplyDepth = 2 * Infer::kMaxTypeDepth;
  uint32_t structure_depth_ = 0;  // type constructors being applied, outermost first
  bool list(const std::vector<Ty>& in, std::vector<Ty>& out);

  Ty settled_ty(uint32_t v, const Ty& binding);
  bool is_settled(uint32_t v) const { return v < settled_.size() && settled_[v]; }
  void mark_settled(uint32_t v) {
    if (v >= settled_.size()) settled_.resize(std::size_t(v) + 1, false);
    settled_[v] = true;
  }

  const Infer& inf_;
  const Mask* mask_;
  // Some effect binding made by the unification in progress (or masked) was
  // read since this was last cleared.
  bool read_new_ = false;
  Infer* settle_ = nullptr;
  // Variables whose bindings were settled, by id (ids are unique across kinds).
  std::vector<bool> settled_;
  // Bindings already applied, by variable. Most applications reach a few
  // variables, so the memo is a short inline list until it grows past
  // kSmallMemo; the maps are made only for the applications that need them
  // (an applier is built for nearly every inference step).
  static constexpr std::size_t kSmallMemo = 8;
  const Ty* memo_find(uint32_t v) const;
  void memo_put(uint32_t v, const Ty& applied);
  std::array<uint32_t, kSmallMemo> small_ids_;
  std::array<std::optional<Ty>, kSmallMemo> small_tys_;
  uint8_t small_count_ = 0;
  std::unique_ptr<std::unordered_map<uint32_t, Ty>> ty_memo_;
  std::unique_ptr<std::unordered_map<uint32_t, Unit>> unit_memo_;
  // Nodes already applied, by identity, from the first big node on, each
  // with the node itself held (so that its address is not reused while the
  // applier lives): a part shared within a type is applied once and stays
  // shared.
  std::unique_ptr<std::unordered_map<const void*, std::pair<Ty, Ty>>> node_memo_;
};

// Adds the variables of the applied type of `s` that `s` does not quantify.
void add_free_of(const Infer& inf, const Scheme& s, std::unordered_set<uint32_t>& out);

}  // namespace types
