#pragma once
// Byte and text buffers that may hold the user's API key: overwritten with zeros
// before their memory goes back, on every path.
#include <cstddef>
#include <string>
#include <vector>

#include "diagnostics/secret_text.hpp"

namespace tv::installation {

using diagnostics::secure_zero;

// Zeroes the whole allocation of a string (its spare capacity included), so that
// nothing of an earlier, longer content stays behind.
inline void wipe(std::string& text) {
  text.resize(text.capacity());
  secure_zero(text.data(), text.size());
  text.clear();
}

// A buffer of exactly the size it was made with, zeroed when it goes.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  [[nodiscard]] char* data() { return bytes_.data(); }
  [[nodiscard]] const char* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  void clear() {
    secure_zero(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

 private:
  std::vector<char> bytes_;
};

}  // namespace tv::installation
