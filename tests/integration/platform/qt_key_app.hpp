#pragma once
// The Qt key fixture (a stand-in Resolve that records each key as Qt decodes it and each shortcut it fires)
// for one test: started, waited for until its window is up, and stopped with the test.

#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "recording_fixture.hpp"

namespace quillmote::testing {

class QtKeyApp : public RecordingFixture {
 public:
  // options: ACTION=SEQUENCE shortcuts in place of Resolve's defaults.
  explicit QtKeyApp(std::vector<std::string> options = {})
      : RecordingFixture(QT_KEY_APP, "keys", std::move(options), {"QT_QPA_PLATFORM=xcb"}) {
    EXPECT_TRUE(waitUntil([&] {
      auto connection = x11::Connection::open();
      return connection && !connection->windowsOf(pid()).empty();
    })) << "the Qt key app's window did not appear";
    // In front, as the key path makes Resolve before any key: Qt matches shortcuts only in its active window.
    X11ResolveApps apps;
    apps.activate(app());
    EXPECT_TRUE(waitUntil([&] { return apps.isActive(app()); }))
        << "the Qt key app did not come to the front";
  }
};

}  // namespace quillmote::testing
