#include "download/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>

#include "base/settings.h"
#include "platform/trust_store.h"

namespace {

std::mutex& SessionLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, SSL_SESSION*>& Sessions() {
  static std::map<std::string, SSL_SESSION*> sessions;
  return sessions;
}

// Adds every certificate of the PEM text to the store; false when it holds
// none or one that does not parse.
bool AddPemCertificates(X509_STORE* store, const char* pem) {
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (bio == nullptr)
    return false;
  int added = 0;
  bool good = true;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    good = good && X509_STORE_add_cert(store, certificate) == 1;
    X509_free(certificate);
    ++added;
  }
  // The loop ends at the end of the text, which leaves "no start line".
  ERR_clear_error();
  BIO_free(bio);
  return good && added > 0;
}

// OpenSSL's word of a new session (in TLS 1.3 it may come after the
// handshake, with the first data): kept under the key the connection set
// as its app data (tls_stream.h).
int NewSession(SSL* connection, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_app_data(connection));
  if (key == nullptr)
    return 0;
  KeepTlsSession(*key, session);
  return 1;  // the reference is ours now
}

SSL_CTX* MakeContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr)
    return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Whole socket buffers at a time instead of a record's header and then
  // its body: half the receives.
  SSL_CTX_set_read_ahead(context, 1);
  // The sessions are kept per server by TakeTlsSession and KeepTlsSession,
  // not in OpenSSL's own cache, which a client does not look into.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, NewSession);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  SSL_CTX_set_default_verify_paths(context);
  for (const std::string& der : platform::SystemRootCertificates()) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    // A certificate OpenSSL cannot read is one fewer to trust, no failure.
    if (certificate != nullptr) {
      X509_STORE_add_cert(store, certificate);
      X509_free(certificate);
    }
  }
  ERR_clear_error();
  if (*TrustedCaPem != '\0' && !AddPemCertificates(store, TrustedCaPem)) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

}  // namespace

SSL_CTX* ClientTlsContext() {
  static SSL_CTX* const context = MakeContext();
  return context;
}

SSL_SESSION* TakeTlsSession(const std::string& key) {
  std::lock_guard<std::mutex> guard(SessionLock());
  const auto found = Sessions().find(key);
  if (found == Sessions().end())
    return nullptr;
  SSL_SESSION_up_ref(found->second);
  return found->second;
}

void KeepTlsSession(const std::string& key, SSL_SESSION* session) {
  std::lock_guard<std::mutex> guard(SessionLock());
  SSL_SESSION*& slot = Sessions()[key];
  if (slot != nullptr)
    SSL_SESSION_free(slot);
  slot = session;
}
