#include "tmux/shared_session_list.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tmux/tmux.h"

namespace vorda {
namespace {

struct Flight {
  bool done = false;
  std::vector<std::string> names;
};

struct SharedList {
  std::mutex mutex;
  std::condition_variable landed;
  std::shared_ptr<Flight> in_flight;  // null while no call runs
};

SharedList& shared_list() {
  static SharedList* list = new SharedList();  // lives until the process ends
  return *list;
}

}  // namespace

std::vector<std::string> tmux_list_sessions_shared() {
  SharedList& list = shared_list();
  std::unique_lock<std::mutex> lock(list.mutex);
  if (std::shared_ptr<Flight> flight = list.in_flight) {
    list.landed.wait(lock, [&] { return flight->done; });
    return flight->names;
  }
  auto flight = std::make_shared<Flight>();
  list.in_flight = flight;
  lock.unlock();
  std::vector<std::string> names = tmux_list_sessions();
  lock.lock();
  flight->names = names;
  flight->done = true;
  list.in_flight.reset();
  list.landed.notify_all();
  return names;
}

}  // namespace vorda
