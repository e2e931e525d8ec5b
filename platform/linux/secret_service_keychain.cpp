// The pairing key through the Secret Service. Each call opens its own service connection on a private main
// context pushed as the thread's default, so libsecret's callbacks run only while this call iterates it, and
// releases everything before it returns. A timer cancels the call at the limit; should anything ignore the
// cancel, the call gives up a little later and leaves the stale callback a heap slot of its own to write
// into.

#include "platform/linux/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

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

gboolean onLimit(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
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
    const auto ms = static_cast<guint>(limit.count());
    limit_ = g_timeout_source_new(ms);
    g_source_set_callback(limit_, &onLimit, cancellable_, nullptr);
    g_source_attach(limit_, context_);
    giveUp_ = g_timeout_source_new(ms + cancelGraceMs);
    g_source_set_callback(giveUp_, &onGiveUp, &gaveUp_, nullptr);
    g_source_attach(giveUp_, context_);
  }

  ~BoundedCall() {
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

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* limit_ = nullptr;
  GSource* giveUp_ = nullptr;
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

}  // namespace

KeychainLookup SecretServiceKeychain::readPairingKey() {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return KeychainFailure{};
  auto attributes = pairingAttributes();
  // Without SECRET_SEARCH_UNLOCK a locked item comes back without its secret instead of raising a prompt.
  auto searched = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_search(service.get(), pairingSchema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, c, cb,
                          d);
  });
  if (!searched) return KeychainFailure{};
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service.get(), searched.get(), &error);
  if (error != nullptr) {
    g_error_free(error);
    g_list_free_full(items, g_object_unref);
    return KeychainFailure{};
  }
  if (items == nullptr) return KeychainNotFound{};

  KeychainLookup lookup = KeychainFailure{};
  auto* item = SECRET_ITEM(items->data);
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
      lookup = Bytes(data, data + length);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return lookup;
}

bool SecretServiceKeychain::addPairingKey(ByteView secret) {
  BoundedCall call(limit_);
  auto service = openService(call);
  if (!service) return false;
  auto found = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
  });
  if (!found) return false;
  GError* error = nullptr;
  ObjectPtr<SecretCollection> collection(
      finished(secret_collection_for_alias_finish(found.get(), &error), error));
  // Unlocking would put a password prompt in front of the user from a background call; refuse instead.
  if (!collection || secret_collection_get_locked(collection.get())) return false;

  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), contentType);
  auto attributes = pairingAttributes();
  auto created = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_item_create(collection.get(), pairingSchema(), attributes.get(), itemLabel, value,
                       SECRET_ITEM_CREATE_NONE, c, cb, d);
  });
  secret_value_unref(value);
  if (!created) return false;
  error = nullptr;
  ObjectPtr<SecretItem> item(finished(secret_item_create_finish(created.get(), &error), error));
  return item != nullptr;
}

}  // namespace quillmote
