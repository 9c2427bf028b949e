// Notification sounds: the sound type of a final process status, and playing a sound file.
#pragma once

#include "KLT_Types.h"

// Sound types: 0 started, 1 ready, 2 canceled, 3 completed with errors, 4 aborted or failed;
// KLT_NO_ID (no sound) for a status that is no end.
KLT_U32 VRM_GetProcStatusSoundType(KLT_U32 status);
// Plays a sound file (WAV) without waiting; 0 when it cannot be played.
int KLT_PlayNotificationSound(const char *file);
