// The TLS client configuration of the process (OpenSSL): TLS 1.2 or later,
// every peer's chain checked against the system's trust store (OpenSSL's
// default paths; on Windows the ROOT store, platform/trust_store.h) and the
// CA compiled in (TrustedCaPem, base/settings.h), and each server's session
// kept so that the next connection to it resumes it instead of a full
// handshake. Made on first use, kept for the process; any thread.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

// The process's context; nullptr when OpenSSL could not make it (no memory,
// or a compiled-in CA that is no PEM certificate).
SSL_CTX* ClientTlsContext();

// The session last made with the server `key` names ("host:port"), with a
// reference for the caller (SSL_SESSION_free); nullptr when there is none.
SSL_SESSION* TakeTlsSession(const std::string& key);
// Keeps `session` (the caller's reference given up) for `key`, replacing
// the one before. The context does this by itself for every new session of
// a connection whose app data (SSL_set_app_data) is its key.
void KeepTlsSession(const std::string& key, SSL_SESSION* session);
