// Parse throughput of parse_transcript against three baselines over the same
// file, measured in one run:
//   floor      the file read through a 64 KiB buffer, lines counted (memchr)
//   reference  simdjson On-Demand over the same lines, touching the same
//              fields (the record's, the message's, content and its parts)
//   nlohmann   every line parsed into an nlohmann::json tree
// and the reader with and without counting token usage (message.usage and
// the sub-agents' records it reads for it), alternating in the same run:
// the "usage" column is what counting adds to a cold parse.
// All of it runs under the daemon's allocator policy.
// usage: parse_bench FILE...           (throughput table)
//        parse_bench --rss FILE        (peak RSS of one parse, own process)
//        parse_bench --coalesce HOME UUID  (16 concurrent loads vs one cold,
//                                           on long-lived threads)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "memory_policy.h"
#include "transcripts/line_reader.h"
#include "transcripts/transcript_record.h"
#include "transcripts/transcript_reader.h"
#include "transcripts/turn_cache.h"

namespace od = simdjson::ondemand;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

static std::size_t floor_pass(const char* path) {
  int fd = ::open(path, O_RDONLY);
  std::vector<char> buf(64 * 1024);
  std::size_t lines = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
    const char* p = buf.data();
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  ::close(fd);
  return lines;
}

// The same work as the reader without its own logic: iterate each line,
// read the record's own fields (type, timestamp, source, uuid, parentUuid,
// isSidechain, isMeta, isCompactSummary, agentId, subtype, operation, a
// top-level content string, toolUseResult.agentId), message.role, .id,
// .model and .content, and for content arrays every element's type, text,
// thinking, name, id, tool_use_id, is_error, source.media_type, the raw
// input, and a tool result's content (its text blocks when an array).
// What is touched is summed so that nothing is optimised away.
static void touch_string(od::value v, std::size_t& touched) {
  std::string_view s;
  if (!v.get_string().get(s)) touched += s.size();
}

static void touch_bool(od::value v, std::size_t& touched) {
  bool b = false;
  if (!v.get_bool().get(b)) touched += b;
}

// Keys of an object, the string values of the named ones.
template <class Wanted>
static void touch_object(od::value v, std::size_t& touched, Wanted&& wanted) {
  od::object o;
  if (v.get_object().get(o)) return;
  for (auto fr : o) {
    od::field f;
    if (std::move(fr).get(f)) return;
    std::string_view k;
    if (f.unescaped_key().get(k)) return;
    if (wanted(k)) touch_string(f.value(), touched);
  }
}

static void touch_element(od::object& el, std::size_t& touched) {
  for (auto efr : el) {
    od::field ef;
    if (std::move(efr).get(ef)) break;
    std::string_view ek;
    if (ef.unescaped_key().get(ek)) break;
    if (ek == "type" || ek == "text" || ek == "name" || ek == "thinking" || ek == "id" ||
        ek == "tool_use_id") {
      touch_string(ef.value(), touched);
    } else if (ek == "is_error") {
      touch_bool(ef.value(), touched);
    } else if (ek == "source") {
      touch_object(ef.value(), touched, [](std::string_view k) { return k == "media_type"; });
    } else if (ek == "input" || ek == "content") {
      od::value v = ef.value();
      od::json_type t;
      if (v.type().get(t)) break;
      std::string_view raw;
      if (t == od::json_type::object) {
        od::object o; if (!v.get_object().get(o) && !o.raw_json().get(raw)) touched += raw.size();
      } else if (t == od::json_type::array && ek == "input") {
        od::array a; if (!v.get_array().get(a) && !a.raw_json().get(raw)) touched += raw.size();
      } else if (t == od::json_type::array) {
        od::array a;
        if (v.get_array().get(a)) break;
        for (auto ir : a) {
          od::value item;
          if (std::move(ir).get(item)) break;
          touch_object(item, touched, [](std::string_view k) { return k == "type" || k == "text"; });
        }
      } else if (t == od::json_type::string) {
        touch_string(v, touched);
      }
    }
  }
}

