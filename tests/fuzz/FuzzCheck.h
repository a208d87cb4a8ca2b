#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A property a fuzz target found broken. libFuzzer reports the uncaught throw as a
// crash and keeps the input; the replay test reports it as a failure.
class EFuzzFinding : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline void FuzzCheck(bool holds, const std::string& what) {
  if (!holds) throw EFuzzFinding(what);
}

inline std::string_view FuzzBytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Deterministic choices drawn from the input, for split points and the like.
class TFuzzChoices {
 public:
  explicit TFuzzChoices(std::uint64_t seed) : fState(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // A number in [low, high].
  std::size_t Between(std::size_t low, std::size_t high) {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return low + static_cast<std::size_t>(fState % (high - low + 1));
  }

 private:
  std::uint64_t fState;
};
