#pragma once
// An in-memory accessibility tree of one application: a menu bar of FakeAxNode values. Counts live elements
// so tests can prove every element is released; records presses by node id. Thread-safe; the tree set with
// setMenuBar must not change while elements of it are alive.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/caller_threads.hpp"
#include "platform/accessibility_tree.hpp"

namespace quillmote {

struct FakeAxNode {
  std::optional<std::string> title{};
  std::vector<FakeAxNode> children{};
  std::string id{};  // what press() records; the title when empty
  bool pressFails = false;
  bool childrenUnreadable = false;
};

class FakeAccessibilityTree final : public AccessibilityTree {
 public:
  // Nothing: the application offers no menu bar.
  void setMenuBar(std::optional<FakeAxNode> menuBar) {
    std::lock_guard lock(mutex_);
    menuBar_ = std::move(menuBar);
  }
  void setApplicationMissing(bool missing) {
    std::lock_guard lock(mutex_);
    applicationMissing_ = missing;
  }
  // What presence() says for a missing application: by default the bus answers and the process has had the
  // time to join.
  void setMissingAs(BusPresence presence) {
    std::lock_guard lock(mutex_);
    missingAs_ = presence;
  }
  // Only this process exposes the application; until set, every process id above 0 does.
  void setApplicationPid(pid_t pid) {
    std::lock_guard lock(mutex_);
    applicationPid_ = pid;
  }

  int liveElements() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<pid_t> applicationPids() const {
    std::lock_guard lock(mutex_);
    return pids_;
  }
  std::vector<std::chrono::milliseconds> timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  std::vector<std::string> pressed() const {
    std::lock_guard lock(mutex_);
    return pressed_;
  }

  // Every thread a call came from (the elements' release included).
  [[nodiscard]] std::set<std::thread::id> callerThreads() const { return callers_.seen(); }

  AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    pids_.push_back(pid);
    timeouts_.push_back(timeout);
    if (!exposes(pid)) return nullptr;
    return make(nullptr);
  }

  BusPresence presence(pid_t pid, std::chrono::milliseconds timeout) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    ++presenceCalls_;
    timeouts_.push_back(timeout);
    if (exposes(pid)) return BusPresence::present;
    return missingAs_;
  }
  int presenceCalls() const {
    std::lock_guard lock(mutex_);
    return presenceCalls_;
  }

  AxElementPtr menuBar(const AxElement& application) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    if (node(application) != nullptr || !menuBar_) return nullptr;
    return make(&*menuBar_);
  }

  std::vector<AxElementPtr> children(const AxElement& element) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    std::vector<AxElementPtr> result;
    const FakeAxNode* parent = node(element);
    if (parent == nullptr || parent->childrenUnreadable) return result;
    for (const FakeAxNode& child : parent->children) result.push_back(make(&child));
    return result;
  }

  std::optional<std::string> title(const AxElement& element) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    const FakeAxNode* n = node(element);
    return n ? n->title : std::nullopt;
  }

  bool press(const AxElement& element) override {
    callers_.note();
    std::lock_guard lock(mutex_);
    ++calls_;
    const FakeAxNode* n = node(element);
    if (n == nullptr) return false;
    pressed_.push_back(n->id.empty() ? n->title.value_or("") : n->id);
    return !n->pressFails;
  }

 private:
  class Element final : public AxElement {
   public:
    Element(FakeAccessibilityTree& tree, const FakeAxNode* node) : tree_(tree), node_(node) {}
    ~Element() override {
      tree_.callers_.note();
      std::lock_guard lock(tree_.mutex_);
      --tree_.live_;
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    const FakeAxNode* node() const { return node_; }

   private:
    FakeAccessibilityTree& tree_;
    const FakeAxNode* node_;  // null: the application element
  };

  // Called with mutex_ held.
  bool exposes(pid_t pid) const {
    return !applicationMissing_ && pid > 0 && (!applicationPid_ || *applicationPid_ == pid);
  }
  // Called with mutex_ held.
  AxElementPtr make(const FakeAxNode* n) {
    ++live_;
    return std::make_unique<Element>(*this, n);
  }
  static const FakeAxNode* node(const AxElement& element) {
    return dynamic_cast<const Element&>(element).node();
  }

  CallerThreads callers_;
  mutable std::mutex mutex_;
  std::optional<FakeAxNode> menuBar_;
  bool applicationMissing_ = false;
  BusPresence missingAs_ = BusPresence::absent;
  int presenceCalls_ = 0;
  std::optional<pid_t> applicationPid_;
  int live_ = 0;
  int calls_ = 0;
  std::vector<pid_t> pids_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::vector<std::string> pressed_;
};

}  // namespace quillmote
