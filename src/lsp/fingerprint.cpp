// The 64-bit fingerprint of a text that the analysis caches compare: SipHash
// with one compression round and three finalisation rounds, both keys zero,
// over the text's bytes and a closing 0xFF byte.

#include <cstdint>

#include "lsp/server.h"

namespace lsp {

namespace {

class SipHash13 {
 public:
  void write(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      tail_ |= static_cast<uint64_t>(bytes[i]) << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  uint64_t finish() {
    uint64_t last = tail_ | (static_cast<uint64_t>(length_ & 0xFF) << 56);
    compress(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  // The initial state for the keys (0, 0).
  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

uint64_t fingerprint(std::string_view text) {
  SipHash13 hash;
  hash.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const unsigned char terminator = 0xFF;
  hash.write(&terminator, 1);
  return hash.finish();
}

}  // namespace lsp
