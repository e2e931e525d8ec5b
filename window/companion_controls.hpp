#pragma once
// What the window reads of the companion's controller and asks of it: a typed seam, so that a renamed field
// or action is a build error rather than a window that silently stops updating. GUI thread only.

#include <QList>
#include <QString>
#include <functional>

class QObject;

namespace quillmote {

// A paired tablet as the window lists it.
struct TabletChoice {
  QString id;
  QString name;
  bool operator==(const TabletChoice&) const = default;
};

class CompanionControls {
 public:
  virtual ~CompanionControls() = default;

  [[nodiscard]] virtual QString state() const = 0;
  // The selected tablet's key text; empty while stopped or with no tablet.
  [[nodiscard]] virtual QString key() const = 0;
  // The paired tablets while a listener exists (the keyring is read at the start), oldest first; empty
  // otherwise.
  [[nodiscard]] virtual QList<TabletChoice> tablets() const = 0;
  // The selected tablet's id: one of tablets(), or empty when there is none.
  [[nodiscard]] virtual QString selectedTablet() const = 0;
  [[nodiscard]] virtual bool running() const = 0;
  [[nodiscard]] virtual bool keyboard() const = 0;
  [[nodiscard]] virtual QString lastContact() const = 0;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void requestAccessibility() = 0;
  // Asks for the access afresh; keyboard follows the answer (later: the call returns at once).
  virtual void recheckAccessibility() = 0;
  // Empty when the selected tablet's key was replaced (the others keep theirs), else the failure to show.
  [[nodiscard]] virtual QString replaceKey() = 0;
  // Makes the tablet with this id (one of tablets()) the selected one.
  virtual void selectTablet(const QString& id) = 0;
  // "Tablet N", a name no tablet has.
  [[nodiscard]] virtual QString defaultTabletName() const = 0;
  // Why name cannot be a new tablet's, in a sentence; empty when it can.
  [[nodiscard]] virtual QString tabletNameFault(const QString& name) const = 0;
  // Pairs a new tablet of this name with a key of its own and selects it: empty, or the failure to show
  // (nothing was stored then).
  [[nodiscard]] virtual QString addTablet(const QString& name) = 0;
  // Removes the tablet with this id: its key opens nothing from the next connection on; the others keep
  // working. Empty, or the failure to show (the tablet stays then).
  [[nodiscard]] virtual QString removeTablet(const QString& id) = 0;

  // Calls changed after any of the values above but lastContact changed, for as long as context lives.
  virtual void whenChanged(QObject* context, std::function<void()> changed) = 0;
  // Calls changed after lastContact changed (up to every 0.1 s while tablets talk), for as long as context
  // lives.
  virtual void whenContactChanged(QObject* context, std::function<void()> changed) = 0;
};

}  // namespace quillmote
