#pragma once
// What the window reads of the companion's controller and asks of it: a typed seam, so that a renamed field
// or action is a build error rather than a window that silently stops updating. GUI thread only.

#include <QString>
#include <functional>

class QObject;

namespace quillmote {

class CompanionControls {
 public:
  virtual ~CompanionControls() = default;

  [[nodiscard]] virtual QString state() const = 0;
  [[nodiscard]] virtual QString key() const = 0;
  [[nodiscard]] virtual bool running() const = 0;
  [[nodiscard]] virtual bool keyboard() const = 0;
  [[nodiscard]] virtual QString lastContact() const = 0;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void requestAccessibility() = 0;
  // Asks for the access afresh; keyboard follows the answer (later: the call returns at once).
  virtual void recheckAccessibility() = 0;
  // Empty when the key was replaced, else the failure to show.
  [[nodiscard]] virtual QString replaceKey() = 0;

  // Calls changed after any of the values above but lastContact changed, for as long as context lives.
  virtual void whenChanged(QObject* context, std::function<void()> changed) = 0;
  // Calls changed after lastContact changed (up to every 0.1 s while tablets talk), for as long as context
  // lives.
  virtual void whenContactChanged(QObject* context, std::function<void()> changed) = 0;
};

}  // namespace quillmote
