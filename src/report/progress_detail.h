// Detail of the progress for panels that show more than a bar: the bytes of
// the current download, the archive being brought up to date and the whole
// update (WholeUpdate). Nothing of it is logged. The Windows dialog shows
// the whole update in its caption and on the taskbar button, the terminal
// panel in rows of its own, headless in a line now and then (Panel). Called
// from the update's threads; takes the report lock.
#pragma once

#include <cstdint>

// An update of `archives` archives begins: the whole update's counts start
// from nothing.
void BeginUpdateProgress(int archives);
// Archive `number` (1-based) is `bytes` long, known before its download (a
// signed release's manifest).
void ReportArchiveLength(int number, std::int64_t bytes);
// `done` bytes of the current download received so far, of `total` (-1 when
// the server did not say). A download's bytes count for the current archive
// (ReportArchive) of the whole update; the first report after a new status
// line (a new try) holds what a resume kept without counting it as received.
void ReportTransfer(std::int64_t done, std::int64_t total);
// Archive `number` of `count` (1-based), named `name`, is being updated. A
// new number puts the bar back to 0; the same one again (a retry) keeps it.
void ReportArchive(int number, int count, const char* name);
// Archive `number` is done: placed or kept (`installed`), or failed.
void ReportArchiveDone(int number, bool installed);
// The pause between tries begins (`paused`) or ends.
void ReportPaused(bool paused);
