#pragma once
// The programs' text is UTF-8 (key and host names, the status lines, "…" in them), and Qt, which both
// programs start, needs a UTF-8 character type for it. Where the environment names a locale of another
// character set, or none (a service or a shell started without LANG gets "C"), this takes C.UTF-8 for the
// character type alone, as Qt 6.8 would do itself, but without the four lines Qt then writes to standard
// error among the programs' own. An explicit LC_ALL is the user's word and is left as it is.
// Call once, first thing in main, before any thread or Qt starts.

namespace quillmote {

void useUtf8CharacterType() noexcept;

}  // namespace quillmote
