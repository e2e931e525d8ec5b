#pragma once
// Keeps the process's memory, which holds the pairing key and the cipher contexts' key schedules, out of
// core dumps and out of reach of other processes of the same user (debuggers, /proc/PID/mem), as ssh-agent
// does. Call once, first thing in main.

namespace quillmote {

void keepMemoryPrivate() noexcept;

}  // namespace quillmote
