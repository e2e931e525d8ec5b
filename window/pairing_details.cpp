// See pairing_details.hpp.
#include "window/pairing_details.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>

#include "window/window_bridge.hpp"
#include "window/window_roles.hpp"

namespace quillmote {

namespace {

// A value shown as plain text that can be selected with the mouse and read through the text interface.
// With `elide` it keeps to one line and shortens in the middle when the text does not fit.
class ValueField final : public QLineEdit {
 public:
  ValueField(int pixelSize, bool elide, QWidget* parent) : QLineEdit(parent), elide_(elide) {
    setReadOnly(true);
    setFrame(false);
    setFont(roles::monospace(pixelSize));
    QPalette look = palette();
    look.setColor(QPalette::Base, Qt::transparent);
    setPalette(look);
    // No taller than the row's Copy button, so the rows keep their spacing.
    setMaximumHeight(roles::buttonHeight);
  }

  void setValue(const QString& value) {
    value_ = value;
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    // The line edit keeps 2 pixels free on each side of its text.
    const int room = contentsRect().width() - 4;
    const QString shown = elide_ && fontMetrics().horizontalAdvance(value_) > room
                              ? fontMetrics().elidedText(value_, Qt::ElideMiddle, room)
                              : value_;
    if (text() != shown) {
      setText(shown);
      setCursorPosition(0);
    }
  }

  bool elide_;
  QString value_;
};

QPushButton* copyButton(const QString& description, QWidget* parent) {
  auto* button = new QPushButton(QObject::tr("Copy"), parent);
  button->setAccessibleDescription(description);
  button->setFixedHeight(roles::buttonHeight);
  return button;
}

QLabel* rowLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  roles::setSecondary(*label);
  return label;
}

}  // namespace

PairingDetails::PairingDetails(WindowBridge& bridge, QWidget* parent) : QWidget(parent), bridge_(bridge) {
  // Made in reading order, which is also the order assistive technology lists them in.
  auto* hostLabel = rowLabel(tr("Hostname"), "hostNameLabel", this);
  auto* hostValue = new ValueField(roles::bodySize, false, this);
  hostValue->setObjectName(QStringLiteral("hostNameValue"));
  hostLabel->setBuddy(hostValue);  // gives the value its accessible name
  auto* hostCopy = copyButton(tr("Copies the host name"), this);
  hostCopy->setObjectName(QStringLiteral("hostNameCopy"));
  auto* keyLabel = rowLabel(tr("Pairing key"), "keyLabel", this);
  auto* keyValue = new ValueField(roles::captionSize, true, this);
  keyValue->setObjectName(QStringLiteral("keyValue"));
  keyLabel->setBuddy(keyValue);
  keyCopy_ = copyButton(tr("Copies the pairing key"), this);
  keyCopy_->setObjectName(QStringLiteral("keyCopy"));
  hostValue_ = hostValue;
  keyValue_ = keyValue;
  // The host the code carries, and the key last published.
  connect(hostCopy, &QPushButton::clicked, this, [this] { bridge_.copyToPasteboard(host_); });
  connect(keyCopy_, &QPushButton::clicked, this, [this] { bridge_.copyToPasteboard(key_); });

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(15);
  grid->setVerticalSpacing(12);
  grid->setColumnStretch(1, 1);
  grid->addWidget(hostLabel, 0, 0);
  grid->addWidget(hostValue, 0, 1, Qt::AlignVCenter);
  grid->addWidget(hostCopy, 0, 2);
  grid->addWidget(keyLabel, 1, 0);
  grid->addWidget(keyValue, 1, 1, Qt::AlignVCenter);
  grid->addWidget(keyCopy_, 1, 2);
}

QString PairingDetails::keyDisplay(const QString& key, bool reveal, const QString& noKey) {
  if (key.isEmpty()) {
    return noKey;
  }
  return reveal ? key : QString(16, QChar(0x2022));
}

void PairingDetails::redraw(bool running, const QString& key, bool reveal, const QString& host,
                            const QString& noKey) {
  key_ = key;
  host_ = host;
  static_cast<ValueField*>(hostValue_)->setValue(host);
  static_cast<ValueField*>(keyValue_)->setValue(keyDisplay(key, reveal, noKey));
  keyCopy_->setEnabled(running && !key.isEmpty());
}

}  // namespace quillmote
