// Process entry of the companion app.
#include "platform/process_guard.hpp"
#include "service/quillmote_companion.hpp"

int main(int argc, char** argv) {
  quillmote::keepMemoryPrivate();
  quillmote::QuillmoteCompanion app(argc, argv);
  return app.exec();
}
