// Process entry of the companion app. "--version", the switch a user expects of every command, is answered
// here, before the application object (and so any display or window) exists; the launch modes are the
// application type's.
#include <cstdio>
#include <string_view>

#include "app/quillmote_companion.hpp"
#include "platform/process_guard.hpp"
#include "platform/utf8_character_type.hpp"
#include "quillmote/version.hpp"

int main(int argc, char** argv) {
  quillmote::keepMemoryPrivate();
  quillmote::useUtf8CharacterType();
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("quillmote-companion %s\n", quillmote::projectVersion);
      return 0;
    }
  }
  quillmote::QuillmoteCompanion app(argc, argv);
  return app.exec();
}
