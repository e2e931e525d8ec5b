// `quillmote serve`: the companion's controller, listener and backend without a window. The status lines are
// the controller's state texts as they change; once ready, a warning on standard error when no mDNS responder
// answers for this computer's name, a line there for a tablet that used another pairing key, and one for each
// Resolve process found not on the accessibility bus.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "backend/keys_file.hpp"
#include "cli/commands.hpp"
#include "cli/key_file.hpp"
#include "cli/key_file_keychain.hpp"
#include "cli/mdns_check.hpp"
#include "cli/wrong_key_notice.hpp"
#include "companion/companion.hpp"
#include "companion/tablet_state.hpp"
#include "net/runtime.hpp"
#include "platform/platform.hpp"

namespace quillmote::cli {

namespace {

// Status texts go out one per line the moment they change, for whoever watches the output.
void say(const QString& status) {
  const QByteArray line = status.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
  std::fflush(stdout);
}

// The start or the listener failed; the state text is the error's.
bool isFailure(const Companion& companion) {
  return companion.phase() == Companion::Phase::failed;
}

}  // namespace

int runServe(const ServeOptions& options) {
  // Keys the user did not mean are worse than none: a keys.conf with a fault stops serve before anything.
  const std::filesystem::path keysFile = keysFilePath();
  if (const auto keys = readKeysFile(keysFile); const auto* fault = std::get_if<std::string>(&keys)) {
    complain(*fault);
    return exitUsage;
  }

  std::unique_ptr<Keychain> keyFile;
  if (options.keyFile) {
    const std::optional<PairingKey> key = keyFileOption(*options.keyFile);
    if (!key) return exitUsage;
    keyFile = std::make_unique<KeyFileKeychain>(*key);
  }

  static int argc = 1;
  static char name[] = "quillmote";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  Platform platform = makeLinuxPlatform();
  UnpromptedKeychain keyring(*platform.keychain);
  Runtime runtime;
  Companion companion({.keychain = keyFile ? *keyFile : static_cast<Keychain&>(keyring),
                       .settings = *platform.settings,
                       .resolve = platform.resolve(),
                       .keyringWatch = keyFile ? nullptr : platform.keyringWatch.get(),
                       .keysFile = keysFile,
                       // A key file's one key is no tablet of the keyring: its contacts are not kept.
                       .stateFile = keyFile ? std::nullopt : tabletStateFile()},
                      runtime, options.port);

  bool listening = false;  // the key is there and the listener was made: a failure now is the port's
  QObject::connect(&companion, &Companion::stateChanged, &app, [&companion, &listening, &options, &keyring] {
    // A failing listener passes through "Stopped" on its way to the error's text; serve is not stopped then.
    if (companion.phase() != Companion::Phase::stopped) {
      say(companion.state());
    }
    if (companion.phase() == Companion::Phase::starting) {
      listening = true;
    }
    if (isFailure(companion)) {
      if (listening) {
        complain("Cannot listen on port " + std::to_string(options.port) + ": " +
                 companion.state().toStdString());
      } else if (keyring.wasLocked()) {
        complain(lockedKeyringText);
      }
      QCoreApplication::exit(exitFailed);
    }
  });

  // A tablet holding an old key is otherwise silent on both sides: the network hears nothing (by design).
  WrongKeyNotice wrongKey;
  QObject::connect(&companion, &Companion::tabletContacted, &app,
                   [&wrongKey](const QString& address, bool isWrongKey) {
                     if (!isWrongKey) return;
                     if (const auto line = wrongKey.lineFor(address.toStdString())) complain(*line);
                   });

  // A Qt 5 Resolve started before the accessibility bus was published never joins it; only a restart helps.
  QObject::connect(&companion, &Companion::resolveNotOnBus, &app,
                   [](const QString& notice) { complain(notice.toStdString()); });

  // Once ready, whether the tablet can find this computer by name: asked on a thread of its own, so that
  // nothing waits for the answer, and said on standard error.
  std::optional<MdnsCheck> mdnsCheck;
  QObject::connect(&companion, &Companion::stateChanged, &app, [&companion, &platform, &mdnsCheck] {
    if (companion.phase() == Companion::Phase::ready && !mdnsCheck) {
      mdnsCheck.emplace(*platform.hostName);
    }
  });

  asio::signal_set stopSignals(runtime.context(), SIGINT, SIGTERM);
  stopSignals.async_wait([&app](std::error_code error, int) {
    if (!error) {
      QMetaObject::invokeMethod(
          &app, [] { QCoreApplication::exit(exitOk); }, Qt::QueuedConnection);
    }
  });

  QTimer::singleShot(0, &companion, [&companion] { companion.start(); });
  const int status = app.exec();

  // Quietly: the last line printed stays the last status the user saw.
  QObject::disconnect(&companion, nullptr, &app, nullptr);
  companion.stop();
  std::error_code ignored;
  stopSignals.cancel(ignored);
  return status;
}

}  // namespace quillmote::cli
