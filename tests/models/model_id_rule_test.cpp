// The rule of a picked model id, checked before any request is sent.
#include <gtest/gtest.h>

#include <string>

#include "models/model_access.hpp"

namespace tv::models {
namespace {

TEST(ModelIdRule, LengthAndCharacters) {
  EXPECT_TRUE(model_id_selectable(std::string(256, 'm')));
  EXPECT_TRUE(model_id_selectable(" gpt-5 "));
  EXPECT_TRUE(model_id_selectable("模型-一"));
  EXPECT_FALSE(model_id_selectable(std::string(257, 'm')));
  EXPECT_FALSE(model_id_selectable("\xC2\x9F"));
  EXPECT_TRUE(model_id_selectable("\xC2\xA0"));
}

}  // namespace
}  // namespace tv::models
