// The one place that knows the window's module path.
#include "window/companion_view.hpp"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QVariantMap>

#include "window/qr_image_provider.hpp"
#include "window/window_bridge.hpp"

namespace quillmote {

QQuickWindow* loadCompanionView(QQmlApplicationEngine& engine, QObject& server, WindowBridge& bridge) {
  if (engine.imageProvider(QLatin1String(QrImageProvider::providerId)) == nullptr) {
    engine.addImageProvider(QLatin1String(QrImageProvider::providerId), new QrImageProvider);
  }
  engine.setInitialProperties(QVariantMap{
      {QStringLiteral("server"), QVariant::fromValue(&server)},
      {QStringLiteral("bridge"), QVariant::fromValue(static_cast<QObject*>(&bridge))},
  });
  engine.load(QUrl(QStringLiteral("qrc:/Quillmote/Window/CompanionView.qml")));
  const auto roots = engine.rootObjects();
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constLast());
}

}  // namespace quillmote
