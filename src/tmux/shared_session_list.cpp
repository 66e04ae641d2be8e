#include "tmux/shared_session_list.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "tmux/tmux.h"

namespace vorda {
namespace {

struct Flight {
  // Set, with done, when the call is over; an error when it failed.
  std::optional<Result<std::vector<std::string>>> result;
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

// Lands the flight however the caller leaves, an exception included:
// waiters that were never woken would hold their workers for good.
class Landing {
 public:
  Landing(SharedList& list, std::shared_ptr<Flight> flight)
      : list_(list), flight_(std::move(flight)) {}
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;
  ~Landing() {
    std::lock_guard<std::mutex> lock(list_.mutex);
    if (!flight_->result) {
      flight_->result.emplace(Error("tmux list-sessions was abandoned"));
    }
    list_.in_flight.reset();
    list_.landed.notify_all();
  }
  void land(const Result<std::vector<std::string>>& result) {
    std::lock_guard<std::mutex> lock(list_.mutex);
    flight_->result.emplace(result);
  }

 private:
  SharedList& list_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace

Result<std::vector<std::string>> tmux_list_sessions_shared() {
  SharedList& list = shared_list();
  std::unique_lock<std::mutex> lock(list.mutex);
  if (std::shared_ptr<Flight> flight = list.in_flight) {
    list.landed.wait(lock, [&] { return flight->result.has_value(); });
    return *flight->result;
  }
  auto flight = std::make_shared<Flight>();
  list.in_flight = flight;
  lock.unlock();
  Landing landing(list, flight);
  Result<std::vector<std::string>> names = tmux_session_names();
  landing.land(names);
  return names;
}

}  // namespace vorda
