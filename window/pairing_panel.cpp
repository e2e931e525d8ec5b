// See pairing_panel.hpp. The code is drawn into a pixmap without smoothing, each module a sharp block.
#include "window/pairing_panel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "window/named_choice.hpp"
#include "window/window_bridge.hpp"
#include "window/window_roles.hpp"

namespace quillmote {

namespace {

// Shows either the QR code or a placeholder text in one fixed square, next to the instructions and
// the host selector. Each redraw fetches the hosts from the bridge, brings the selector up to
// date, then asks the bridge for a code made with the host now selected. A null image brings up
// the placeholder, any other image the code, and the label not needed is deleted. A pick by the
// user is only remembered and passed to the callback; the new code appears with the next redraw.
constexpr int square = 190;  // the code's 170 points and its 10-point white margin
constexpr int margin = 10;
constexpr qreal radius = 10;

// The placeholder's faint rounded square, under its text.
class Placeholder final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // The inner block ends this painter before QLabel paints the text, because a widget may have
  // only one active painter at a time.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.05));
      painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    QLabel::paintEvent(event);
  }
};

// Works in logical units while the pixmap holds device pixels: at ratio 2 it is 380 pixels wide,
// yet the drawing below still spans 190. The ratio must be set before the painter is opened.
QPixmap codePixmap(const QImage& code, qreal ratio) {
  QPixmap pixmap(QSize(square, square) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, and the corners outside the rounded square are never
  // painted over.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(0, 0, square, square), radius, radius);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The code is stretched to 190 - 2 * 10 = 170 points whatever its module count. With 33 modules
  // at ratio 2, 340 / 33 is about 10.3, so blocks come out 10 or 11 pixels wide.
  painter.drawImage(QRect(margin, margin, square - 2 * margin, square - 2 * margin), code);
  return pixmap;
}

}  // namespace

PairingPanel::PairingPanel(WindowBridge& bridge, std::function<void()> chosen, QWidget* parent)
    : QWidget(parent), bridge_(bridge), slot_(new QWidget(this)) {
  slot_->setFixedSize(square, square);
  (new QHBoxLayout(slot_))->setContentsMargins(0, 0, 0, 0);

  auto* instructions = new QWidget(this);
  auto* lines = lines_ = new QVBoxLayout(instructions);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  auto* headline = new QLabel(tr("Pair your iPad"), instructions);
  QFont bold = roles::proportional(roles::headlineSize);
  bold.setBold(true);
  headline->setFont(bold);
  auto* how = new QLabel(tr("Open Link in Quillmote, tap Scan QR Code, and point your iPad at this code."),
                         instructions);
  how->setObjectName(QStringLiteral("pairingInstructions"));
  how->setWordWrap(true);
  roles::setSecondary(*how);
  lines->addWidget(headline);
  lines->addWidget(how);

  auto* usingLabel = new QLabel(tr("Pair using"), instructions);
  usingLabel->setObjectName(QStringLiteral("hostChoiceLabel"));
  roles::setSecondary(*usingLabel);
  hosts_ = new NamedChoice(instructions);
  hosts_->setObjectName(QStringLiteral("hostChoice"));
  hosts_->setAccessibleName(tr("Pair using"));
  hosts_->setAccessibleDescription(tr("The host name or address the code gives the iPad"));
  hosts_->setFixedHeight(roles::buttonHeight);
  usingLabel->setBuddy(hosts_);
  // Only the user's own pick counts; the lists the redraws put in do not.
  connect(hosts_, &QComboBox::activated, this, [this, chosen = std::move(chosen)](int index) {
    // Stored before the callback runs, so that a redraw started from it already keeps the new
    // pick.
    picked_ = hosts_->itemText(index);
    if (chosen) chosen();
  });
  auto* choice = new QHBoxLayout;
  choice->setSpacing(8);
  choice->addWidget(usingLabel, 0, Qt::AlignVCenter);
  choice->addWidget(hosts_, 1, Qt::AlignVCenter);
  lines->addLayout(choice);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  row->addWidget(slot_, 0, Qt::AlignVCenter);
  row->addWidget(instructions, 1, Qt::AlignVCenter);
}

void PairingPanel::addNote(QWidget* note) {
  note->setParent(lines_->parentWidget());
  lines_->addWidget(note);
}

QString PairingPanel::host() const {
  return hosts_->currentText();
}

void PairingPanel::redraw(bool running, const QString& key, const QString& waiting) {
  const PairingHosts hosts = bridge_.pairingHosts();
  QStringList items{QString::fromStdString(hosts.localName)};
  for (const auto& address : hosts.addresses) items.append(QString::fromStdString(address));
  // A pick that is no longer listed gives way to the preferred host but stays in picked_, so it
  // applies again once that host returns.
  const QString current = items.contains(picked_) ? picked_ : QString::fromStdString(hosts.preferred());
  QStringList listed;
  for (int i = 0; i < hosts_->count(); ++i) listed.append(hosts_->itemText(i));
  if (listed != items) {  // an open list is left alone while nothing in it changed
    hosts_->clear();
    hosts_->addItems(items);
  }
  hosts_->setCurrentIndex(static_cast<int>(items.indexOf(current)));

  // Must follow setCurrentIndex, since host() reads the selector's current text.
  const QImage code = bridge_.qrImage(running, key, host());
  if (code.isNull()) {
    // Deleting a label also takes it out of the slot's layout; the null pointer makes a later
    // redraw build a new one.
    delete qr_;
    qr_ = nullptr;
    if (placeholder_ == nullptr) {
      placeholder_ = new Placeholder(waiting, slot_);
      placeholder_->setObjectName(QStringLiteral("qrPlaceholder"));
      placeholder_->setAlignment(Qt::AlignCenter);
      roles::setSecondary(*placeholder_);
      slot_->layout()->addWidget(placeholder_);
      placeholder_->show();
    }
    placeholder_->setText(waiting);
    return;
  }
  delete placeholder_;
  placeholder_ = nullptr;
  if (qr_ == nullptr) {
    qr_ = new QLabel(slot_);
    qr_->setObjectName(QStringLiteral("qrCode"));
    qr_->setAccessibleName(tr("Pairing QR code"));
    qr_->setAccessibleDescription(
        tr("Scan it with Quillmote on your iPad to pair the iPad with this computer."));
    slot_->layout()->addWidget(qr_);
    qr_->show();
  }
  // Rendered anew on every redraw, with the pixel ratio the panel has at that moment.
  qr_->setPixmap(codePixmap(code, devicePixelRatioF()));
}

}  // namespace quillmote
