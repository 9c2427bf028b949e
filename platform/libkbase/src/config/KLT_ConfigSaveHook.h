// Test hook of the configuration codec: called with the temporary file's path after it was
// written and synced, just before it is renamed over the target.
#pragma once

using KLT_ConfigSaveHook = void (*)(const char *temp_path);

void KLT_SetConfigSaveHook(KLT_ConfigSaveHook hook);
