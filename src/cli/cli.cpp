/*
 * Implements the command-line entry: it parses the arguments with CLI11, runs exactly one
 * subcommand handler and turns its Status into the process exit status. A bare "hook" or "status"
 * skips the parser entirely. Otherwise every subcommand's options are bound to local argument
 * structs, the parse fills them, and the single subcommand that was parsed has its handler called.
 * Before parsing, argv is scanned to decide whether the app and the input subcommand show their
 * long or short descriptions. Usage problems exit with 2. Handler errors go through report, which
 * writes the error report to stderr and maps the error kind to a status.
 */
#include "cli/cli.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/commands.h"
#include "console.h"
#include "server/daemon.h"

namespace vorda {
namespace {

// The version comes from the build (the project version in CMakeLists.txt).
constexpr const char* kVersionLine = "vorda-rc " VORDA_VERSION;

// The app description used for every help output except an explicit "--help" or "help", which get
// kLongAbout instead.
constexpr const char* kShortAbout =
    "Many parallel Claude Code chat threads per Vorda container \u2014 each "
    "with its own dedicated Halvane webview chat tab, kept in sync with "
    "claude.ai in your native browser and the Anthropic Claude phone app. "
    "Image paste, label coercion across all surfaces, drive-from-CLI.\n";

constexpr const char* kLongAbout =
    "vorda-rc \u2014 manage on-demand Claude Code remote-control sessions for "
    "this container.\n\n"
    "Replaces the always-on `alpha/beta/gamma/delta` squad with topic-named "
    "tmux sessions created on demand. The tmux session name is what the "
    "official Claude phone app displays, so labels like "
    "`vorda-pcb-silkscreen-fix-0427-3f9a` make remote work identifiable "
    "across many containers.\n";

constexpr const char* kInputShortHelp =
    "Drive a chat tab: queue text + auto-submit as if the user typed it";

constexpr const char* kInputLongHelp =
    "Drive a chat tab from the CLI: pretend the user typed `<text>` into the "
    "popped-out chat surface and hit Enter. The tab consumes the queue on its "
    "next livetail tick (~1s) and fires `sendComposer()` \u2014 same code path "
    "as a real keystroke. Useful for ralph-looping the chat tab from a script "
    "when the iframe can't be eval'd directly";

// Decimal digits only, within [0, max]: no sign, no hex or octal prefixes,
// no white space. Rewrites the text to plain decimal so CLI11's own
// conversion (which guesses the base from a leading 0) reads it as decimal.
CLI::Validator decimal_at_most(std::uint64_t max) {
  // The check runs as a CLI11 transform: an empty returned string means the value is accepted, and
  // any other string becomes the error. The digit check comes before the range check, so "1x"
  // reads as an invalid digit rather than as out of range. For example, "010" becomes "10" and is
  // not read as octal 8, and "70000" with max 65535 gives "70000 is not in 0..=65535".
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        if (text.empty()) return "cannot parse integer from empty string";
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        // When the value overflows, from_chars still consumes all the digits and only sets ec, so
        // the range message below is used.
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        bool digits_only = text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits_only || ptr != end) return "invalid digit found in string";
        if (ec == std::errc::result_out_of_range || value > max) {
          return fmt::format("{} is not in 0..={}", text, max);
        }
        text = std::to_string(value);
        return "";
      },
      "");
}

template <class T>
CLI::Option* add_unsigned(CLI::App* app, const std::string& name, T& target,
                          const std::string& value_name,
                          const std::string& help) {
  // The bound is the largest value T can hold, so a 16-bit port accepts at most 65535 and a 64-bit
  // count accepts any value that from_chars can read. capture_default_str shows the target's
  // current value as the default in the help.
  return app->add_option(name, target, help)
      ->type_name("<" + value_name + ">")
      ->transform(decimal_at_most(std::numeric_limits<T>::max()))
      ->capture_default_str();
}

CLI::Option* add_text(CLI::App* app, const std::string& name,
                      std::string& target, const std::string& value_name,
                      const std::string& help) {
  return app->add_option(name, target, help)->type_name("<" + value_name + ">");
}

// Whether the user asked for the long help: `--help` anywhere before `--`,
// or the `help` subcommand.
bool wants_long_help(int argc, char** argv) {
  // A "--" ends the search, so in "input t -- --help" the "--help" is text and not a request for
  // help. "help" only counts as the first argument, and "-h" is not looked for, so "-h" always
  // gets the short description.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--help") return true;
    if (i == 1 && arg == "help") return true;
  }
  return false;
}

