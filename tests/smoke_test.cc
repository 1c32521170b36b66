// The build links: the core library, the grammar and the test harness.
#include <gtest/gtest.h>

#include "ts.h"

TEST(Build, RubyGrammarIsLinked) { EXPECT_NE(tree_sitter_ruby(), nullptr); }
