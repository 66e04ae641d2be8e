// The state file as found on disk, through the same reader the CLI and the
// daemon use. Whatever loads must save and load back to the same text.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include <nlohmann/json.hpp>

#include "state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The state file lives under $HOME; point it at the scratch directory.
  const std::string& home = vorda::fuzz::scratch_dir();
  ::setenv("HOME", home.c_str(), 1);
  ::mkdir((home + "/.vorda-rc").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using vorda::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto path = vorda::state_file_path();
  require(path.ok(), "state file path under the scratch HOME");
  vorda::fuzz::write_file(*path, input);

  auto loaded = vorda::load_state();
  if (!loaded) {
    require(!loaded.error().message.empty(), "a load error says why");
    return 0;
  }
  const std::string saved = vorda::serialize_state(*loaded);
  auto reloaded = vorda::parse_state(saved);
  require(reloaded.ok(), "saved state text parses again");
  require(vorda::serialize_state(*reloaded) == saved,
          "save, load and save again gives the same text");
  for (const vorda::Session& session : loaded->sessions) {
    (void)vorda::session_to_json(session).dump();
  }
  return 0;
}
