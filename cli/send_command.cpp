// `quillmote send`: one exchange through the tablet's client.
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/system_error.hpp>
#include <charconv>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <variant>

#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "net/request_client.hpp"
#include "wire/pairing_code.hpp"
#include "wire/seal.hpp"
#include "wire/wire_error.hpp"

namespace quillmote::cli {

namespace {

// The whole text must be one number: "-5" gives -5, while "12a" stops at the "a" and is refused,
// and so are "+5", " 5", an empty text and a value beyond 64 bits.
std::optional<std::int64_t> integer(const std::string& text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// What the user reads when the exchange ended without a reply.
std::string messageOf(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the type held by the pointer becomes visible, so failure must not be null
    // here. The handler for std::exception has to stay last, since it would also take the asio and
    // JSON errors and lose their own wording.
    std::rethrow_exception(failure);
  } catch (const WireError& error) {
    return std::string(error.message());
  } catch (const asio::system_error& error) {
    // The client's limit passing closes the connection under the pending step.
    if (error.code() == asio::error::operation_aborted) {
      return std::string(WireError(WireError::timeout).message());
    }
    return error.code().message();
  } catch (const nlohmann::json::exception& error) {
    return std::string("The companion's reply is not valid: ") + error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

int runSend(const SendOptions& options) {
  // Unequal means exactly one of the two was given; both or neither passes.
  if (options.host.has_value() != options.keyFile.has_value()) {
    complain("--host and --key-file go together; give both, or a pairing URL instead.");
    return exitUsage;
  }
  const bool byUrl = !options.host;
  // Index of ACTION in the words. With a URL in words[0] it is 1, so two or three words are
  // accepted; with --host it is 0, so one or two are.
  const std::size_t first = byUrl ? 1 : 0;
  if (options.words.size() < first + 1 || options.words.size() > first + 2) {
    complain(byUrl ? "Usage: quillmote send [--port N] PAIRING_URL ACTION [VALUE]"
                   : "Usage: quillmote send [--port N] --host H --key-file FILE ACTION [VALUE]");
    return exitUsage;
  }

  std::string host;
  PairingKey key{};
  if (byUrl) {
    const auto code = PairingCode::parse(options.words[0]);
    const auto decoded = code ? keyFromText(code->key()) : std::nullopt;
    // A decoded key implies a parsed code, so code may be dereferenced below without a test of its
    // own.
    if (!decoded) {
      complain("Not a pairing URL: " + options.words[0]);
      return exitUsage;
    }
    host = code->host();
    key = *decoded;
  } else {
    const std::optional<PairingKey> read = keyFileOption(*options.keyFile);
    if (!read) return exitUsage;
    host = *options.host;
    key = *read;
  }
  if (host.empty()) {
    complain("--host must not be empty");
    return exitUsage;
  }

  DeckRequest request{.action = options.words[first]};
  // Without a VALUE word request.value is left as constructed, so a request without a value
  // differs from one with 0.
  if (options.words.size() == first + 2) {
    request.value = integer(options.words[first + 1]);
    if (!request.value) {
      complain("VALUE must be a whole number: " + options.words[first + 1]);
      return exitUsage;
    }
  }

  // A request that cannot be framed is refused before anything goes out, as the exchange itself would.
  if (toJson(request).size() + sealOverhead > maxFramePayload) {
    complain("The request is too large to send.");
    return exitUsage;
  }

  asio::io_context io(1);
  std::optional<DeckReply> reply;
  std::exception_ptr failure;
  asio::co_spawn(io, net::sendRequest(std::move(host), key, std::move(request), options.port),
                 [&](const std::exception_ptr& error, DeckReply answer) {
                   failure = error;
                   // On an error the answer carries nothing of use; leaving reply empty is what
                   // sends the code below into its failure branch.
                   if (!error) {
                     reply = std::move(answer);
                   }
                 });
  // Blocks until the exchange has ended and its handler has run, which is why the handler may hold
  // references to the locals above. host and request have been moved from by now.
  io.run();
  if (!reply) {
    complain(failure ? messageOf(failure) : "No reply came.");
    return exitNoReply;
  }
  std::fputs((toJson(*reply) + "\n").c_str(), stdout);
  std::fflush(stdout);
  // A refusal by the companion is still a reply: it is printed as JSON and ends in exitFailed,
  // whereas exitNoReply means that none arrived.
  return reply->ok ? exitOk : exitFailed;
}

// Adds the line end itself, so callers pass text without one.
void complain(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace quillmote::cli
