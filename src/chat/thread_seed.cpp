/*
 * Formats the label and RC_URL_APP_DOMAIN into a fixed request to answer only "Ready" and then
 * wait.
 */
#include "chat/thread_seed.h"

#include <fmt/format.h>

#include "tmux/launch.h"

namespace vorda {

std::string thread_seed_message(const std::string& label) {
  return fmt::format(
      "Topic of this thread: {}. Reply with just \"Ready\" so the conversation "
      "is anchored to that name on every surface ({}, phone app). Then wait "
      "for my next message.",
      label, RC_URL_APP_DOMAIN);
}

}  // namespace vorda
