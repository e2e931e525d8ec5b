// See companion_view.hpp. The controller is reached through CompanionControls alone, so the view needs no
// more of it than the window's published fields and actions.
#include "window/companion_view.hpp"

#include <QCheckBox>
#include <QComboBox>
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

#include "window/add_tablet_dialog.hpp"
#include "window/companion_controls.hpp"
#include "window/pairing_details.hpp"
#include "window/pairing_panel.hpp"
#include "window/tablet_row.hpp"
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

// What the key row and the code's placeholder say while there is no key to show: start the companion, pair a
// tablet, or give the selected one (whose keyring item holds no usable key) a new key.
struct NoKeyTexts {
  QString keyRow;
  QString placeholder;
};

NoKeyTexts noKeyTexts(bool running, bool tabletSelected) {
  if (!running) return {QObject::tr("Start the companion"), QObject::tr("Start Companion\nto show QR code")};
  if (!tabletSelected) return {QObject::tr("Add a tablet"), QObject::tr("Add a tablet\nto show QR code")};
  return {QObject::tr("Make a new pairing key"), QObject::tr("Make a new pairing key\nto show QR code")};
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
  // 12 between the elements: the tablet row above the code takes the height that 16 would leave the column
  // without, and the fixed window is not made taller.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addLayout(header(this, status_));
  column->addWidget(subtitle(this));
  column->addWidget(divider(this));

  tablets_ = new TabletRow({.picked = [this](const QString& id) { companion_.selectTablet(id); },
                            .add = [this] { askForTabletName(); },
                            .remove = [this] { askToRemoveTablet(); }},
                           this);
  tablets_->setObjectName(QStringLiteral("tabletRow"));
  column->addWidget(tablets_);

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
  newKey_->setAccessibleDescription(
      tr("Replaces the selected tablet's pairing key; that tablet must scan the new code"));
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
  QWidget* order[] = {tablets_->choice(),
                      tablets_->addButton(),
                      tablets_->removeButton(),
                      panel_->findChild<QWidget*>(QStringLiteral("hostChoice")),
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
  const QString selected = companion_.selectedTablet();
  const NoKeyTexts noKey = noKeyTexts(isRunning, !selected.isEmpty());

  status_->setText(companion_.state());
  showContact();
  roles::setTextColour(*status_, isRunning ? QColor(QStringLiteral("green")) : roles::secondary(*this));
  tablets_->redraw(companion_.tablets(), selected, isRunning);
  panel_->redraw(isRunning, key, noKey.placeholder);
  details_->redraw(isRunning, key, reveal_, panel_->host(), noKey.keyRow);
  revealToggle_->setChecked(reveal_);
  revealToggle_->setEnabled(isRunning && !key.isEmpty());
  hidResultLabel_->setText(hidResult_);
  hidResultLabel_->setVisible(!hidResult_.isEmpty());
  accessibility_->setText(keyboard ? tr("Accessibility enabled") : tr("Enable Accessibility access"));
  accessibility_->setEnabled(!keyboard);
  newKey_->setEnabled(!selected.isEmpty());
  startStop_->setText(isRunning ? tr("Stop Companion") : tr("Start Companion"));
}

QString CompanionView::selectedName() const {
  const QString selected = companion_.selectedTablet();
  for (const TabletChoice& tablet : companion_.tablets()) {
    if (tablet.id == selected) return tablet.name;
  }
  return {};
}

void CompanionView::sayFailure(const QString& title, const QString& failure, const char* objectName) {
  auto* said = new QMessageBox(QMessageBox::Warning, title, failure, QMessageBox::Ok, this);
  said->setObjectName(QLatin1String(objectName));
  said->setAttribute(Qt::WA_DeleteOnClose);
  said->open();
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
  const QString name = selectedName();
  confirm(
      {.title = tr("New Pairing Key"),
       .question = tr("Replace the pairing key of %1?").arg(name),
       .consequence =
           tr("%1 can no longer connect until it scans the new code. Other tablets keep working.").arg(name),
       .action = tr("Replace Key"),
       .dialogName = "newKeyDialog",
       .actionName = "replaceKeyButton",
       .cancelName = "cancelNewKeyButton"},
      [this] {
        const QString failure = companion_.replaceKey();
        if (!failure.isEmpty()) sayFailure(tr("New Pairing Key"), failure, "newKeyFailure");
      });
}

// The name is asked for, its faults shown as it is typed; the new tablet is selected by the controller.
void CompanionView::askForTabletName() {
  auto* ask = new AddTabletDialog(
      companion_.defaultTabletName(),
      [this](const QString& name) { return companion_.tabletNameFault(name); }, this);
  ask->setAttribute(Qt::WA_DeleteOnClose);
  connect(ask, &QDialog::accepted, this, [this, ask] {
    const QString failure = companion_.addTablet(ask->name());
    if (!failure.isEmpty()) sayFailure(tr("Add Tablet"), failure, "addTabletFailure");
  });
  ask->open();
}

// Asked first, as for a new key: the removed tablet can no longer connect, the others keep working.
void CompanionView::askToRemoveTablet() {
  const QString id = companion_.selectedTablet();
  if (id.isEmpty()) return;
  confirm({.title = tr("Remove Tablet"),
           .question = tr("Remove %1?").arg(selectedName()),
           .consequence = tr("It can no longer control this computer. Other tablets keep working."),
           .action = tr("Remove"),
           .dialogName = "removeTabletDialog",
           .actionName = "confirmRemoveTabletButton",
           .cancelName = "cancelRemoveTabletButton"},
          [this, id] {
            const QString failure = companion_.removeTablet(id);
            if (!failure.isEmpty()) {
              sayFailure(tr("Remove Tablet"), failure, "removeTabletFailure");
            } else if (!tablets_->removeButton()->isEnabled()) {
              tablets_->addButton()->setFocus();  // the last one went: what is left to do is add one
            }
          });
}

// A change that cuts a tablet off is asked first, without blocking the window: Cancel is the default and
// Escape, and confirmed runs only on the action's button.
void CompanionView::confirm(const Question& question, std::function<void()> confirmed) {
  auto* ask =
      new QMessageBox(QMessageBox::Warning, question.title, question.question, QMessageBox::NoButton, this);
  ask->setObjectName(QLatin1String(question.dialogName));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setInformativeText(question.consequence);
  QPushButton* action = ask->addButton(question.action, QMessageBox::DestructiveRole);
  action->setObjectName(QLatin1String(question.actionName));
  QPushButton* cancel = ask->addButton(tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QLatin1String(question.cancelName));
  ask->setDefaultButton(cancel);
  ask->setEscapeButton(cancel);
  connect(action, &QPushButton::clicked, this, std::move(confirmed));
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
