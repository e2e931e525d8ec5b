#pragma once
// The fixed texts of the backend's replies, each written once: the tablet shows them as they stand.

namespace quillmote::replyText {

// Every path that posts a key or presses the menu first checks the accessibility permission.
inline constexpr const char* allowAccessibility =
    "Turn on assistive technologies in the desktop’s accessibility settings, then try again.";
inline constexpr const char* unknownAction = "This command is unavailable.";

// The key path.
inline constexpr const char* bringResolveToFront =
    "Open DaVinci Resolve and bring it to the front on this computer.";
inline constexpr const char* keyNotCreated = "Could not create the keyboard command.";

// The menu path.
inline constexpr const char* openResolve = "Open DaVinci Resolve on this computer.";
inline constexpr const char* editMenuUnavailable = "Resolve’s Edit menu is unavailable.";
inline constexpr const char* rippleUnavailable =
    "Ripple Overwrite is unavailable in the current Resolve workspace.";

// The scripted path.
inline constexpr const char* scriptSilent =
    "Resolve scripting did not respond. Verify Python and External scripting → Local.";
inline constexpr const char* supportFilesMissing = "Resolve support files are missing.";
inline constexpr const char* pythonNotLaunched = "Could not launch Python 3 for Resolve scripting.";

}  // namespace quillmote::replyText
