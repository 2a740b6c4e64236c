#pragma once
// Text that may hold a credential (the user's API key, auth.json as a save writes
// it). Every buffer it lets go of is overwritten with zeros first: the blocks left
// behind when it grows, its last block when it goes, and its inline buffer (short
// texts live inside the object) when it is moved from or destroyed.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tv::diagnostics {

// Overwrites `size` bytes at `data` in a way the compiler may not drop.
inline void secure_zero(void* data, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Hands out blocks from `Upstream` and zeroes each one before it goes back. The
// upstream is stateless (a test passes one that looks at what comes back).
template <class T, class Upstream = std::allocator<T>>
class WipingAllocator {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  WipingAllocator() noexcept = default;
  template <class U, class V>
  WipingAllocator(const WipingAllocator<U, V>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    Upstream upstream;
    return std::allocator_traits<Upstream>::allocate(upstream, count);
  }
  void deallocate(T* block, std::size_t count) noexcept {
    secure_zero(block, count * sizeof(T));
    Upstream upstream;
    std::allocator_traits<Upstream>::deallocate(upstream, block, count);
  }

  template <class U, class V>
  bool operator==(const WipingAllocator<U, V>&) const noexcept {
    return true;
  }
};

// Move-only, so that no copy of the secret is made by accident.
template <class Allocator>
class BasicSecretText {
 public:
  BasicSecretText() = default;
  explicit BasicSecretText(std::string_view text) : text_(text) {}
  BasicSecretText(BasicSecretText&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      clear();
      text_ = std::move(other.text_);
      other.clear();
    }
    return *this;
  }
  BasicSecretText(const BasicSecretText&) = delete;
  BasicSecretText& operator=(const BasicSecretText&) = delete;
  ~BasicSecretText() { clear(); }

  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  [[nodiscard]] const char* data() const { return text_.data(); }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }

  void reserve(std::size_t size) { text_.reserve(size); }
  void append(std::string_view piece) { text_.append(piece.data(), piece.size()); }
  void push_back(char c) { text_.push_back(c); }

  // Zeroes the whole buffer (its spare capacity included) and empties the text.
  void clear() noexcept {
    text_.resize(text_.capacity());
    secure_zero(text_.data(), text_.size());
    text_.clear();
  }

  friend bool operator==(const BasicSecretText& text, std::string_view other) { return text.view() == other; }

 private:
  std::basic_string<char, std::char_traits<char>, Allocator> text_;
};

using SecretText = BasicSecretText<WipingAllocator<char>>;

}  // namespace tv::diagnostics
