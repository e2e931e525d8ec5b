// See companion_view.hpp. The controller is reached through CompanionControls alone, so the view needs no
// more of it than the window's published fields and actions.
#include "window/companion_view.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "window/companion_controls.hpp"
#include "window/pairing_details.hpp"
#include "window/pairing_panel.hpp"
#include "window/window_bridge.hpp"
#include "window/window_roles.hpp"

namespace quillmote {

namespace {

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* made = new QLabel(text, parent);
  if (name != nullptr) {
    made->setObjectName(QLatin1String(name));
  }
  return made;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name) {
  auto* made = new QPushButton(text, parent);
  made->setObjectName(QLatin1String(name));
  made->setFixedHeight(roles::buttonHeight);
  return made;
}

// The prominent bordered style: the palette's highlight behind the label.
void makeProminent(QPushButton& button) {
  button.setDefault(true);
  QPalette look = button.palette();
  look.setColor(QPalette::Button, look.color(QPalette::Highlight));
  look.setColor(QPalette::ButtonText, look.color(QPalette::HighlightedText));
  button.setPalette(look);
}

// The toolkit's own spacing between the items of a row (a nested layout would take the column's otherwise).
int rowSpacing(const QWidget& widget) {
  return widget.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
}

// The header row; status is made there, after the title and the mark, where it is read.
QLayout* header(QWidget* parent, QLabel*& status) {
  auto* title = label(QObject::tr("QUILLMOTE"), parent, "title");
  QFont light = roles::proportional(25);
  light.setWeight(QFont::Light);
  light.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  title->setFont(light);
  auto* mark = label(QObject::tr("\u25AE\u25AE\u25AE"), parent);
  roles::setTextColour(*mark, QColor(Qt::red));
  status = label(QString(), parent, "status");
  status->setFont(roles::monospace(roles::calloutSize));

  auto* row = new QHBoxLayout;
  row->setSpacing(rowSpacing(*parent));
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addWidget(mark, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(status, 0, Qt::AlignVCenter);
  return row;
}

// What the companion saw last, as a read-only value under its own name: a screen reader reads the name and
// the text, as for the host name. Two lines: the longest (an IPv6 address) wraps once; while a notice
// follows it (Resolve not on the accessibility bus), as many as the whole text takes (showContact). Out of
// the Tab order, as the status is; drawn as a caption.
QPlainTextEdit* contactLine(QWidget* parent) {
  auto* field = new QPlainTextEdit(parent);
  field->setObjectName(QStringLiteral("lastContact"));
  field->setAccessibleName(QObject::tr("Last tablet contact"));
  field->setReadOnly(true);
  field->setFrameShape(QFrame::NoFrame);
  field->setFocusPolicy(Qt::NoFocus);
  field->setTextInteractionFlags(Qt::TextSelectableByMouse);
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field->document()->setDocumentMargin(0);
  field->setFont(roles::proportional(roles::captionSize));
  QPalette look = field->palette();
  look.setColor(QPalette::Base, Qt::transparent);
  field->setPalette(look);
  roles::setSecondary(*field);
  field->setFixedHeight(2 * field->fontMetrics().lineSpacing() + 2);
  return field;
}

QLabel* subtitle(QWidget* parent) {
  auto* made = label(QObject::tr("LINUX COMPANION  /  DAVINCI RESOLVE"), parent, "subtitle");
  QFont caption = roles::monospace(roles::captionSize);
  caption.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  made->setFont(caption);
  roles::setSecondary(*made);
  return made;
}

// A plain filled line: a QFrame would reach assistive technology as a frame.
QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("divider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette look = line->palette();
  look.setColor(QPalette::Window, look.color(QPalette::Mid));
  line->setPalette(look);
  return line;
}

}  // namespace

CompanionView::CompanionView(CompanionControls& companion, WindowBridge& bridge, QWidget* parent)
    : QWidget(parent), companion_(companion), bridge_(bridge) {
  // Made top to bottom: assistive technology lists the controls in the order they were made.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addLayout(header(this, status_));
  column->addWidget(subtitle(this));
  column->addWidget(divider(this));

  panel_ = new PairingPanel(
      bridge, [this] { redraw(); }, this);
  panel_->setObjectName(QStringLiteral("pairingPanel"));
  lastContact_ = contactLine(this);
  panel_->addNote(lastContact_);
  column->addWidget(panel_);
  details_ = new PairingDetails(bridge, this);
  details_->setObjectName(QStringLiteral("pairingDetails"));
  column->addWidget(details_);

  revealToggle_ = new QCheckBox(tr("Show pairing key"), this);
  revealToggle_->setObjectName(QStringLiteral("revealToggle"));
  revealToggle_->setFixedHeight(roles::toggleHeight);
  connect(revealToggle_, &QCheckBox::toggled, this, [this](bool on) {
    reveal_ = on;
    redraw();
  });
  column->addWidget(revealToggle_, 0, Qt::AlignLeft);

  auto* hint = label(tr("In Resolve Studio, set External scripting to Local and open a project."), this,
                     "scriptingHint");
  hint->setWordWrap(true);
  roles::setSecondary(*hint);
  column->addWidget(hint);

  auto* hidCheck = button(tr("Check Virtual HID"), this, "hidCheckButton");
  connect(hidCheck, &QPushButton::clicked, this, &CompanionView::checkVirtualHid);
  hidResultLabel_ = label(QString(), this, "hidResult");
  hidResultLabel_->setWordWrap(true);
  hidResultLabel_->setFont(roles::proportional(roles::captionSize));
  roles::setSecondary(*hidResultLabel_);
  hidResultLabel_->hide();
  auto* hidRow = new QHBoxLayout;
  hidRow->setSpacing(rowSpacing(*this));
  hidRow->addWidget(hidCheck, 0, Qt::AlignLeft | Qt::AlignVCenter);
  hidRow->addWidget(hidResultLabel_, 1, Qt::AlignVCenter);
  column->addLayout(hidRow);
  column->addStretch(1);  // a spacer takes no spacing of its own, so the column still fits

  accessibility_ = button(QString(), this, "accessibilityButton");
  connect(accessibility_, &QPushButton::clicked, this, [this] { companion_.requestAccessibility(); });
  newKey_ = button(tr("New Pairing Key"), this, "newKeyButton");
  newKey_->setAccessibleDescription(tr("Replaces the pairing key; paired tablets must scan the new code"));
  connect(newKey_, &QPushButton::clicked, this, &CompanionView::askForNewKey);
  startStop_ = button(QString(), this, "startStopButton");
  makeProminent(*startStop_);
  connect(startStop_, &QPushButton::clicked, this, &CompanionView::startOrStop);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(rowSpacing(*this));
  actions->addWidget(accessibility_, 0, Qt::AlignVCenter);
  actions->addStretch(1);
  actions->addWidget(newKey_, 0, Qt::AlignVCenter);
  actions->addWidget(startStop_, 0, Qt::AlignVCenter);
  column->addLayout(actions);

  // Tab goes top to bottom, row by row.
  QWidget* order[] = {panel_->findChild<QWidget*>(QStringLiteral("hostChoice")),
                      details_->findChild<QWidget*>(QStringLiteral("hostNameValue")),
                      details_->findChild<QWidget*>(QStringLiteral("hostNameCopy")),
                      details_->findChild<QWidget*>(QStringLiteral("keyValue")),
                      details_->findChild<QWidget*>(QStringLiteral("keyCopy")),
                      revealToggle_,
                      hidCheck,
                      accessibility_,
                      newKey_,
                      startStop_};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(order[i - 1], order[i]);
  }

