/*
 * Exercises the id checks at their edges. It covers the sequences a uuid may not hold, the
 * character whitelist and the exact length caps of agent and tool-use ids, and the agent
 * transcript name.
 */
#include "transcripts/transcript_ids.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(TranscriptIds, WhatARequestMayName) {
  EXPECT_TRUE(is_safe_transcript_uuid("5d0c2a4e-8b1f-4c7e-9a3d-2f6e1b7c9d40"));
  EXPECT_TRUE(is_safe_transcript_uuid("agent-a3f9c21e"));
  EXPECT_TRUE(is_safe_transcript_uuid("a.b"));
  for (std::string_view bad : {std::string_view(), std::string_view("a/b"),
                                std::string_view(".."), std::string_view("a..b"),
                                std::string_view("/"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_transcript_uuid(bad)) << bad;
  }

  EXPECT_TRUE(is_valid_agent_id("a3f9c21e"));
  EXPECT_TRUE(is_valid_agent_id("toolu_01AbC-x"));
  // 64 is exactly the cap, while 65 below is refused.
  EXPECT_TRUE(is_valid_agent_id(std::string(64, 'a')));
  for (const std::string& bad :
       {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
        std::string(".."), std::string("a b"), std::string("\xC3\xA9")}) {
    EXPECT_FALSE(is_valid_agent_id(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_tool_use_id(std::string(128, 'x')));
  EXPECT_FALSE(is_valid_tool_use_id(std::string(129, 'x')));
  // Slash and dots are refused here by the whitelist, well inside the length cap.
  EXPECT_FALSE(is_valid_tool_use_id("toolu_1/.."));
  EXPECT_EQ(agent_transcript_uuid("a3f9c21e"), "agent-a3f9c21e");
}

}  // namespace
}  // namespace vorda
