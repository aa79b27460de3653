// The fields of a response's header block ("Name: value" lines after the
// status line), as ReceiveHeaderBlock stores it: carriage returns removed,
// lines ended by line feeds. Worker thread only.
#pragma once

#include <functional>
#include <string>

// Calls `visit` with the name (as written, before the first colon) and the
// value (blanks and tabs around it removed) of every field line; a line
// without a colon is passed over.
void ForEachHeaderField(
    const char* headers,
    const std::function<void(const std::string& name, const std::string& value)>& visit);
