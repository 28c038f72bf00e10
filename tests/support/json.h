#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"

namespace tarnwick::testing {

// A JSON fixture written inline in a test; a typo in it fails the test.
inline base::Json json(std::string_view text) {
  auto parsed = base::parseJson(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(base::Json());
}

}  // namespace tarnwick::testing
