// Signing with the tests' release key (data/release-test-key.pem, whose
// public half the keyed test launcher is built with), straight through
// libcrypto, so that tests can write manifests that the tool would refuse
// to (expired ones, for instance).
#pragma once

#include <string>

// The manifest text: `body` followed by its signature line.
std::string SignWithTestKey(const std::string& body);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);
