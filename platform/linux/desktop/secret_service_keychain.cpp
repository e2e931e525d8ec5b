// The keychain's items through the Secret Service. Each call opens its own service connection on a private
// main context pushed as the thread's default, so libsecret's callbacks run only while this call iterates it,
// and releases everything before it returns. A timer cancels the call at the limit; should anything ignore
// the cancel, the call gives up a little later and leaves the stale callback a heap slot of its own to write
// into. An unlock runs on a thread of its own: its look-up is such a call, then Service.Unlock and the prompt
// are spoken on a connection of its own, kept while the prompt is up. The prompt is never dismissed (a
// dismissed prompt ends gnome-keyring 42.1 with an assertion, and D-Bus starts it again with every keyring
// locked): whoever stops waiting simply stops, and the prompt stays for the user to answer or close.

#include "platform/linux/desktop/secret_service_keychain.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillmote {
namespace {

constexpr const char* serviceAttribute = "dev.vintrel.Quillmote.companion";
constexpr const char* pairingAccount = "pairing";
constexpr const char* tabletAccount = "tablet";
// A tablet item's label is this and its name, so that the desktop's keyring app lists it by that name.
constexpr std::string_view tabletLabelPrefix = "Quillmote: ";
constexpr const char* contentType = "application/octet-stream";
// How long a call waits for a cancelled operation to report back before it gives up on it.
constexpr guint cancelGraceMs = 1000;

// Matching ignores the schema name, so an item that another tool stored with the same attributes (for
// example `secret-tool store service dev.vintrel.Quillmote.companion account pairing`) is the same item.
// Items we store carry these attributes and, added by gnome-keyring from the item's type, "xdg:schema".
SecretSchema schemaOf(std::initializer_list<const char*> names) {
  SecretSchema s{};
  s.name = serviceAttribute;
  s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  int at = 0;
  for (const char* name : names) s.attributes[at++] = {name, SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[at] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// The item of a single key: service and account.
const SecretSchema* pairingSchema() {
  static const SecretSchema schema = schemaOf({"service", "account"});
  return &schema;
}

// A tablet's item: service, account, tablet (its id) and paired (the date). Any search by a part of these
// (the service alone included) goes through it.
const SecretSchema* tabletSchema() {
  static const SecretSchema schema = schemaOf({"service", "account", "tablet", "paired"});
  return &schema;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributeTable = std::unique_ptr<GHashTable, TableUnref>;

// A table of attributes, names and values copied.
AttributeTable attributesOf(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
  AttributeTable table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : pairs) {
    g_hash_table_insert(table.get(), g_strdup(name),
                        g_strndup(value.data(), static_cast<gsize>(value.size())));
  }
  return table;
}

AttributeTable pairingAttributes() {
  return attributesOf({{"service", serviceAttribute}, {"account", pairingAccount}});
}

AttributeTable tabletAttributes() {
  return attributesOf({{"service", serviceAttribute}, {"account", tabletAccount}});
}

AttributeTable tabletAttributes(std::string_view id) {
  return attributesOf({{"service", serviceAttribute}, {"account", tabletAccount}, {"tablet", id}});
}

// D-Bus carries only UTF-8 strings without NUL; GLib refuses to build a message of anything else.
bool sendable(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == TRUE;
}

// Where one operation's completion lands. Owned by the waiting call until it gives up, then by the callback.
struct Slot {
  GAsyncResult* result = nullptr;
  bool abandoned = false;
};

void onReady(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* slot = static_cast<Slot*>(data);
  if (slot->abandoned) {
    delete slot;
    return;
  }
  slot->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean onGiveUp(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// One bounded call: a private main context, one cancellable for every step, the two timers.
class BoundedCall final {
 public:
  // Runs on context when given (the call takes a reference of its own), else on a new one.
  explicit BoundedCall(std::chrono::milliseconds limit, GMainContext* context = nullptr)
      : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_new()),
        cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    limit_ = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(limit_, &onLimit, this, nullptr);
    g_source_attach(limit_, context_);
    armGiveUp(static_cast<guint>(limit.count()) + cancelGraceMs);
  }

  ~BoundedCall() {
    if (abort_ != nullptr) {
      g_source_destroy(abort_);
      g_source_unref(abort_);
    }
    g_source_destroy(giveUp_);
    g_source_unref(giveUp_);
    g_source_destroy(limit_);
    g_source_unref(limit_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Starts one asynchronous operation with start(cancellable, callback, data) and iterates the private
  // context until it completes; nothing once the call gave up.
  template <class Start>
  ObjectPtr<GAsyncResult> await(Start&& start) {
    if (gaveUp_) return {};
    auto* slot = new Slot;
    start(cancellable_, &onReady, slot);
    while (slot->result == nullptr && !gaveUp_) g_main_context_iteration(context_, TRUE);
    if (slot->result == nullptr) {
      slot->abandoned = true;  // the callback frees it, if it ever runs
      return {};
    }
    ObjectPtr<GAsyncResult> result(slot->result);
    delete slot;
    return result;
  }

  [[nodiscard]] GMainContext* context() const { return context_; }

  // Cancels every step now and gives up on them a grace period later. Call on the thread that runs the call,
  // or from another thread through abortFromAnyThread.
  void abort() {
    g_cancellable_cancel(cancellable_);
    if (!gaveUp_) armGiveUp(cancelGraceMs);
  }

  // Hands abort() to the call's own thread, which runs it at its next iteration. Hold a lock that the call's
  // thread also takes before it ends the call, so the call is still there.
  void abortFromAnyThread() {
    if (abort_ != nullptr) return;
    abort_ = g_idle_source_new();
    g_source_set_callback(abort_, &onAbort, this, nullptr);
    g_source_attach(abort_, context_);
  }

 private:
  static gboolean onLimit(gpointer call) {
    static_cast<BoundedCall*>(call)->abort();
    return G_SOURCE_REMOVE;
  }

  static gboolean onAbort(gpointer call) {
    static_cast<BoundedCall*>(call)->abort();
    return G_SOURCE_REMOVE;
  }

  void armGiveUp(guint ms) {
    if (giveUp_ != nullptr) {
      g_source_destroy(giveUp_);
      g_source_unref(giveUp_);
    }
    giveUp_ = g_timeout_source_new(ms);
    g_source_set_callback(giveUp_, &onGiveUp, &gaveUp_, nullptr);
    g_source_attach(giveUp_, context_);
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* limit_ = nullptr;
  GSource* giveUp_ = nullptr;
  GSource* abort_ = nullptr;  // attached from another thread, under the caller's lock
  bool gaveUp_ = false;
};

// Any error is a failure of the keyring; its text is not shown anywhere.
template <class T>
T* finished(T* value, GError* error) {
  if (error != nullptr) g_error_free(error);
  return value;
}

ObjectPtr<SecretService> openService(BoundedCall& call) {
  // The shared session connection would end the whole process when the bus goes away; a keyring that
  // vanishes must only make this call fail.
  auto bus = call.await(
      [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { g_bus_get(G_BUS_TYPE_SESSION, c, cb, d); });
  if (!bus) return {};
  GError* error = nullptr;
  ObjectPtr<GDBusConnection> connection(finished(g_bus_get_finish(bus.get(), &error), error));
  if (!connection) return {};
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // A service object of our own, not libsecret's process-wide one, so nothing outlives the call.
  auto opened = call.await([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, d);
  });
  if (!opened) return {};
  error = nullptr;
  return ObjectPtr<SecretService>(finished(secret_service_open_finish(opened.get(), &error), error));
}

// The default collection (the login keyring), where a new item goes; null when there is none.
ObjectPtr<SecretCollection> defaultCollection(BoundedCall& call, SecretService* service) {
  auto found = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
  });
  if (!found) return {};
  GError* error = nullptr;
  return ObjectPtr<SecretCollection>(
      finished(secret_collection_for_alias_finish(found.get(), &error), error));
}

// The items with these attributes (only the first, as libsecret gives it, without SECRET_SEARCH_ALL);
// nothing when the search failed.
std::optional<std::vector<ObjectPtr<SecretItem>>> searchItems(BoundedCall& call, SecretService* service,
                                                              const SecretSchema* schema,
                                                              GHashTable* attributes, int flags) {
  // Without SECRET_SEARCH_UNLOCK a locked item comes back without its secret instead of raising a prompt.
  auto searched = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_search(service, schema, attributes, static_cast<SecretSearchFlags>(flags), c, cb, d);
  });
  if (!searched) return std::nullopt;
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service, searched.get(), &error);
  std::vector<ObjectPtr<SecretItem>> found;
  for (GList* at = items; at != nullptr; at = at->next) found.emplace_back(SECRET_ITEM(at->data));
  g_list_free(items);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return found;
}

// With no item found, whether a new one would meet a locked keyring: the default collection is locked (a
// locked keyring need not show its items either).
bool defaultCollectionLocked(BoundedCall& call, SecretService* service) {
  auto collection = defaultCollection(call, service);
  return collection && secret_collection_get_locked(collection.get());
}

std::string pathOf(gpointer proxy) {
  return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
}

// The object paths of what readTablets or readPairingKey finds locked: every locked item of ours (tablets'
// and the single key's), or with none locked the default collection, where a new item would go, if it is
// locked. Empty when nothing is locked; nothing when the look-up failed, or when there is neither an item of
// ours nor a collection.
std::optional<std::vector<std::string>> lockedPaths(BoundedCall& call) {
  auto service = openService(call);
  if (!service) return std::nullopt;
  auto ours = attributesOf({{"service", serviceAttribute}});
  auto items = searchItems(call, service.get(), tabletSchema(), ours.get(), SECRET_SEARCH_ALL);
  if (!items) return std::nullopt;
  std::vector<std::string> locked;
  for (const auto& item : *items) {
    if (secret_item_get_locked(item.get())) locked.push_back(pathOf(item.get()));
  }
  if (locked.empty()) {
    auto collection = defaultCollection(call, service.get());
    if (!collection) {
      if (items->empty()) return std::nullopt;
    } else if (secret_collection_get_locked(collection.get())) {
      locked.push_back(pathOf(collection.get()));
    }
  }
  return locked;
}

constexpr const char* secretsName = "org.freedesktop.secrets";

// The unlock's own connection to the session bus. A prompt belongs to the connection that asked for it, so
// waiting on it again later needs this same connection; and closing it leaves the prompt to the user, where
// dismissing it would not (gnome-keyring 42.1 asserts and ends itself when a shown prompt is dismissed).
ObjectPtr<GDBusConnection> openOwnConnection(BoundedCall& call) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  auto opened = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, c, cb, d);
  });
  g_free(address);
  if (!opened) return {};
  error = nullptr;
  ObjectPtr<GDBusConnection> connection(
      finished(g_dbus_connection_new_for_address_finish(opened.get(), &error), error));
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// One method call on connection, bounded by call; its reply, of the given type, or nothing.
GVariant* callMethod(BoundedCall& call, GDBusConnection* connection, const char* destination,
                     const char* path, const char* interface, const char* method, GVariant* parameters,
                     const char* replyType) {
  auto answered = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    g_dbus_connection_call(connection, destination, path, interface, method, parameters,
                           G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, c, cb, d);
    parameters = nullptr;  // taken by the call
  });
  if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
  if (!answered) return nullptr;
  GError* error = nullptr;
  return finished(g_dbus_connection_call_finish(connection, answered.get(), &error), error);
}

