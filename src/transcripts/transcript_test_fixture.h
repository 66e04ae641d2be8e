// Transcript records for the transcript tests; the temporary HOME with its
// transcript directory is test_support.h's ScopedHome.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda::transcript_testing {

namespace fs = std::filesystem;

using testing_support::ScopedHome;

// One transcript line: a record of `type` whose message content is the
// given JSON text.
inline std::string record(const std::string& type, const std::string& content_json,
                          const std::string& extra = "") {
  return "{\"type\":\"" + type + "\"" + extra +
         ",\"message\":{\"content\":" + content_json + "}}\n";
}

// "text" in double quotes. Built by appending: a literal + std::string
// makes GCC 12 report a false -Wrestrict overlap at -O3.
inline std::string in_quotes(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace vorda::transcript_testing
