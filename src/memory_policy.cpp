#include "memory_policy.h"

#include <malloc.h>

namespace vorda {

void keep_freed_memory_for_reuse() {
  // Setting these fixes them: glibc then stops adapting them on its own.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_ARENA_MAX, 4);
}

}  // namespace vorda
