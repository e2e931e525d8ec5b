// The companion's "ripple" walk on libatspi alone, without the companion: starts a stand-in, then presses its
// Edit menu's "Ripple Overwrite" N times the way atspi_accessibility_tree.cpp does (libatspi on a private
// main context, 0.25 s per call, the context drained before each walk) and names every call slower than 50
// ms.
//   quillmote_atspi_walk [--presses N] [--gap-ms N] [--default-loop] [--keep-on-context] -- COMMAND [ARG...]
// --default-loop     a second thread runs the default main context, as Qt's GLib event loop does
// --keep-on-context  after every call, the object's application connection is put on the private context
// Run it where the accessibility bus is on: bench/desktop/run.sh --walk [OPTIONS] -- COMMAND [ARG...].
#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

GMainContext* privateContext = nullptr;
bool keepOnContext = false;
std::string slowCalls;  // of the walk under way

// Runs one libatspi call on object, noting it when slow, and then keeps its connection where asked.
template <typename Call>
auto timed(const char* name, AtspiAccessible* object, Call call) {
  const auto start = Clock::now();
  auto result = call();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (ms > 50) slowCalls += " " + std::string(name) + "=" + std::to_string(static_cast<int>(ms)) + "ms";
  AtspiApplication* app = object == nullptr ? nullptr : ATSPI_OBJECT(object)->app;
  if (keepOnContext && app != nullptr && app->bus != nullptr) {
    atspi_dbus_connection_setup_with_g_main(app->bus, privateContext);
  }
  return result;
}

// Objects are not released: a probe of a few hundred walks.
std::vector<AtspiAccessible*> children(AtspiAccessible* object) {
  std::vector<AtspiAccessible*> result;
  GError* error = nullptr;
  const int count =
      timed("child_count", object, [&] { return atspi_accessible_get_child_count(object, &error); });
  if (error != nullptr) {
    g_clear_error(&error);
    return result;
  }
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child =
        timed("child_at", object, [&] { return atspi_accessible_get_child_at_index(object, i, &error); });
    if (error != nullptr)
      g_clear_error(&error);
    else if (child != nullptr)
      result.push_back(child);
  }
  return result;
}

std::string name(AtspiAccessible* object) {
  GError* error = nullptr;
  char* text = timed("name", object, [&] { return atspi_accessible_get_name(object, &error); });
  std::string result = error == nullptr && text != nullptr ? text : "";
  g_clear_error(&error);
  g_free(text);
  return result;
}

AtspiAccessible* find(AtspiAccessible* object, const char* title, int depth) {
  if (name(object) == title) return object;
  if (depth <= 0) return nullptr;
  for (AtspiAccessible* child : children(object)) {
    if (AtspiAccessible* found = find(child, title, depth - 1)) return found;
  }
  return nullptr;
}

const char* press(pid_t pid) {
  for (int i = 0; i < 1000 && g_main_context_iteration(privateContext, FALSE); ++i) {
  }
  atspi_set_timeout(250, 250);
  AtspiAccessible* app = nullptr;
  for (AtspiAccessible* child : children(atspi_get_desktop(0))) {
    GError* error = nullptr;
    const guint owner = timed("pid", child, [&] { return atspi_accessible_get_process_id(child, &error); });
    if (error == nullptr && owner == static_cast<guint>(pid)) app = child;
    g_clear_error(&error);
  }
  if (app == nullptr) return "no application";
  std::deque<std::pair<AtspiAccessible*, int>> queue;
  for (AtspiAccessible* child : children(app)) queue.emplace_back(child, 1);
  AtspiAccessible* bar = nullptr;
  for (int visited = 0; !queue.empty() && visited < 256 && bar == nullptr; ++visited) {
    // Named copies rather than a structured binding: clang 14 cannot capture a binding in the lambda below.
    AtspiAccessible* const element = queue.front().first;
    const int depth = queue.front().second;
    queue.pop_front();
    GError* error = nullptr;
    const AtspiRole role = timed("role", element, [&] { return atspi_accessible_get_role(element, &error); });
    if (error == nullptr && role == ATSPI_ROLE_MENU_BAR) bar = element;
    g_clear_error(&error);
    if (depth < 4) {
      for (AtspiAccessible* child : children(element)) queue.emplace_back(child, depth + 1);
    }
  }
  if (bar == nullptr) return "no menu bar";
  AtspiAccessible* edit = nullptr;
  for (AtspiAccessible* child : children(bar)) {
    if (edit == nullptr && name(child) == "Edit") edit = child;
  }
  AtspiAccessible* item = edit == nullptr ? nullptr : find(edit, "Ripple Overwrite", 5);
  if (item == nullptr) return "no item";
  AtspiAction* action = atspi_accessible_get_action_iface(item);
  GError* error = nullptr;
  const int count = timed("n_actions", item, [&] { return atspi_action_get_n_actions(action, &error); });
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    char* text = timed("action_name", item, [&] { return atspi_action_get_action_name(action, i, &error); });
    if (text != nullptr && (std::strcmp(text, "Press") == 0 || std::strcmp(text, "click") == 0)) chosen = i;
    g_free(text);
    g_clear_error(&error);
  }
  const gboolean done =
      timed("do_action", item, [&] { return atspi_action_do_action(action, chosen, &error); });
  const bool failed = error != nullptr || done == FALSE;
  g_clear_error(&error);
  return failed ? "press failed" : "ok";
}

}  // namespace

int main(int argc, char** argv) {
  int presses = 60;
  int gapMs = 50;
  bool defaultLoop = false;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (option == "--presses" && i + 1 < argc)
      presses = std::atoi(argv[++i]);
    else if (option == "--gap-ms" && i + 1 < argc)
      gapMs = std::atoi(argv[++i]);
    else if (option == "--default-loop")
      defaultLoop = true;
    else if (option == "--keep-on-context")
      keepOnContext = true;
  }
  if (command.empty()) {
    std::fprintf(stderr, "usage: quillmote_atspi_walk [OPTIONS] -- COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t app = quillmote::bench::spawnProgram(command, -1);
  if (atspi_init() > 1) return 1;
  privateContext = g_main_context_new();
  atspi_set_main_context(privateContext);
  if (defaultLoop) {
    std::thread([] { g_main_loop_run(g_main_loop_new(nullptr, FALSE)); }).detach();
  }
  // The stand-in shows up on the bus some time after it starts.
  for (int i = 0; i < 100 && std::strcmp(press(app), "ok") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int refused = 0;
  std::vector<double> times;
  for (int i = 0; i < presses; ++i) {
    slowCalls.clear();
    const auto start = Clock::now();
    const char* outcome = press(app);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (std::strcmp(outcome, "ok") != 0) ++refused;
    if (std::strcmp(outcome, "ok") != 0 || !slowCalls.empty()) {
      std::printf("#%d %s after %.0f ms:%s\n", i, outcome, times.back(), slowCalls.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  std::sort(times.begin(), times.end());
  std::printf("%d of %d walks failed; p50 %.1f ms, max %.1f ms%s%s\n", refused, presses,
              times[times.size() / 2], times.back(),
              defaultLoop ? "; default context run by a second thread" : "",
              keepOnContext ? "; connections kept on the private context" : "");
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  return 0;
}