// What the wait on a shown prompt has seen. Shared with the signal subscriptions, which may still run after
// the wait is over.
struct PromptWait {
  bool ended = false;
  bool unlocked = false;
};

void endWait(gpointer data) {
  delete static_cast<std::shared_ptr<PromptWait>*>(data);
}

PromptWait& waitOf(gpointer data) {
  return **static_cast<std::shared_ptr<PromptWait>*>(data);
}

// Prompt.Completed(dismissed, result): the result holds the objects it unlocked.
void onCompleted(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                 const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  const bool some = g_variant_is_of_type(result, G_VARIANT_TYPE("ao")) && g_variant_n_children(result) > 0;
  g_variant_unref(result);
  PromptWait& wait = waitOf(data);
  wait.unlocked = dismissed == FALSE && some;
  wait.ended = true;
}

// The keyring's owner went (the daemon ended): its prompt went with it.
void onOwnerChanged(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                    const gchar* /*interface*/, const gchar* /*signal*/, GVariant* /*parameters*/,
                    gpointer data) {
  waitOf(data).ended = true;
}

}  // namespace

// The unlock under way on its own thread, and who waits for its answer. The waiter can change while the
// prompt is up: a stop takes it away (the prompt stays), a later unlock waits on the same prompt. The thread
// publishes its call under the lock, so that the destructor's stop either reaches that call or is seen by the
// thread before it begins.
struct SecretServiceKeychain::PendingUnlock {
  PendingUnlock() : context(g_main_context_new()) {}
  ~PendingUnlock() { g_main_context_unref(context); }  // limit timers not yet fired go with it, unrun
  PendingUnlock(const PendingUnlock&) = delete;
  PendingUnlock& operator=(const PendingUnlock&) = delete;

