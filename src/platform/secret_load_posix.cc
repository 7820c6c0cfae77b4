// The few libsecret calls of the saved login, with libsecret itself loaded
// only when one of them is first made: linked in at start, libsecret and its
// GLib/GIO chain add about 3 MB of resident memory and 5 ms of start to every
// run, most of which never touch the saved login. The program is not linked
// with libsecret; these definitions stand in for its functions and forward to
// the library once it is loaded (its variadic calls go through the v-variants).
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Secret {
  GHashTable* (*attributesBuildv)(const SecretSchema*, va_list);
  gchar* (*lookupvSync)(const SecretSchema*, GHashTable*, GCancellable*, GError**);
  gboolean (*storevSync)(const SecretSchema*, GHashTable*, const gchar*, const gchar*, const gchar*,
                         GCancellable*, GError**);
  void (*passwordFree)(gchar*);
  void (*errorFree)(GError*);
  void (*hashTableUnref)(GHashTable*);
};

// The error reported when libsecret cannot be loaded (never freed).
gchar notLoadedText[] = "libsecret-1.so.0 could not be loaded";
GError notLoaded{0, 0, notLoadedText};

const Secret* secretLib() {
  static Secret lib{};
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    auto sym = [h](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      return fn != nullptr;
    };
    ok = sym(lib.attributesBuildv, "secret_attributes_buildv") &&
         sym(lib.lookupvSync, "secret_password_lookupv_sync") &&
         sym(lib.storevSync, "secret_password_storev_sync") &&
         sym(lib.passwordFree, "secret_password_free") && sym(lib.errorFree, "g_error_free") &&
         sym(lib.hashTableUnref, "g_hash_table_unref");
  });
  return ok ? &lib : nullptr;
}

}  // namespace

extern "C" {

gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                   ...) {
  const Secret* lib = secretLib();
  if (!lib) {
    if (error) *error = &notLoaded;
    return nullptr;
  }
  va_list va;
  va_start(va, error);
  GHashTable* attributes = lib->attributesBuildv(schema, va);
  va_end(va);
  if (!attributes) return nullptr;
  gchar* found = lib->lookupvSync(schema, attributes, cancellable, error);
  lib->hashTableUnref(attributes);
  return found;
}

gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                    const gchar* password, GCancellable* cancellable, GError** error, ...) {
  const Secret* lib = secretLib();
  if (!lib) {
    if (error) *error = &notLoaded;
    return FALSE;
  }
  va_list va;
  va_start(va, error);
  GHashTable* attributes = lib->attributesBuildv(schema, va);
  va_end(va);
  if (!attributes) return FALSE;
  gboolean stored = lib->storevSync(schema, attributes, collection, label, password, cancellable, error);
  lib->hashTableUnref(attributes);
  return stored;
}

void secret_password_free(gchar* password) {
  if (const Secret* lib = secretLib(); lib && password) lib->passwordFree(password);
}

void g_error_free(GError* error) {
  if (error == &notLoaded || !error) return;
  if (const Secret* lib = secretLib()) lib->errorFree(error);
}

}  // extern "C"