static std::size_t reference_pass(const char* path) {
  auto reader = vorda::LineReader::open(path);
  od::parser parser;
  std::size_t touched = 0;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more.ok() || !*more) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    od::document doc;
    if (parser.iterate(line.data(), line.size(), line.size() + 64).get(doc)) continue;
    od::object obj;
    if (doc.get_object().get(obj)) continue;
    for (auto fr : obj) {
      od::field f;
      if (std::move(fr).get(f)) break;
      std::string_view key;
      if (f.unescaped_key().get(key)) break;
      if (key == "type") {
        std::string_view s;
        if (f.value().get_string().get(s)) break;
        if (s != "user" && s != "assistant" && s != "system" && s != "queue-operation") break;
        touched += s.size();
      } else if (key == "timestamp" || key == "source" || key == "uuid" || key == "parentUuid" ||
                 key == "agentId" || key == "subtype" || key == "operation" || key == "content") {
        touch_string(f.value(), touched);
      } else if (key == "isSidechain" || key == "isMeta" || key == "isCompactSummary") {
        touch_bool(f.value(), touched);
      } else if (key == "toolUseResult") {
        touch_object(f.value(), touched, [](std::string_view k) { return k == "agentId"; });
      } else if (key == "message") {
        od::object m;
        if (f.value().get_object().get(m)) continue;
        for (auto mr : m) {
          od::field mf;
          if (std::move(mr).get(mf)) break;
          std::string_view mk;
          if (mf.unescaped_key().get(mk)) break;
          if (mk == "role" || mk == "id" || mk == "model") {
            touch_string(mf.value(), touched);
          } else if (mk == "content") {
            od::value c = mf.value();
            std::string_view s;
            if (!c.get_string().get(s)) { touched += s.size(); continue; }
            od::array arr;
            if (c.get_array().get(arr)) continue;
            for (auto er : arr) {
              od::object el;
              if (er.get_object().get(el)) continue;
              touch_element(el, touched);
            }
          }
        }
      }
    }
  }
  return touched;
}

static std::size_t nlohmann_pass(const char* path) {
  auto reader = vorda::LineReader::open(path);
  std::size_t n = 0;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more.ok() || !*more) break;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) n += j.size();
  }
  return n;
}

template <class F>
static double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

static int throughput(int argc, char** argv) {
  std::printf("%-22s %8s %10s %10s %10s %10s %9s %9s %9s %10s %7s\n", "file", "MiB",
              "floor ms", "ref ms", "parse ms", "nlohm ms", "parse/ref", "nlohm/par", "MiB/s",
              "no-use ms", "usage");
  for (int i = 1; i < argc; ++i) {
    const char* path = argv[i];
    struct stat st {};
    ::stat(path, &st);
    double mib = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    int runs = mib > 16 ? 12 : 20;
    volatile std::size_t sink = 0;
    double t_floor = best_of(runs, [&] { sink = sink + floor_pass(path); });
    // The reference and the reader take turns, so that a machine whose
    // load drifts during the run weighs on both alike. parse_transcript
    // alone is timed: freeing the turns it returned happens after the
    // clock stops.
    double t_ref = 1e9;
    double t_parse = 1e9;
    double t_no_usage = 1e9;
    for (int run = 0; run < runs; ++run) {
      t_ref = std::min(t_ref, best_of(1, [&] { sink = sink + reference_pass(path); }));
      auto t0 = Clock::now();
      auto turns = vorda::parse_transcript(path);
      t_parse = std::min(t_parse, seconds_since(t0));
      sink = sink + (turns.ok() ? turns->size() : 0);
      vorda::set_usage_reading(false);
      t0 = Clock::now();
      auto plain = vorda::parse_transcript(path);
      t_no_usage = std::min(t_no_usage, seconds_since(t0));
      vorda::set_usage_reading(true);
      sink = sink + (plain.ok() ? plain->size() : 0);
    }
    double t_nl = best_of(1, [&] { sink = sink + nlohmann_pass(path); });
    const char* name = std::strrchr(path, '/');
    std::printf("%-22s %8.1f %10.1f %10.1f %10.1f %10.1f %9.2f %9.1f %9.0f %10.1f %+6.1f%%\n",
                name ? name + 1 : path, mib, t_floor * 1e3, t_ref * 1e3, t_parse * 1e3,
                t_nl * 1e3, t_parse / t_ref, t_nl / t_parse, mib / t_parse,
                t_no_usage * 1e3, (t_parse / t_no_usage - 1.0) * 100.0);
  }
  return 0;
}

