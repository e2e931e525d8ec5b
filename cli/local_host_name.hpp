#pragma once
// The host name that `quillmote pair` puts into the pairing URL, as the window shows it. Safe on any thread.

#include <string>
#include <string_view>

namespace quillmote::cli {

// name with every ".local" taken out, then ".local" appended: studio.localdomain gives studiodomain.local.
[[nodiscard]] std::string asLocalHostName(std::string_view name);

// asLocalHostName of the process's host name.
[[nodiscard]] std::string localHostName();

}  // namespace quillmote::cli
