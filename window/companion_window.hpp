#pragma once
// The companion's only window: "Quillmote Companion", fixed at 560 x 530, with CompanionView as its content.
// A main window, so assistive technology meets it as a frame. GUI thread only; the controller and the bridge
// must outlive it.

#include <QObject>
#include <memory>

class QMainWindow;

namespace quillmote {

class CompanionControls;
class WindowBridge;

[[nodiscard]] std::unique_ptr<QMainWindow> makeCompanionWindow(CompanionControls& companion,
                                                               WindowBridge& bridge);

}  // namespace quillmote
