// See companion_window.hpp.
#include "window/companion_window.hpp"

#include <QMainWindow>

#include "window/companion_view.hpp"

namespace quillmote {

// Builds the main window around a CompanionView wired to the controller and the bridge, and hands
// it to the caller still hidden.
std::unique_ptr<QMainWindow> makeCompanionWindow(CompanionControls& companion, WindowBridge& bridge) {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QObject::tr("Quillmote Companion"));
  // Owned by the window through its parent, so destroying the window deletes the view.
  auto* view = new CompanionView(companion, bridge, window.get());
  view->setObjectName(QStringLiteral("companionView"));
  window->setCentralWidget(view);
  window->setFixedSize(560, 530);
  return window;
}

}  // namespace quillmote
