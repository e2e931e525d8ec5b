#pragma once
// A controller stand-in with the Companion's published fields and actions, for driving the window into any
// state without a listener. GUI thread only.

#include <QObject>
#include <QString>
#include <functional>

#include "window/companion_controls.hpp"

namespace quillmote::testing {

class CompanionDouble final : public QObject, public CompanionControls {
  Q_OBJECT

 public:
  int starts = 0;
  int stops = 0;
  int accessibilityRequests = 0;
  int accessibilityRechecks = 0;
  int keyReplacements = 0;
  QString replaceKeyAnswer;  // what replaceKey() gives: empty for success, else the text to show

  // Sets the fields as the controller publishes them, and tells the window once.
  void publish(const QString& state, const QString& key, bool running) {
    state_ = state;
    key_ = key;
    running_ = running;
    emit changed();
  }
  void setLastContact(const QString& line) {
    lastContact_ = line;
    emit contactChanged();
  }

  [[nodiscard]] QString state() const override { return state_; }
  [[nodiscard]] QString key() const override { return key_; }
  [[nodiscard]] bool running() const override { return running_; }
  [[nodiscard]] bool keyboard() const override { return keyboard_; }
  [[nodiscard]] QString lastContact() const override { return lastContact_; }

  void setKeyboard(bool keyboard) {
    if (keyboard_ == keyboard) return;
    keyboard_ = keyboard;
    emit changed();
  }
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void requestAccessibility() override { ++accessibilityRequests; }
  void recheckAccessibility() override { ++accessibilityRechecks; }
  [[nodiscard]] QString replaceKey() override {
    ++keyReplacements;
    return replaceKeyAnswer;
  }
  void whenChanged(QObject* context, std::function<void()> redraw) override {
    QObject::connect(this, &CompanionDouble::changed, context, std::move(redraw));
  }
  void whenContactChanged(QObject* context, std::function<void()> show) override {
    QObject::connect(this, &CompanionDouble::contactChanged, context, std::move(show));
  }

 signals:
  void changed();
  void contactChanged();

 private:
  QString state_ = QStringLiteral("Stopped");
  QString key_;
  bool running_ = false;
  bool keyboard_ = false;
  QString lastContact_ = QStringLiteral("No tablet has connected yet.");
};

}  // namespace quillmote::testing
