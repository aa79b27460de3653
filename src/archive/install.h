// Update installation: every queued archive fetched (or found current) under
// its local archive name and extracted. Worker thread only.
#pragma once

void InstallUpdates();
