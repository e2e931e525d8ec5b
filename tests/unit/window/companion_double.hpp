#pragma once
// A controller stand-in with the Companion's published fields and actions, for driving the window into any
// state without a listener. GUI thread only.

#include <QObject>
#include <QString>
#include <QVariant>

namespace quillmote::testing {

class CompanionDouble final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state MEMBER state_ NOTIFY stateChanged)
  Q_PROPERTY(QString key MEMBER key_ NOTIFY keyChanged)
  Q_PROPERTY(bool running MEMBER running_ NOTIFY runningChanged)
  Q_PROPERTY(bool keyboard MEMBER keyboard_ NOTIFY keyboardChanged)
  Q_PROPERTY(QString lastContact MEMBER lastContact_ NOTIFY lastContactChanged)

 public:
  int starts = 0;
  int stops = 0;
  int accessibilityRequests = 0;
  int keyReplacements = 0;
  QString replaceKeyAnswer;  // what replaceKey() gives: empty for success, else the text to show

  void publish(const QString& state, const QString& key, bool running) {
    setProperty("state", state);
    setProperty("key", key);
    setProperty("running", running);
  }

  Q_INVOKABLE void start() { ++starts; }
  Q_INVOKABLE void stop() { ++stops; }
  Q_INVOKABLE void requestAccessibility() { ++accessibilityRequests; }
  Q_INVOKABLE QString replaceKey() {
    ++keyReplacements;
    return replaceKeyAnswer;
  }

 signals:
  void stateChanged();
  void keyChanged();
  void runningChanged();
  void keyboardChanged();
  void lastContactChanged();

 private:
  QString state_ = QStringLiteral("Stopped");
  QString key_;
  bool running_ = false;
  bool keyboard_ = false;
  QString lastContact_ = QStringLiteral("No tablet has connected yet.");
};

}  // namespace quillmote::testing
