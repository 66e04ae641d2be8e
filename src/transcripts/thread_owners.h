// Which tmux session each transcript belongs to, as far as the running
// assistant processes tell. Every transcript a remote-control session's
// assistant writes is an "sdk-cli" transcript, so the creation time alone
// cannot tell one session's threads from another's: without this, every
// session's drawer showed the threads of all sessions started before it.
//
// The watchdog learns the owners from the process table on each tick; the
// thread listing reads them on request threads. The map lives as long as
// the daemon: an owner learnt once stays (a finished thread still belongs
// to the session that wrote it) until another process is seen writing the
// same transcript.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorda {

// Transcript uuid -> tmux session name.
using ThreadOwnerMap = std::map<std::string, std::string, std::less<>>;

// Inserts or replaces the owners one scan found; never removes one.
void record_thread_owners(const ThreadOwnerMap& found);

// The owners known now. The map shared is never changed afterwards, so it
// can be read without a lock for as long as it is held.
std::shared_ptr<const ThreadOwnerMap> thread_owners();

// Forgets every owner (tests).
void clear_thread_owners();

// A thread belongs to the session `tmux_name` unless its transcript is
// known to be written in another tmux session; unknown owners belong to
// every session.
bool thread_belongs_to(const ThreadOwnerMap& owners, std::string_view uuid,
                       std::string_view tmux_name);

}  // namespace vorda
