// Detail of the progress for panels that show more than a bar: the bytes of
// the current download and the archive being brought up to date. Nothing of
// it is logged; the dialog on Windows ignores it (Panel::ShowTransfer and
// Panel::ShowArchive). Called from the update's downloading thread; takes the report lock.
#pragma once

#include <cstdint>

// `done` bytes of the current download received so far, of `total` (-1 when
// the server did not say).
void ReportTransfer(std::int64_t done, std::int64_t total);
// Archive `number` of `count` (1-based), named `name`, is being updated.
void ReportArchive(int number, int count, const char* name);
