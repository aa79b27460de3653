// The form of a "server" argument of halvoran.lc as the launcher reads it:
// host[:port][/path] for plain HTTP, https://host[:port][/path] for HTTPS. A
// text in another form still parses, but not as the operator meant (any
// other scheme becomes the host "http" for every launcher before HTTPS):
// such a text is told apart with a hint.
#pragma once

#include <string>

// Empty when `spec` is [https://]host[:port][/path] with a port from 1 to 65535; else
// what is wrong with it and what to give instead.
std::string ServerSpecProblem(const std::string& spec);
