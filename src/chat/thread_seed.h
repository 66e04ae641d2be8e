// The first message typed into a new chat thread. It makes the label the
// conversation's first user turn, which every surface then shows.
#pragma once

#include <string>

namespace vorda {

std::string thread_seed_message(const std::string& label);

}  // namespace vorda
