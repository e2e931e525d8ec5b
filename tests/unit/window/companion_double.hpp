#pragma once
// A controller stand-in with the Companion's published fields and actions, for driving the window into any
// state without a listener. GUI thread only.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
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
  QString addTabletAnswer;   // what addTablet() gives: empty for success (the tablet is then added)
  QString removeTabletAnswer;
  QStringList added;       // the names addTablet() was asked for
  QStringList removed;     // the ids removeTablet() was asked for
  QStringList selections;  // the ids selectTablet() was asked for
  // Each tablet's key by id. While any is set, key() is the selected tablet's (empty with none), and a
  // tablet added gets one of its own; otherwise key() is what publish() gave.
  QMap<QString, QString> keys;

  // The tablets and the selected one, as the controller publishes them; tells the window once.
  void publishTablets(QList<TabletChoice> tablets, const QString& selected) {
    tablets_ = std::move(tablets);
    selected_ = selected;
    emit changed();
  }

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
  [[nodiscard]] QString key() const override { return keys.isEmpty() ? key_ : keys.value(selected_); }
  [[nodiscard]] bool running() const override { return running_; }
  [[nodiscard]] QList<TabletChoice> tablets() const override { return tablets_; }
  [[nodiscard]] QString selectedTablet() const override { return selected_; }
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
  void selectTablet(const QString& id) override {
    selections << id;
    selected_ = id;
    emit changed();
  }
  [[nodiscard]] QString defaultTabletName() const override {
    return QStringLiteral("Tablet %1").arg(tablets_.size() + 1);
  }
  [[nodiscard]] QString tabletNameFault(const QString& name) const override {
    if (name.trimmed().isEmpty()) return QStringLiteral("Give the tablet a name.");
    if (name.trimmed().size() > 40) return QStringLiteral("A tablet's name is at most 40 characters.");
    for (const auto& tablet : tablets_) {
      if (tablet.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Another tablet is named that.");
    }
    return {};
  }
  [[nodiscard]] QString addTablet(const QString& name) override {
    added << name;
    if (!addTabletAnswer.isEmpty()) return addTabletAnswer;
    const QString id = QStringLiteral("%1").arg(tablets_.size() + 1, 32, 10, QLatin1Char('0'));
    tablets_.append({id, name});
    if (!keys.isEmpty()) keys.insert(id, keyFor(tablets_.size()));
    selected_ = id;
    emit changed();
    return {};
  }
  [[nodiscard]] QString removeTablet(const QString& id) override {
    removed << id;
    if (!removeTabletAnswer.isEmpty()) return removeTabletAnswer;
    tablets_.removeIf([&](const TabletChoice& tablet) { return tablet.id == id; });
    if (selected_ == id) selected_ = tablets_.isEmpty() ? QString() : tablets_.front().id;
    emit changed();
    return {};
  }
  // A well-formed key text of its own for the n-th tablet.
  [[nodiscard]] static QString keyFor(qsizetype n) {
    return QString(42, QLatin1Char(static_cast<char>('A' + n % 26))) + QStringLiteral("A=");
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
  QList<TabletChoice> tablets_;
  QString selected_;
  bool running_ = false;
  bool keyboard_ = false;
  QString lastContact_ = QStringLiteral("No tablet has connected yet.");
};

}  // namespace quillmote::testing
