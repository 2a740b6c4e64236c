// Secret text: what it gives back, and what it leaves in its own storage, holds
// nothing of the secret. The text runs here over an allocator that looks at every
// block as it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "diagnostics/secret_text.hpp"

namespace tv::diagnostics {
namespace {

// Blocks that came back to the upstream, and how many of them held a nonzero byte.
struct Returned {
  int blocks = 0;
  int dirty = 0;
};
Returned returned;

template <class T>
struct InspectingUpstream {
  using value_type = T;
  InspectingUpstream() = default;
  template <class U>
  InspectingUpstream(const InspectingUpstream<U>&) {}
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    ++returned.blocks;
    if (std::any_of(bytes, bytes + count * sizeof(T), [](unsigned char b) { return b != 0; })) ++returned.dirty;
    std::allocator<T>().deallocate(block, count);
  }
  template <class U>
  bool operator==(const InspectingUpstream<U>&) const { return true; }
};

using InspectedText = BasicSecretText<WipingAllocator<char, InspectingUpstream<char>>>;

constexpr std::string_view key = "sk-live-0123456789abcdef";

// Any part of the key past its first byte (emptying a string writes only that).
bool holds_key(const unsigned char* storage, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(storage), size);
  return bytes.find(key.substr(3, 6)) != std::string_view::npos;
}

TEST(SecretText, EveryBlockItLetsGoOfWhileGrowingAndAtItsEndIsZero) {
  returned = {};
  {
    InspectedText text;
    text.append("{\n  \"OPENAI_API_KEY\": \"");
    for (int i = 0; i < 40; ++i) text.append(key);  // several regrowths, each leaving a block behind
    text.push_back('"');
    EXPECT_EQ(text.view().substr(23, key.size()), key);
  }
  EXPECT_GE(returned.blocks, 3);
  EXPECT_EQ(returned.dirty, 0);

  // A text moved into another, and one emptied by clear(), likewise.
  returned = {};
  {
    InspectedText first(std::string(key) + std::string(key));
    InspectedText second(std::move(first));
    InspectedText third;
    third = std::move(second);
    third.clear();
    EXPECT_TRUE(third.empty());
  }
  EXPECT_GE(returned.blocks, 1);
  EXPECT_EQ(returned.dirty, 0);
}

// Short texts live inside the object, where no allocator sees them.
TEST(SecretText, AShortTextLeavesNothingInTheObjectWhenDestroyedOrMovedFrom) {
  const std::string_view short_key = key.substr(0, 12);
  ASSERT_TRUE(short_key.starts_with(key.substr(0, 9)));
  {
    alignas(InspectedText) unsigned char storage[sizeof(InspectedText)];
    auto* text = new (storage) InspectedText(short_key);
    ASSERT_TRUE(holds_key(storage, sizeof storage));
    text->~InspectedText();
    EXPECT_FALSE(holds_key(storage, sizeof storage));
  }
  {
    alignas(InspectedText) unsigned char storage[sizeof(InspectedText)];
    auto* text = new (storage) InspectedText(short_key);
    const InspectedText taken(std::move(*text));
    EXPECT_EQ(taken.view(), short_key);
    EXPECT_FALSE(holds_key(storage, sizeof storage));
    text->~InspectedText();
  }
  {
    alignas(InspectedText) unsigned char storage[sizeof(InspectedText)];
    auto* text = new (storage) InspectedText(short_key);
    InspectedText taker(std::string_view("x"));
    taker = std::move(*text);
    EXPECT_EQ(taker.view(), short_key);
    EXPECT_FALSE(holds_key(storage, sizeof storage));
    text->~InspectedText();
  }
}

}  // namespace
}  // namespace tv::diagnostics