static long peak_rss_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

static int rss(const char* path) {
  long before = peak_rss_kib();
  auto turns = vorda::parse_transcript(path);
  long after = peak_rss_kib();
  std::size_t held = 0;
  if (turns.ok()) {
    for (const auto& t : *turns) {
      held += sizeof(t) + t.role.capacity() + t.agent_id.capacity() +
              t.blocks.capacity() * sizeof(vorda::Block);
      for (const auto& b : t.blocks) {
        held += b.text.capacity() + b.name.capacity() + b.summary.capacity() + b.id.capacity() +
                b.agent_id.capacity();
      }
    }
  }
  struct stat st {};
  ::stat(path, &st);
  std::printf("%s: file %.1f MiB, turns hold %.1f MiB, peak RSS growth %.1f MiB (peak %.1f MiB)\n",
              path, st.st_size / 1048576.0, held / 1048576.0, (after - before) / 1024.0,
              after / 1024.0);
  return 0;
}

// Rounds of loads of one uncached transcript on 16 long-lived threads, as a
// daemon's workers are: a cold load on one of them, then all 16 at once.
// Two rounds warm up (the threads' allocator arenas included); the medians
// of five more are compared.
static int coalesce(const char* home, const char* uuid) {
  ::setenv("HOME", home, 1);
  constexpr int kThreads = 16;
  constexpr int kWarmUp = 2;
  constexpr int kRounds = 5;
  std::barrier start(kThreads + 1), finish(kThreads + 1);
  std::atomic<int> first_active{0}, active{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&, id] {
      while (true) {
        start.arrive_and_wait();
        if (stop) return;
        const int from = first_active, n = active;
        if ((id - from + kThreads) % kThreads < n) (void)vorda::load_conversation_shared(uuid);
        finish.arrive_and_wait();
      }
    });
  }
  auto timed = [&](int from, int n) {
    vorda::turn_cache_clear_for_tests();
    first_active = from;
    active = n;
    start.arrive_and_wait();
    const auto t0 = Clock::now();
    finish.arrive_and_wait();
    return seconds_since(t0) * 1e3;
  };
  std::vector<double> cold_ms, all_ms;
  std::uint64_t most_parses = 0;
  for (int round = 0; round < kWarmUp + kRounds; ++round) {
    const double cold = timed(round % kThreads, 1);
    const std::uint64_t parses = vorda::turn_cache_parse_count();
    const double all = timed(0, kThreads);
    if (round < kWarmUp) continue;
    cold_ms.push_back(cold);
    all_ms.push_back(all);
    most_parses = std::max(most_parses, vorda::turn_cache_parse_count() - parses);
  }
  stop = true;
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double cold = median(cold_ms), all = median(all_ms);
  std::printf("coalescing: 16 concurrent loads -> at most %llu parse(s) per round; median %.1f ms vs one cold load %.1f ms (%.2fx, %d rounds)\n",
              static_cast<unsigned long long>(most_parses), all, cold, all / cold, kRounds);
  return 0;
}

int main(int argc, char** argv) {
  // The allocator policy the daemon runs with.
  vorda::keep_freed_memory_for_reuse();
  if (argc >= 3 && std::strcmp(argv[1], "--rss") == 0) return rss(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--coalesce") == 0) return coalesce(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: parse_bench FILE... | --rss FILE | --coalesce HOME UUID\n");
    return 2;
  }
  return throughput(argc, argv);
}
