#pragma once
// The one place where `quillmote serve` decides how requests are carried out. Until the backend and the
// keyring-backed controller are plugged in here, every request is refused.

#include "service/serve.hpp"

namespace quillmote::cli {

// The handler `serve` gives every connection; copies of it may run on any runtime thread at once.
[[nodiscard]] RequestHandler makeRequestHandler();

}  // namespace quillmote::cli
