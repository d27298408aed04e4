#pragma once

// Whether the engines show their progress window: false at start; the
// program entry turns it on before the settings dialog or the update runs.
// Any thread.
bool ShowProgress();
void SetShowProgress(bool value);