// Whether the long help is for `input` itself (`input --help`, `help input`):
// the subcommand list always shows its short line.
bool wants_input_long_help(int argc, char** argv) {
  // "--help input" gives false, because only the first argument is checked for "input" or "help".
  if (!wants_long_help(argc, argv) || argc < 2) return false;
  std::string_view first = argv[1];
  if (first == "input") return true;
  return first == "help" && argc >= 3 && std::string_view(argv[2]) == "input";
}

int report(const Status& status) {
  if (status.ok()) return 0;
  // Standard output is flushed first, so anything the handler printed appears before the error
  // report when both streams share one terminal or file.
  std::fflush(stdout);
  std::string text = format_error_report(status.error());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // Each error kind maps to its own exit status through exit_status_of, while usage errors
  // elsewhere in this file always return 2.
  return exit_status_of(status.error().kind);
}

// The assistant runs `hook` on every tool call, and scripts poll `status`:
// these two exact command lines skip building the whole parser.
std::optional<int> run_frequent_command(int argc, char** argv) {
  // Any extra argument, such as "status --json", goes through the full parser instead.
  if (argc != 2) return std::nullopt;
  const std::string_view command = argv[1];
  try {
    if (command == "hook") return report(cmd_hook());
    if (command == "status") return report(cmd_status(StatusArgs{}));
  } catch (const std::exception& e) {
    // An exception becomes an error report here, so it does not escape and end the process without
    // one.
    return report(Error(e.what()));
  }
  return std::nullopt;
}

}  // namespace

