#pragma once
// The visitor helper for std::visit over the value-type trees of the compiler.

namespace support {

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace support