  // The thread's context: the waits' limits are timers there.
  GMainContext* context;
  std::mutex mutex;
  BoundedCall* call = nullptr;
  KeychainUnlocked waiter;  // empty while nobody waits
  std::uint64_t wait = 0;   // the number of the latest wait, so that an older wait's limit does nothing
  bool finished = false;    // the answer has come: nobody can wait on this prompt any more
  bool stopping = false;    // the keychain goes: the thread leaves the prompt to the user and ends
  std::thread thread;

  // Makes done the waiter, until the answer, a stop or limit from now; the one waiting before is answered
  // false. False when the answer has already come.
  bool await(KeychainUnlocked done, std::chrono::milliseconds limit);
  // Nobody waits any more; the one who did is answered false.
  void withdraw();
  // The answer: the waiter, if any, has it.
  void finish(bool unlocked);

 private:
  struct WaitLimit {
    PendingUnlock* pending;
    std::uint64_t wait;
  };
};

bool SecretServiceKeychain::PendingUnlock::await(KeychainUnlocked done, std::chrono::milliseconds limit) {
  KeychainUnlocked before;
  {
    const std::lock_guard lock(mutex);
    if (finished) return false;
    before = std::exchange(waiter, std::move(done));
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          const auto* limited = static_cast<WaitLimit*>(data);
          KeychainUnlocked late;
          {
            const std::lock_guard lock(limited->pending->mutex);
            if (limited->wait == limited->pending->wait) late = std::exchange(limited->pending->waiter, {});
          }
          if (late) late(false);
          return G_SOURCE_REMOVE;
        },
        new WaitLimit{this, ++wait}, [](gpointer data) { delete static_cast<WaitLimit*>(data); });
    g_source_attach(timer, context);
    g_source_unref(timer);
  }
  if (before) before(false);
  return true;
}

