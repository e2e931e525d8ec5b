// Process entry of the companion app.
#include "service/quillmote_companion.hpp"

int main(int argc, char** argv) {
  quillmote::QuillmoteCompanion app(argc, argv);
  return app.exec();
}
