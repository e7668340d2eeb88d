#pragma once
// `types::HoleIndex`: the names that typed holes may be offered, gathered
// once for all the holes of a check and filed by the outermost constructor
// of the type they would give, so that a hole tries only names that can fit
// it instead of its whole environment.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/ty.h"

namespace types {

class HoleIndex {
 public:
  // A name of some environment with the rank suggestions are sorted by
  // (quantifier count, qualified, name).
  struct Candidate {
    std::size_t quantifiers;
    bool qualified;
    const std::string* name;
    const Scheme* scheme;
    bool operator<(const Candidate& o) const;
  };
  using Bucket = std::vector<Candidate>;

  // Files every entry of every environment. Environments that share most of
  // their entries (scopes of one module) cost only their differences. The
  // environments must outlive the index.
  explicit HoleIndex(const std::vector<const Env*>& envs);

  // Candidates whose type may fit a hole headed like `hole` (applied, not a
  // variable), by rank: `head` and `any` (names of a variable type), each
  // sorted. Empty buckets when nothing is filed.
  const Bucket& fits(const Ty& hole) const;
  const Bucket& fits_any() const { return fits_any_; }
  // Functions whose result, or whose result's result, may fit `hole`.
  const Bucket& refinements(const Ty& hole) const;
  const Bucket& refinements_any() const { return refine_any_; }

 private:
  void file(const std::string& name, const Scheme& scheme);

  std::unordered_map<std::string, Bucket> fits_;
  std::unordered_map<std::string, Bucket> refine_;
  Bucket fits_any_;
  Bucket refine_any_;
  Bucket none_;
};

}  // namespace types
