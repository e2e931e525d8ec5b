/*
 * Adapts the controller to the interface the window is written against. Queries and commands
 * forward straight to the one Companion held by reference, and no value is cached here, so a
 * getter called from a change callback reads what the controller holds at that moment. Changes
 * travel the other way as signals turned into plain callbacks that carry no values: the window
 * registers a callback, then reads the getters again when it runs.
 */
#pragma once
// The window's view of the Companion: CompanionControls over its published fields and actions, its NOTIFY
// signals connected by member (a renamed one is a build error). GUI thread only; the Companion must outlive
// it.

#include "companion/companion.hpp"
#include "window/companion_controls.hpp"

namespace quillmote {

class CompanionControlsOf final : public CompanionControls {
 public:
  explicit CompanionControlsOf(Companion& companion) : companion_(companion) {}

  [[nodiscard]] QString state() const override { return companion_.state(); }
  [[nodiscard]] QString key() const override { return companion_.key(); }
  // Builds a new list on each call, copying just id and name in the controller's order; with no
  // tablets the list is empty.
  [[nodiscard]] QList<TabletChoice> tablets() const override {
    QList<TabletChoice> listed;
    for (const auto& tablet : companion_.tablets()) listed.append({tablet.id, tablet.name});
    return listed;
  }
  [[nodiscard]] QString selectedTablet() const override { return companion_.selectedTablet(); }
  [[nodiscard]] bool running() const override { return companion_.running(); }
  [[nodiscard]] bool keyboard() const override { return companion_.keyboard(); }
  [[nodiscard]] QString lastContact() const override { return companion_.lastContact(); }

  void start() override { companion_.start(); }
  void stop() override { companion_.stop(); }
  void recheckAccessibility() override { companion_.recheckAccessibility(); }
  void requestAccessibility() override { companion_.requestAccessibility(); }
  [[nodiscard]] QString replaceKey() override { return companion_.replaceKey(); }
  void selectTablet(const QString& id) override { companion_.selectTablet(id); }
  [[nodiscard]] QString defaultTabletName() const override { return companion_.defaultTabletName(); }
  [[nodiscard]] QString tabletNameFault(const QString& name) const override {
    return companion_.tabletNameFault(name);
  }
  [[nodiscard]] QString addTablet(const QString& name) override { return companion_.addTablet(name); }
  [[nodiscard]] QString removeTablet(const QString& id) override { return companion_.removeTablet(id); }

  void whenChanged(QObject* context, std::function<void()> changed) override {
    // The braced list compiles only while all five signals share one pointer type.
    // lastContactChanged is left out, so a new contact does not run this callback.
    for (auto signal : {&Companion::stateChanged, &Companion::keyChanged, &Companion::tabletsChanged,
                        &Companion::runningChanged, &Companion::keyboardChanged}) {
      // Copied, not moved: each of the five connections needs its own callable. Destroying context
      // drops them; a second registration adds five more.
      QObject::connect(&companion_, signal, context, changed);
    }
  }
  void whenContactChanged(QObject* context, std::function<void()> changed) override {
    QObject::connect(&companion_, &Companion::lastContactChanged, context, std::move(changed));
  }

 private:
  Companion& companion_;
};

}  // namespace quillmote
