// The size-tree analysis that an analysis runs when its profile holds actions. Missing: the
// analysis actions themselves; AnalyzeSizeTree logs that and triggers nothing.
#pragma once

class KLT_SizeCommand;
class KLT_SizeReport;

class KLT_SizeAnalyzer
{
public:
    int AnalyzeSizeTree(KLT_SizeCommand *profile, KLT_SizeReport *report);
};
