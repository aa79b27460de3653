// One field of a response's header block (as the try's reader stores it:
// carriage returns dropped, lines ended by line feeds). Any thread.
#pragma once

#include <string>

// The value of the last "Name: value" line after the status line whose name
// is `name` in any letter case, the blanks and tabs around it dropped; ""
// when there is none.
std::string FieldValue(const char* headers, const char* name);
