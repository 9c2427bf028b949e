// Progress of report loading and saving: one call per file, and a refresh now and then.
#pragma once

class KLT_ProgressObj;

void ProgressAddFile(KLT_ProgressObj *progress);
void ProgressUpdate(KLT_ProgressObj *progress);