void SecretServiceKeychain::PendingUnlock::withdraw() {
  KeychainUnlocked withdrawn;
  {
    const std::lock_guard lock(mutex);
    ++wait;
    withdrawn = std::exchange(waiter, {});
  }
  if (withdrawn) withdrawn(false);
}

void SecretServiceKeychain::PendingUnlock::finish(bool unlocked) {
  KeychainUnlocked answered;
  {
    const std::lock_guard lock(mutex);
    finished = true;
    ++wait;
    answered = std::exchange(waiter, {});
  }
  if (answered) answered(unlocked);
}

namespace {

// Unlocks what readTablets or readPairingKey found locked: Service.Unlock on the unlock's own connection,
// then its prompt shown and waited for until it is answered, the keyring goes, or pending is stopping. Only
// the steps before the prompt are bounded by call; the prompt is never dismissed. True when nothing is locked
// any more.
bool unlockThroughPrompt(BoundedCall& call, const std::function<bool()>& stopping) {
  const auto paths = lockedPaths(call);
  if (!paths) return false;
  if (paths->empty()) return true;
  auto connection = openOwnConnection(call);
  if (!connection) return false;
  GDBusConnection* const bus = connection.get();
  struct Closed {
    GDBusConnection* bus;
    ~Closed() { g_dbus_connection_close(bus, nullptr, nullptr, nullptr); }
  } const closed{bus};

  // The keyring's unique name: only its signals count.
  GVariant* owner =
      callMethod(call, bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetNameOwner", g_variant_new("(s)", secretsName), "(s)");
  if (owner == nullptr) return false;
  std::string ownerName;
  {
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    ownerName = name;
    g_variant_unref(owner);
  }
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  for (const auto& path : *paths) g_variant_builder_add(&objects, "o", path.c_str());
  GVariant* started =
      callMethod(call, bus, secretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                 "Unlock", g_variant_new("(ao)", &objects), "(aoo)");
  if (started == nullptr) return false;
  GVariant* unlockedAtOnce = nullptr;
  const gchar* promptPath = nullptr;
  g_variant_get(started, "(@ao&o)", &unlockedAtOnce, &promptPath);
  const std::string prompt = promptPath;
  const bool someAtOnce = g_variant_n_children(unlockedAtOnce) > 0;
  g_variant_unref(unlockedAtOnce);
  g_variant_unref(started);
  if (prompt == "/") return someAtOnce;

  const auto wait = std::make_shared<PromptWait>();
  const guint completed = g_dbus_connection_signal_subscribe(
      bus, ownerName.c_str(), "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &onCompleted, new std::shared_ptr<PromptWait>(wait), &endWait);
  const guint ownerChanged = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      secretsName, G_DBUS_SIGNAL_FLAGS_NONE, &onOwnerChanged, new std::shared_ptr<PromptWait>(wait),
      &endWait);
  // Prompt.Prompt is never cancelled (a cancel would dismiss nothing, but the call is the prompt's start).
  auto* shown = new Slot;
  g_dbus_connection_call(bus, secretsName, prompt.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                         g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onReady,
                         shown);
  bool shownChecked = false;
  for (;;) {
    if (stopping() || wait->ended) break;
    if (!shownChecked && shown->result != nullptr) {
      shownChecked = true;
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_finish(bus, shown->result, &error);
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) {
        g_error_free(error);
        break;  // no prompt to wait for
      }
    }
    g_main_context_iteration(call.context(), TRUE);
  }
  if (shown->result != nullptr) {
    g_object_unref(shown->result);
    delete shown;
  } else {
    shown->abandoned = true;  // the callback frees it, if it ever runs
  }
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_dbus_connection_signal_unsubscribe(bus, ownerChanged);
  return wait->ended && wait->unlocked;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds limit,
                                             std::chrono::milliseconds unlockLimit)
    : limit_(limit), unlockLimit_(unlockLimit) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  endUnlock();
}

