// Start-up of the platform library in a program.
#pragma once

// Prepares the process for the platform: broken pipes become errors instead of ending it, and
// a home (HOME or XDG_CONFIG_HOME) must exist for the configuration. flags: -1 for all.
// 0 when the platform cannot work.
int KLT_InitSystem(int flags);