int run_cli(int argc, char** argv) {
  if (auto code = run_frequent_command(argc, argv)) return *code;
  const bool long_help = wants_long_help(argc, argv);

  // The description can only be set when the app is built, which is why the long-help decision is
  // made from raw argv before parsing.
  CLI::App app(long_help ? kLongAbout : kShortAbout, "vorda-rc");
  app.set_version_flag("-V,--version", kVersionLine, "Print version");
  app.set_help_flag("-h,--help", "Print help (see more with '--help')");
  // Exactly one subcommand must be given, so the dispatch below finds at most one parsed
  // subcommand.
  app.require_subcommand(1);

  StatusArgs status_args;
  NewArgs new_args;
  HandoffArgs handoff_args;
  std::string handoff_jsonl;
  LabelArgs label_args;
  std::string kill_target;
  std::string resume_target;
  KillStaleArgs kill_stale_args;
  AttachArgs attach_args;
  OpenArgs open_args;
  InstallArgs install_args;
  InputArgs input_args;
  std::uint16_t start_port = kDefaultPort;
  bool start_lan = false;

  auto* start = app.add_subcommand(
      "start", "Start the daemon (HTTP server on 127.0.0.1:8773 + watchdog)");
  add_unsigned(start, "--port", start_port, "PORT",
               "Port for the management UI / API (default 8773)");
  start->add_flag("--lan", start_lan,
                  "Bind 0.0.0.0 instead of 127.0.0.1 to expose the LAN attach "
                  "page (`/attach`)");

  auto* stop = app.add_subcommand("stop", "Stop the daemon");

  auto* status = app.add_subcommand(
      "status", "Print current sessions (one line per session)");
  status->add_flag("--json", status_args.json, "Print as JSON");
  add_unsigned(status, "--port", status_args.port, "PORT",
               "Daemon port to query for liveness (default 8773)");

  auto* create = app.add_subcommand(
      "new",
      "Create a new RC session with a topic label: vorda-rc new --label \"PCB "
      "silkscreen fix\"");
  add_text(create, "-l,--label", new_args.label, "LABEL",
           "Topic label for the session (becomes part of the tmux name)")
      ->required();
  // The option pointer is kept because the default and an explicit value look the same in
  // new_args.cwd; the dispatch reads count() to set cwd_given.
  auto* new_cwd_option =
      add_text(create, "--cwd", new_args.cwd, "CWD",
               "Working directory for the spawned session (default "
               "/home/vorda/project)")
          ->capture_default_str();
  create->add_flag("--keepalive", new_args.keepalive,
                   "Mark session as keepalive (watchdog will restart on crash)");
  add_unsigned(create, "--wait-secs", new_args.wait_secs, "WAIT_SECS",
               "Suppress the post-create RC URL capture wait (default 5s)");
  create->add_flag("--json", new_args.json,
                   "Print JSON instead of human OK output");

  auto* handoff = app.add_subcommand(
      "handoff",
      "Hand off the active VSCode Claude chat into a fresh RC session: "
      "/vorda-rc handoff \"<label>\"");
  add_text(handoff, "label", handoff_args.label, "LABEL",
           "Topic label for the new session (becomes part of the tmux name)")
      ->required();
  // The path is parsed into a plain string and is copied into the optional handoff_args.jsonl only
  // when the option was given, so an omitted option stays empty.
  auto* jsonl_option =
      add_text(handoff, "--jsonl", handoff_jsonl, "JSONL",
               "Path to a specific JSONL transcript. Omit to auto-pick the "
               "newest VSCode chat");
  add_unsigned(handoff, "--turns", handoff_args.turns, "TURNS",
               "Number of recent turns to include in the primer (default 20)");
  auto* handoff_cwd_option =
      add_text(handoff, "--cwd", handoff_args.cwd, "CWD",
               "Working directory for the spawned session")
          ->capture_default_str();
  handoff->add_flag("--json", handoff_args.json,
                    "Print JSON instead of human OK output");

  auto* label = app.add_subcommand(
      "label", "Rename a session's label (does not change tmux name)");
  add_text(label, "target", label_args.target, "TARGET",
           "tmux session name OR existing label slug")
      ->required();
  add_text(label, "label", label_args.label, "LABEL",
           "New human-readable label. The slug is regenerated")
      ->required();

  auto* kill =
      app.add_subcommand("kill", "Kill one session by tmux name or label slug");
  add_text(kill, "target", kill_target, "TARGET",
           "tmux session name OR label slug (matches "
           "`state.sessions[].label_slug`)")
      ->required();

  auto* resume = app.add_subcommand(
      "resume",
      "Start an ended interactive session again, taking up its conversation");
  add_text(resume, "target", resume_target, "TARGET",
           "tmux session name OR label slug")
      ->required();

  SearchArgs search_args;
  auto* search = app.add_subcommand(
      "search", "Search every conversation: words, \"a phrase\", prefix*, -word");
  // The words are whatever is left, so that "-word" (leave out) is a word
  // and not an unknown option.
  search->allow_extras();
  add_unsigned(search, "--limit", search_args.limit, "N",
               "Most hits to print (at most 200)");
  search->add_flag("--json", search_args.json, "Print the hits as JSON");
  search->footer("WORDS: the words to find; -word leaves out texts holding it");

  auto* kill_stale = app.add_subcommand(
      "kill-stale",
      "Kill sessions with no activity in the last N hours (default 24)");
  add_unsigned(kill_stale, "--idle-hours", kill_stale_args.idle_hours,
               "IDLE_HOURS",
               "Idle threshold in hours. Sessions whose last_activity is older "
               "than this get killed");
  kill_stale->add_flag("--yes", kill_stale_args.yes, "Kill without prompting");
  kill_stale->add_flag("--include-keepalive", kill_stale_args.include_keepalive,
                       "Also include keepalive sessions");

  auto* attach =
      app.add_subcommand("attach", "Print the RC URL or QR code for a session");
  add_text(attach, "target", attach_args.target, "TARGET",
           "tmux session name OR label slug")
      ->required();
  attach->add_flag("--refresh", attach_args.refresh,
                   "Re-capture the pane to find a fresher RC URL");
  attach->add_flag("--qr", attach_args.qr,
                   "Also draw the RC URL as a QR code in the terminal");

  auto* open = app.add_subcommand(
      "open", "Open the management UI as a Halvane webview tab");
  add_unsigned(open, "--port", open_args.port, "PORT",
               "Daemon port (default 8773)");
  add_text(open, "--display-name", open_args.display_name, "DISPLAY_NAME",
           "Halvane tab display name")
      ->capture_default_str();

  auto* disable_qx = app.add_subcommand(
      "disable-qx-squad",
      "One-shot: kill any QX-spawned alpha/beta/gamma/delta sessions and "
      "disable QX's squad watchdog");

  auto* install = app.add_subcommand(
      "install", "Install the binary's SKILL.md to ~/.claude/skills/vorda-rc/");
  install->add_flag("--skip-prereqs", install_args.skip_prereqs,
                    "Skip the prereq check (tmux + claude). Useful in CI");
  auto* no_hooks_flag = install->add_flag(
      "--no-hooks", install_args.no_hooks,
      "Do not register the activity hooks in ~/.claude/settings.json");
  // Passing both --remove-hooks and --no-hooks is a parse error and exits with 2.
  install
      ->add_flag("--remove-hooks", install_args.remove_hooks,
                 "Only remove the activity hooks an earlier install "
                 "registered in ~/.claude/settings.json")
      ->excludes(no_hooks_flag);

  // The long text is only shown when the help is for input itself; the app's subcommand list shows
  // the short line.
  auto* input =
      app.add_subcommand("input", wants_input_long_help(argc, argv)
                                      ? kInputLongHelp
                                      : kInputShortHelp);
  add_text(input, "target", input_args.target, "TARGET",
           "tmux session name OR existing label slug")
      ->required();
  add_text(input, "text", input_args.text, "TEXT",
           "Text to type into the composer + submit")
      ->required();
  add_unsigned(input, "--port", input_args.port, "PORT",
               "Daemon port (default 8773)");

  // Run by the assistant's hooks, not by people: left out of the help.
  auto* hook = app.add_subcommand(
      "hook",
      "Record a session's activity from one assistant hook event on "
      "standard input");
  // An empty group keeps the subcommand out of the help listing, while parsing and dispatching
  // still work.
  hook->group("");

  std::vector<std::string> help_topic;
  auto* help = app.add_subcommand(
      "help", "Print this message or the help of the given subcommand(s)");
  help->add_option("command", help_topic, "The subcommand whose help to print")
      ->type_name("<COMMAND>");

  // With no arguments at all, the help goes to stderr with status 2, before require_subcommand
  // could report a parse error.
  if (argc <= 1) {
    std::cerr << app.help() << std::flush;
    return 2;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error, and returns Success only for the
    // help and version requests. Every other outcome is mapped to 2.
    int code = app.exit(e, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2;
  }

  try {
    if (help->parsed()) {
      CLI::App* topic = &app;
      std::string topic_prefix = "vorda-rc";
      // Each name is looked up among the current topic's subcommands, and the loop goes one level
      // deeper per name. For "help input" the topic becomes input and its prefix stays "vorda-rc".
      // A second name such as "help input x" fails, since input has no subcommands. Naming help
      // itself is refused.
      for (const std::string& name : help_topic) {
        CLI::App* next = nullptr;
        for (CLI::App* sub : topic->get_subcommands({})) {
          if (sub->get_name() == name) next = sub;
        }
        if (next == nullptr || next == help) {
          std::cerr << "error: unrecognized subcommand '" << name << "'\n";
          return 2;
        }
        // The prefix only grows from the second level on, because the app's own name is already
        // "vorda-rc".
        if (topic != &app) topic_prefix += " " + topic->get_name();
        topic = next;
      }
      // App::help would describe the selected `help` subcommand itself.
      std::cout << (topic == &app ? app.get_formatter()->make_help(
                                        &app, "vorda-rc",
                                        CLI::AppFormatMode::Normal)
                                  : topic->help(topic_prefix))
                << std::flush;
      return 0;
    }
    if (start->parsed()) return report(start_daemon(start_port, start_lan));
    if (stop->parsed()) return report(cmd_stop());
    if (status->parsed()) return report(cmd_status(status_args));
    if (create->parsed()) {
      // Only an explicit --cwd sets cwd_given; the default may name a directory that does not
      // exist.
      new_args.cwd_given = new_cwd_option->count() > 0;
      return report(cmd_new(new_args));
    }
    if (handoff->parsed()) {
      if (jsonl_option->count() > 0) handoff_args.jsonl = handoff_jsonl;
      handoff_args.cwd_given = handoff_cwd_option->count() > 0;
      return report(cmd_handoff(handoff_args));
    }
    if (label->parsed()) return report(cmd_label(label_args));
    if (kill->parsed()) return report(cmd_kill(kill_target));
    if (resume->parsed()) return report(cmd_resume(resume_target));
    if (search->parsed()) {
      search_args.words = search->remaining();
      // allow_extras lets "search" run with no words, so the missing words are caught here and
      // reported as a usage error with status 2.
      if (search_args.words.empty()) {
        std::cerr << "error: search needs the words to find\n" << search->help("vorda-rc search")
                  << std::flush;
        return 2;
      }
      return report(cmd_search(search_args));
    }
    if (kill_stale->parsed()) return report(cmd_kill_stale(kill_stale_args));
    if (attach->parsed()) return report(cmd_attach(attach_args));
    if (open->parsed()) return report(cmd_open(open_args));
    if (disable_qx->parsed()) return report(cmd_disable_qx_squad());
    if (install->parsed()) return report(cmd_install(install_args));
    if (input->parsed()) return report(cmd_input(input_args));
    if (hook->parsed()) return report(cmd_hook());
  } catch (const std::exception& e) {
    // A handler must return its errors; this only keeps a stray exception
    // from aborting the process without a report.
    return report(Error(e.what()));
  }
  // Only reached when a subcommand was parsed but has no branch above.
  std::cerr << app.help() << std::flush;
  return 2;
}

}  // namespace vorda
