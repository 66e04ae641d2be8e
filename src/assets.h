// Files under assets/, compiled into the executable at build time.
#pragma once

#include <string_view>

namespace vorda {

// The bytes of assets/{name}; empty when there is no such asset.
std::string_view embedded_asset(std::string_view name);

}  // namespace vorda
