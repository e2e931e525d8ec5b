#pragma once
// Loads the companion's window into an engine: installs the QR image provider and creates CompanionView with
// the controller and the bridge. GUI thread only; the engine owns the window, the caller keeps server and
// bridge alive as long as the engine.

#include <QObject>

class QQmlApplicationEngine;
class QQuickWindow;

namespace quillmote {

class WindowBridge;

// The shown window, or null when the QML failed to load.
[[nodiscard]] QQuickWindow* loadCompanionView(QQmlApplicationEngine& engine, QObject& server,
                                              WindowBridge& bridge);

}  // namespace quillmote