void SecretServiceKeychain::endUnlock() {
  if (!pending_) return;
  {
    const std::lock_guard lock(pending_->mutex);
    pending_->stopping = true;
    if (pending_->call != nullptr) pending_->call->abortFromAnyThread();  // also wakes its context
  }
  g_main_context_wakeup(pending_->context);
  pending_->withdraw();
  pending_->thread.join();
  pending_.reset();
}

void SecretServiceKeychain::unlock(KeychainUnlocked done) {
  // One Unlock at a time: while the prompt of the last one is up, this waits on it.
  if (pending_ && pending_->await(done, unlockLimit_)) return;
  if (pending_) {
    pending_->thread.join();  // answered: the thread is ending
    pending_.reset();
  }
  pending_ = std::make_unique<PendingUnlock>();
  (void)pending_->await(std::move(done), unlockLimit_);
  pending_->thread = std::thread([pending = pending_.get(), limit = limit_] {
    bool unlocked = false;
    {
      BoundedCall call(limit, pending->context);
      {
        const std::lock_guard lock(pending->mutex);
        pending->call = &call;
        if (pending->stopping) call.abort();
      }
      unlocked = unlockThroughPrompt(call, [pending] {
        const std::lock_guard lock(pending->mutex);
        return pending->stopping;
      });
      const std::lock_guard lock(pending->mutex);
      pending->call = nullptr;
    }
    pending->finish(unlocked);
  });
}

