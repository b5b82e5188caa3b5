// The published test vectors (shared/vectors), read as JSON. Header-only: QUARN_VECTORS_DIR is set
// per test executable.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "json/src/json.hpp"

namespace quarn::testing {

// The published vector file, or none (and the test skips) when the vectors are not at hand.
inline std::optional<json::Value> vectors(const std::string& name) {
    std::string dir = QUARN_VECTORS_DIR;
    if (dir.empty()) return std::nullopt;
    std::ifstream in(dir + "/" + name);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto v = json::parse(text.str());
    EXPECT_TRUE(v.ok()) << name;
    if (!v.ok()) return std::nullopt;
    return std::move(*v);
}

}  // namespace quarn::testing

#define LOAD_VECTORS(var, name)               \
    auto var = quarn::testing::vectors(name); \
    if (!var) GTEST_SKIP() << "published vectors not found (QUARN_VECTORS_DIR=\"" QUARN_VECTORS_DIR "\")"
