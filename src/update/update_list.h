// UpdateList: the archives that the command files queue for installation.
// Worker thread only.
#pragma once

constexpr int kMaxUpdates = 20;

struct UpdateListState {
  int count = 0;
  char* names[kMaxUpdates] = {};  // heap copies owned by the list
};

extern UpdateListState UpdateList;

// Logs "Adding file: %s\n" and appends a copy of the name; when the list is
// full, the fatal stop "Fatal: Too many lines in config file".
void AddUpdate(const char* name);
// Removes the first name equal to `name` (case-sensitive); the last name
// moves into its place.
void RemoveUpdate(const char* name);
// Frees every name, the last first.
void ClearUpdates();