void SecretServiceKeychain::cancelUnlock() {
  if (pending_) pending_->withdraw();
}

namespace {

bool succeeded(gboolean done, GError* error) {
  if (error != nullptr) g_error_free(error);
  return done == TRUE;
}

// The item's secret as loaded by the search; nothing when it was not.
std::optional<Bytes> secretOf(SecretItem* item) {
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
  Bytes secret(data, data + length);
  secret_value_unref(value);
  return secret;
}

std::string labelOf(std::string_view name) {
  return std::string(tabletLabelPrefix) + std::string(name);
}

// The tablet an item holds, its secret left out; nothing when it has no tablet attribute. A label without
// our prefix (renamed in the desktop's keyring app, say) is the name as it stands.
std::optional<TabletItem> tabletOf(SecretItem* item) {
  GHashTable* attributes = secret_item_get_attributes(item);
  const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes, "tablet"));
  const auto* paired = static_cast<const char*>(g_hash_table_lookup(attributes, "paired"));
  std::optional<TabletItem> tablet;
  if (id != nullptr) {
    gchar* label = secret_item_get_label(item);
    std::string_view name = label != nullptr ? label : "";
    if (name.starts_with(tabletLabelPrefix)) name.remove_prefix(tabletLabelPrefix.size());
    tablet = TabletItem{
        .id = id, .name = std::string(name), .paired = paired != nullptr ? paired : "", .secret = {}};
    g_free(label);
  }
  g_hash_table_unref(attributes);
  return tablet;
}

// One change to one item, bounded by call; false when the keyring did not make it.
using ItemChange = std::function<bool(BoundedCall& call, SecretItem* item)>;

bool deleteItem(BoundedCall& call, SecretItem* item) {
  auto deleted = call.await(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_item_delete(item, c, cb, d); });
  GError* error = nullptr;
  return deleted && succeeded(secret_item_delete_finish(item, deleted.get(), &error), error);
}

// Makes change to every item with these attributes (there is one, unless another tool copied it): notFound
// when there is none, locked when one is (nothing changed), or with none the default collection is, since a
// locked keyring need not show its items.
KeychainChange changeItems(std::chrono::milliseconds limit, const SecretSchema* schema,
                           GHashTable* attributes, const ItemChange& change) {
  BoundedCall call(limit);
  auto service = openService(call);
  if (!service) return KeychainChange::failed;
  auto items = searchItems(call, service.get(), schema, attributes, SECRET_SEARCH_ALL);
  if (!items) return KeychainChange::failed;
  if (items->empty()) {
    return defaultCollectionLocked(call, service.get()) ? KeychainChange::locked : KeychainChange::notFound;
  }
  for (const auto& item : *items) {
    // Changing a locked item would raise the keyring's prompt, or fail.
    if (secret_item_get_locked(item.get())) return KeychainChange::locked;
  }
  for (const auto& item : *items) {
    if (!change(call, item.get())) return KeychainChange::failed;
  }
  return KeychainChange::done;
}

}  // namespace

