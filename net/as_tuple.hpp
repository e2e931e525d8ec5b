#pragma once
// Asio's as_tuple completion-token adapter under one name for the Asio of Debian 12 (1.22, where it is
// asio::experimental::as_tuple) and of Debian 13 (1.30, where it is asio::as_tuple and the experimental name
// is hidden by ASIO_NO_DEPRECATED).
#include <asio/version.hpp>

#if ASIO_VERSION >= 102800
#include <asio/as_tuple.hpp>
#else
#include <asio/experimental/as_tuple.hpp>
#endif

namespace quillmote {
#if ASIO_VERSION >= 102800
using asio::as_tuple;
#else
using asio::experimental::as_tuple;
#endif
}  // namespace quillmote
