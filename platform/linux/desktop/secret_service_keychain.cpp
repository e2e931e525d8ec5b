// The pairing key through the Secret Service. Each call opens its own service connection on a private main
// context pushed as the thread's default, so libsecret's callbacks run only while this call iterates it, and
// releases everything before it returns. A timer cancels the call at the limit; should anything ignore the
// cancel, the call gives up a little later and leaves the stale callback a heap slot of its own to write
// into. An unlock is such a call on a thread of its own; cancelling it is handed to that thread's context.

#include "platform/linux/desktop/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmote {
namespace {

constexpr const char* serviceAttribute = "dev.vintrel.Quillmote.companion";
constexpr const char* accountAttribute = "pairing";
constexpr const char* itemLabel = "Quillmote pairing key";
constexpr const char* contentType = "application/octet-stream";
// How long a call waits for a cancelled operation to report back before it gives up on it.
constexpr guint cancelGraceMs = 1000;

// Matching ignores the schema name, so an item that another tool stored with the same two attributes (for
// example `secret-tool store service dev.vintrel.Quillmote.companion account pairing`) is the same item, and
// items we store carry exactly these two attributes.
const SecretSchema* pairingSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = serviceAttribute;
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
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

std::unique_ptr<GHashTable, TableUnref> pairingAttributes() {
  std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(serviceAttribute));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(accountAttribute));
  return table;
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
  explicit BoundedCall(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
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

// The pairing items the search found (the first one only, as libsecret gives it without SECRET_SEARCH_ALL);
// nothing when the search failed.
std::optional<std::vector<ObjectPtr<SecretItem>>> searchPairingItems(BoundedCall& call,
                                                                     SecretService* service,
                                                                     SecretSearchFlags flags) {
  auto attributes = pairingAttributes();
  // Without SECRET_SEARCH_UNLOCK a locked item comes back without its secret instead of raising a prompt.
  auto searched = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_search(service, pairingSchema(), attributes.get(), flags, c, cb, d);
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

// What readPairingKey found locked (the item, or else the default collection), unlocked through the service's
// prompt. True when nothing is locked any more.
bool unlockPairingItem(BoundedCall& call) {
  auto service = openService(call);
  if (!service) return false;
  auto items = searchPairingItems(call, service.get(), SECRET_SEARCH_NONE);
  if (!items) return false;
  std::vector<GDBusProxy*> locked;
  for (const auto& item : *items) {
    if (secret_item_get_locked(item.get())) locked.push_back(G_DBUS_PROXY(item.get()));
  }
  ObjectPtr<SecretCollection> collection;
  if (items->empty()) {
    collection = defaultCollection(call, service.get());
    if (collection && secret_collection_get_locked(collection.get())) {
      locked.push_back(G_DBUS_PROXY(collection.get()));
    }
  }
  if (locked.empty()) return !items->empty() || collection != nullptr;

  GList* objects = nullptr;
  for (auto* object : locked) objects = g_list_append(objects, object);
  // Unlock, then the prompt it hands back, then its Completed signal; a cancel dismisses the prompt.
  auto answered = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_unlock(service.get(), objects, c, cb, d);
  });
  g_list_free(objects);
  if (!answered) return false;
  GError* error = nullptr;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_finish(service.get(), answered.get(), &unlocked, &error);
  g_list_free_full(unlocked, g_object_unref);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return count > 0;  // a dismissed prompt unlocks nothing, without an error
}

}  // namespace

// The unlock under way on its own thread. The thread publishes its call under the lock, so that a cancel
// either reaches that call or is seen by the thread before it begins.
struct SecretServiceKeychain::PendingUnlock {
  std::mutex mutex;
  BoundedCall* call = nullptr;
  bool withdrawn = false;
  std::thread thread;
};

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds limit,
                                             std::chrono::milliseconds unlockLimit)
    : limit_(limit), unlockLimit_(unlockLimit) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  endUnlock();
}

void SecretServiceKeychain::endUnlock() {
  if (!pending_) return;
  cancelUnlock();
  pending_->thread.join();  // a cancelled unlock ends within the grace period
  pending_.reset();
}

void SecretServiceKeychain::unlock(KeychainUnlocked done) {
  endUnlock();
  pending_ = std::make_unique<PendingUnlock>();
  pending_->thread = std::thread([pending = pending_.get(), limit = unlockLimit_, done = std::move(done)] {
    bool unlocked = false;
    {
      BoundedCall call(limit);
      {
        const std::lock_guard lock(pending->mutex);
        pending->call = &call;
        if (pending->withdrawn) call.abort();
      }
      unlocked = unlockPairingItem(call);
      const std::lock_guard lock(pending->mutex);
      pending->call = nullptr;
      unlocked = unlocked && !pending->withdrawn;
    }
    done(unlocked);
  });
}

void SecretServiceKeychain::cancelUnlock() {
  if (!pending_) return;
  const std::lock_guard lock(pending_->mutex);
  pending_->withdrawn = true;
  if (pending_->call != nullptr) pending_->call->abortFromAnyThread();
}

KeychainLookup SecretServiceKeychain::readPairingKey() {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainFailure{};
  auto items = searchPairingItems(call, service.get(), SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return KeychainFailure{};
  if (items->empty()) {
    // A new item would go into the default collection: storing needs it unlocked.
    auto collection = defaultCollection(call, service.get());
    if (collection && secret_collection_get_locked(collection.get())) return KeychainLocked{};
    return KeychainNotFound{};
  }

  SecretItem* item = items->front().get();
  if (secret_item_get_locked(item)) return KeychainLocked{};
  KeychainLookup lookup = KeychainFailure{};
  if (SecretValue* value = secret_item_get_secret(item)) {
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    lookup = Bytes(data, data + length);
    secret_value_unref(value);
  }
  return lookup;
}

bool SecretServiceKeychain::addPairingKey(ByteView secret) {
  return store(secret, false) == KeychainReplace::replaced;
}

KeychainReplace SecretServiceKeychain::replacePairingKey(ByteView secret) {
  return store(secret, true);
}

KeychainReplace SecretServiceKeychain::store(ByteView secret, bool replace) {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainReplace::failed;
  auto collection = defaultCollection(call, service.get());
  if (!collection) return KeychainReplace::failed;
  // Unlocking would put a password prompt in front of the user from a background call; refuse instead.
  if (secret_collection_get_locked(collection.get())) return KeychainReplace::locked;
  if (replace) {
    auto items = searchPairingItems(call, service.get(), SECRET_SEARCH_NONE);
    if (!items) return KeychainReplace::failed;
    if (!items->empty() && secret_item_get_locked(items->front().get())) return KeychainReplace::locked;
  }

  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), contentType);
  auto attributes = pairingAttributes();
  auto created = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_item_create(collection.get(), pairingSchema(), attributes.get(), itemLabel, value,
                       replace ? SECRET_ITEM_CREATE_REPLACE : SECRET_ITEM_CREATE_NONE, c, cb, d);
  });
  secret_value_unref(value);
  if (!created) return KeychainReplace::failed;
  GError* error = nullptr;
  ObjectPtr<SecretItem> item(finished(secret_item_create_finish(created.get(), &error), error));
  return item != nullptr ? KeychainReplace::replaced : KeychainReplace::failed;
}

}  // namespace quillmote