KeychainLookup SecretServiceKeychain::readPairingKey() {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainFailure{};
  auto attributes = pairingAttributes();
  auto items =
      searchItems(call, service.get(), pairingSchema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return KeychainFailure{};
  if (items->empty()) {
    if (defaultCollectionLocked(call, service.get())) return KeychainLocked{};
    return KeychainNotFound{};
  }

  SecretItem* item = items->front().get();
  if (secret_item_get_locked(item)) return KeychainLocked{};
  if (auto secret = secretOf(item)) return std::move(*secret);
  return KeychainFailure{};
}

KeychainChange SecretServiceKeychain::removePairingKey() {
  auto attributes = pairingAttributes();
  return changeItems(limit_, pairingSchema(), attributes.get(), deleteItem);
}

TabletsLookup SecretServiceKeychain::readTablets() {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainFailure{};
  auto attributes = tabletAttributes();
  // Every item's secret in one GetSecrets; a locked item comes back without one.
  auto items = searchItems(call, service.get(), tabletSchema(), attributes.get(),
                           SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return KeychainFailure{};
  if (items->empty()) {
    // A new tablet would go into the default collection: adding one needs it unlocked.
    if (defaultCollectionLocked(call, service.get())) return KeychainLocked{};
    return std::vector<TabletItem>{};
  }
  for (const auto& item : *items) {
    if (secret_item_get_locked(item.get())) return KeychainLocked{};
  }
  std::vector<TabletItem> tablets;
  for (const auto& item : *items) {
    auto tablet = tabletOf(item.get());
    if (!tablet) continue;  // not one of ours to speak for: some other tool's item with our attributes
    auto secret = secretOf(item.get());
    if (!secret) {
      // Not wire's wipe: wire is not built position-independent, and this class goes into a module.
      for (auto& read : tablets) explicit_bzero(read.secret.data(), read.secret.size());
      return KeychainFailure{};
    }
    tablet->secret = std::move(*secret);
    tablets.push_back(std::move(*tablet));
  }
  return tablets;
}

KeychainChange SecretServiceKeychain::addTablet(const TabletItem& tablet) {
  const std::string label = labelOf(tablet.name);
  if (!sendable(tablet.id) || !sendable(tablet.paired) || !sendable(label)) return KeychainChange::failed;
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainChange::failed;
  auto collection = defaultCollection(call, service.get());
  if (!collection) return KeychainChange::failed;
  // Unlocking would put a password prompt in front of the user from a background call; refuse instead.
  if (secret_collection_get_locked(collection.get())) return KeychainChange::locked;
  auto attributes = attributesOf({{"service", serviceAttribute},
                                  {"account", tabletAccount},
                                  {"tablet", tablet.id},
                                  {"paired", tablet.paired}});
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(tablet.secret.data()),
                                        static_cast<gssize>(tablet.secret.size()), contentType);
  auto created = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_item_create(collection.get(), tabletSchema(), attributes.get(), label.c_str(), value,
                       SECRET_ITEM_CREATE_NONE, c, cb, d);
  });
  secret_value_unref(value);
  if (!created) return KeychainChange::failed;
  GError* error = nullptr;
  ObjectPtr<SecretItem> item(finished(secret_item_create_finish(created.get(), &error), error));
  return item != nullptr ? KeychainChange::done : KeychainChange::failed;
}

KeychainChange SecretServiceKeychain::replaceTabletKey(std::string_view id, ByteView secret) {
  if (!sendable(id)) return KeychainChange::notFound;  // no stored id is such a text
  auto attributes = tabletAttributes(id);
  return changeItems(limit_, tabletSchema(), attributes.get(), [secret](BoundedCall& call, SecretItem* item) {
    // SetSecret on the item itself: its path, label and attributes stay, and the old secret stays until
    // the keyring has stored the new one.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), contentType);
    auto set = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_item_set_secret(item, value, c, cb, d);
    });
    secret_value_unref(value);
    GError* error = nullptr;
    return set && succeeded(secret_item_set_secret_finish(item, set.get(), &error), error);
  });
}

KeychainChange SecretServiceKeychain::renameTablet(std::string_view id, std::string_view name) {
  const std::string label = labelOf(name);
  if (!sendable(label)) return KeychainChange::failed;
  if (!sendable(id)) return KeychainChange::notFound;
  auto attributes = tabletAttributes(id);
  return changeItems(limit_, tabletSchema(), attributes.get(), [&label](BoundedCall& call, SecretItem* item) {
    auto set = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_item_set_label(item, label.c_str(), c, cb, d);
    });
    GError* error = nullptr;
    return set && succeeded(secret_item_set_label_finish(item, set.get(), &error), error);
  });
}

KeychainChange SecretServiceKeychain::removeTablet(std::string_view id) {
  if (!sendable(id)) return KeychainChange::notFound;
  auto attributes = tabletAttributes(id);
  return changeItems(limit_, tabletSchema(), attributes.get(), deleteItem);
}

}  // namespace quillmote
