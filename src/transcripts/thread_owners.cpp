#include "transcripts/thread_owners.h"

#include <mutex>

namespace vorda {
namespace {

// Written by the watchdog thread, read by the workers: a writer builds a
// new map and swaps it in, so a reader holds the lock only to copy the
// pointer. Writers take writers_mutex for the whole copy-and-swap, so no
// update is lost between the copy and the swap.
std::mutex writers_mutex;
std::mutex owners_mutex;
std::shared_ptr<const ThreadOwnerMap> owners_map =  // guarded by owners_mutex
    std::make_shared<const ThreadOwnerMap>();

}  // namespace

void record_thread_owners(const ThreadOwnerMap& found) {
  if (found.empty()) return;
  std::lock_guard writing(writers_mutex);
  std::shared_ptr<const ThreadOwnerMap> current = thread_owners();
  bool changed = false;
  for (const auto& [uuid, owner] : found) {
    auto it = current->find(uuid);
    if (it == current->end() || it->second != owner) {
      changed = true;
      break;
    }
  }
  if (!changed) return;
  auto next = std::make_shared<ThreadOwnerMap>(*current);
  for (const auto& [uuid, owner] : found) next->insert_or_assign(uuid, owner);
  std::lock_guard lock(owners_mutex);
  owners_map = std::move(next);
}

std::shared_ptr<const ThreadOwnerMap> thread_owners() {
  std::lock_guard lock(owners_mutex);
  return owners_map;
}

void clear_thread_owners() {
  std::lock_guard writing(writers_mutex);
  std::lock_guard lock(owners_mutex);
  owners_map = std::make_shared<const ThreadOwnerMap>();
}

bool thread_belongs_to(const ThreadOwnerMap& owners, std::string_view uuid,
                       std::string_view tmux_name) {
  auto it = owners.find(uuid);
  return it == owners.end() || it->second == tmux_name;
}

}  // namespace vorda