  // Any published change redraws the whole view; the contact line, which changes while tablets talk, only
  // itself (a redraw also asks for the host names and draws the QR code again).
  companion_.whenChanged(this, [this] { redraw(); });
  companion_.whenContactChanged(this, [this] { showContact(); });
  redraw();
}

bool CompanionView::running() const {
  return companion_.running();
}

void CompanionView::showContact() {
  const QString contact = companion_.lastContact();
  if (lastContact_->toPlainText() == contact) return;
  lastContact_->setPlainText(contact);
  // The document's height is counted in lines, wrapped ones included.
  const int lines = std::max(2, lastContact_->document()->documentLayout()->documentSize().toSize().height());
  lastContact_->setFixedHeight(lines * lastContact_->fontMetrics().lineSpacing() + 2);
}

void CompanionView::redraw() {
  const bool isRunning = running();
  const QString key = companion_.key();
  const bool keyboard = companion_.keyboard();

  status_->setText(companion_.state());
  showContact();
  roles::setTextColour(*status_, isRunning ? QColor(QStringLiteral("green")) : roles::secondary(*this));
  panel_->redraw(isRunning, key);
  details_->redraw(isRunning, key, reveal_, panel_->host());
  revealToggle_->setChecked(reveal_);
  revealToggle_->setEnabled(isRunning);
  hidResultLabel_->setText(hidResult_);
  hidResultLabel_->setVisible(!hidResult_.isEmpty());
  accessibility_->setText(keyboard ? tr("Accessibility enabled") : tr("Enable Accessibility access"));
  accessibility_->setEnabled(!keyboard);
  startStop_->setText(isRunning ? tr("Stop Companion") : tr("Start Companion"));
}

void CompanionView::startOrStop() {
  if (running()) {
    companion_.stop();
  } else {
    companion_.start();
  }
}

// Asked first, without blocking the window: a lost tablet is cut off only when the user says so.
void CompanionView::askForNewKey() {
  auto* ask = new QMessageBox(QMessageBox::Warning, tr("New Pairing Key"), tr("Replace the pairing key?"),
                              QMessageBox::NoButton, this);
  ask->setObjectName(QStringLiteral("newKeyDialog"));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setInformativeText(
      tr("Tablets paired with the current key can no longer connect until they scan the new code."));
  QPushButton* replace = ask->addButton(tr("Replace Key"), QMessageBox::DestructiveRole);
  replace->setObjectName(QStringLiteral("replaceKeyButton"));
  QPushButton* cancel = ask->addButton(tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelNewKeyButton"));
  ask->setDefaultButton(cancel);
  ask->setEscapeButton(cancel);
  connect(replace, &QPushButton::clicked, this, [this] {
    const QString failure = companion_.replaceKey();
    if (failure.isEmpty()) return;
    auto* said = new QMessageBox(QMessageBox::Warning, tr("New Pairing Key"), failure, QMessageBox::Ok, this);
    said->setObjectName(QStringLiteral("newKeyFailure"));
    said->setAttribute(Qt::WA_DeleteOnClose);
    said->open();
  });
  ask->open();
}

void CompanionView::checkVirtualHid() {
  hidResult_ = bridge_.checkVirtualHid();
  redraw();
}

// Only the window itself gets ActivationChange; its children get these two.
bool CompanionView::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    companion_.recheckAccessibility();
  }
  return QWidget::event(event);
}

}  // namespace quillmote
