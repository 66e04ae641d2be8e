// The hook command's log: the assistant shows a hook's output only in its
// debug views, so what the hook ignored and why is written to
// $HOME/.vorda-rc/hook.log instead, one "[hook] …" line each, beside the
// state file. The log is kept small: past kHookLogMaxBytes it is moved to
// hook.log.1 (replacing the one before) and begun again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "timestamp.h"

namespace vorda {

inline constexpr std::size_t kHookLogMaxBytes = 256 * 1024;

// Appends "{time} [hook] {message}" and a line feed to hook.log in
// `state_dir`, making the directory when missing; failures are ignored
// (the hook has nowhere else to report them).
void append_hook_log(const std::string& state_dir, const Timestamp& time,
                     std::string_view message);

}  // namespace vorda
