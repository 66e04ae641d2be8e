// How the daemon's allocator treats memory that large answers free.
#pragma once

namespace vorda {

// A parsed transcript of many megabytes is freed when the cache lets it go,
// and the next parse needs about as much again. By default the allocator
// hands such memory back to the system at once (and serves blocks above
// 128 KiB straight from fresh mappings), so every parse pays a page fault
// per 4 KiB again, which on virtual machines costs more than the parse.
// This keeps up to 64 MiB of freed memory per arena for reuse, serves
// blocks below 32 MiB from the heap, and caps the arenas at four, so what
// is kept stays bounded (at most 256 MiB beyond what is in use).
void keep_freed_memory_for_reuse();

}  // namespace vorda
